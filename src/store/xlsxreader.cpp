/*
 * Opens an .xlsx zip package with minizip, finds the workbook through the package relationships,
 * lists its sheets and streams one sheet's cells to a sink. The constructor reads the small
 * structural parts whole and builds the list of sheet names and part paths. readCells first reads
 * the shared strings, once per book, into one buffer through SharedReader. It then feeds the sheet
 * part through XmlScanner to SheetReader, which turns each <c> into an XlsxCellRead and each
 * merged range into an XlsxRange for the sink. Every part is read in capped chunks with its CRC
 * checked on close, and progress runs over the shared strings and the sheet together; a callback
 * returning false cancels. Failures become DbError messages naming the file.
 */
#include "xlsxreader.h"
#include "csv.h"
#include "dberror.h"
#include "xmlscan.h"
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <minizip/unzip.h>
#include <optional>
#include <vector>

namespace kal {

// Bijective base 26 from zero-based indices. Row 0, column 27: c=28 gives 'B', then c=1 gives 'A',
// so the result is "AB1".
QString cellName(int row, int column)
{
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row + 1);
}

// The inverse of cellName for ASCII letters in either case. "b7" gives column 1 and row 6. A name
// without letters, or without anything after them, is refused, as are a column past 16384 and a
// row outside 1 to 1048576.
bool parseCellName(const QString &name, int *row, int *column)
{
    int i = 0, c = 0;
    while (i < name.size() && name[i].isLetter() && name[i].unicode() < 128) {
        c = c * 26 + (name[i].toUpper().unicode() - u'A' + 1);
        // The bound is checked at every letter, so a long run of letters cannot overflow c.
        if (c > 16384)
            return false;
        ++i;
    }
    if (i == 0 || i == name.size())
        return false;
    bool ok = false;
    const int r = name.mid(i).toInt(&ok);
    if (!ok || r < 1 || r > 1048576)
        return false;
    *row = r - 1;
    *column = c - 1;
    return true;
}

// A name that does not parse gives an empty default cell rather than an error.
XlsxCell XlsxSheet::cell(const QString &name) const
{
    int r = 0, c = 0;
    return parseCellName(name, &r, &c) ? cell(r, c) : XlsxCell{};
}

// A file that cannot be opened gives an empty array, which fails both signature checks below.
static QByteArray firstBytes(const QString &path, int n)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(n) : QByteArray();
}

// Only the first four bytes are compared with a fixed signature. A shorter or unreadable file does
// not match.
bool looksLikeZip(const QString &path) { return firstBytes(path, 4) == QByteArray("PK\x03\x04", 4); }

// Only the first eight bytes are compared with a fixed signature; nothing else in the file is
// checked.
bool looksLikeOldExcel(const QString &path)
{
    return firstBytes(path, 8) == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
}

namespace {

constexpr qint64 SmallPartBytes = qint64(16) << 20; // relationships, the workbook: read whole
// Each unzReadCurrentFile call inflates at most 256 KiB into one reused buffer.
constexpr int ChunkBytes = 256 << 10;
constexpr qint64 StepBytes = qint64(1) << 20; // progress told at least this often
constexpr int StepRows = 500;                 // and every so many rows
// The largest sheet the code accepts. These bounds limit parsed references, row numbers and
// implied columns.
constexpr int MaxRow = 1048576, MaxColumn = 16384;
// A value cut by TextBuffer keeps its first ExcerptCharacters*8 bytes (400) before decoding.
constexpr int ExcerptCharacters = 50;

// part is the resolved path inside the package. It is empty when the workbook names a relationship
// id that was not found.
struct Sheet {
    QString name, part;
};

// A part's name from a relationship's target, relative to the folder of the part that holds
// it; nothing for a target that climbs above the package's root.
std::optional<QString> resolvePart(const QString &base, const QString &target)
{
    // The target is percent-decoded first. Base "xl" and target "worksheets/s.xml" give
    // "xl/worksheets/s.xml". A target starting with '/' ignores the base. Base "xl" and target
    // "../../x" empty the list at the second ".." and give nullopt.
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    QStringList parts = decoded.startsWith(QLatin1Char('/')) ? QStringList() : base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &p : decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String("..")) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
        } else if (p != QLatin1String(".")) {
            parts << p;
        }
    }
    return parts.join(QLatin1Char('/'));
}

// Formats with Russian digit grouping for messages, for example the limits 1048576 and 16384.
QString thousands(qint64 n) { return QLocale(QLocale::Russian, QLocale::Russia).toString(n); }

// A number of digits only, at most max; false otherwise.
bool parseDigits(QByteArrayView v, qint64 max, qint64 *out)
{
    v = v.trimmed();
    if (v.isEmpty() || v.size() > 18)
        return false;
    qint64 n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n > max)
        return false;
    *out = n;
    return true;
}

// "B7" as bytes: false for anything that names no cell of a sheet.
bool parseReference(QByteArrayView ref, int *row, int *column)
{
    qsizetype i = 0;
    int c = 0;
    for (; i < ref.size(); ++i) {
        const char ch = ref[i];
        if (ch >= 'A' && ch <= 'Z')
            c = c * 26 + (ch - 'A' + 1);
        else if (ch >= 'a' && ch <= 'z')
            c = c * 26 + (ch - 'a' + 1);
        else
            break;
        if (c > MaxColumn)
            return false;
    }
    qint64 r = 0;
    if (i == 0 || !parseDigits(ref.sliced(i), MaxRow, &r) || r < 1)
        return false;
    *row = int(r - 1);
    *column = c - 1;
    return true;
}

// Letters, then digits: a reference, if perhaps past the sheet.
bool looksLikeReference(QByteArrayView ref)
{
    qsizetype i = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z')))
        ++i;
    const qsizetype letters = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9')
        ++i;
    return letters > 0 && i > letters && i == ref.size();
}

// At most 30 bytes of a raw value go into a message.
QString shown(QByteArrayView raw) { return QString::fromUtf8(raw.first(qMin<qsizetype>(raw.size(), 30))); }

// The shared strings of a workbook, one after another in one buffer.
struct SharedStrings {
    QString chars;
    std::vector<qsizetype> starts;
    // Indices are pushed in the order strings are added, so the list stays sorted as binary_search
    // requires.
    std::vector<qsizetype> tooLong; // the indices of strings longer than a cell takes, ascending

    qsizetype size() const { return qsizetype(starts.size()); }
    QString at(qsizetype i) const
    {
        const qsizetype end = i + 1 < size() ? starts[size_t(i + 1)] : chars.size();
        return chars.mid(starts[size_t(i)], end - starts[size_t(i)]);
    }
    bool isTooLong(qsizetype i) const { return std::binary_search(tooLong.begin(), tooLong.end(), i); }
};

// How far a reading is, over the parts it reads.
struct Progress {
    const std::function<bool(qint64, qint64)> &callback;
    qint64 total = 0;  // the parts' sizes as their entries give them (minizip never inflates more)
    qint64 before = 0; // bytes of the parts read already
    void at(qint64 inPart) const
    {
        // The position reported is clamped to total. The callback's false becomes
        // ReadingCancelled, which unwinds out of the scanner.
        if (callback && !callback(qMin(before + inPart, total), total))
            throw ReadingCancelled{};
    }
};

// Character data gathered for one value, up to a bound past which it is surely too long.
class TextBuffer {
public:
    explicit TextBuffer(const TableLimits &limits) : m_cap(qsizetype(limits.cellCharacters) * 16 + 4096) {}
    void clear()
    {
        m_raw.truncate(0); // keeps its capacity for the next value
        m_cut = false;
    }
    void append(QByteArrayView raw)
    {
        if (m_cut)
            return;
        // Only the part that fits is kept. m_raw never grows beyond m_cap, so the length taken is
        // never negative.
        if (m_raw.size() + raw.size() > m_cap) {
            m_raw.append(raw.first(m_cap - m_raw.size()));
            m_cut = true;
        } else {
            m_raw.append(raw);
        }
    }
    const QByteArray &raw() const { return m_raw; }
    // The text, with "_xHHHH_" escapes replaced when asked; false for bytes that are no text.
    // Longer than a cell takes, it is cut to its start and tooLong set.
    bool decode(QString *out, bool escapes, int cellCharacters, bool *tooLong) const
    {
        out->clear();
        *tooLong = false;
        if (m_cut) {
            // Only the start is shown: cut where no reference or character is split.
            QByteArray head = m_raw.left(ExcerptCharacters * 8);
            // A '&' with no ';' after it began a reference that the cut split, so the excerpt is
            // dropped from there.
            if (const qsizetype amp = head.lastIndexOf('&'); amp >= 0 && head.indexOf(';', amp) < 0)
                head.truncate(amp);
            // Trailing continuation bytes and then one lead byte are chopped. This can remove the
            // last character whole, but it never leaves a partial sequence.
            while (!head.isEmpty() && (uchar(head.back()) & 0xC0) == 0x80)
                head.chop(1);
            if (!head.isEmpty() && uchar(head.back()) >= 0xC0)
                head.chop(1);
            if (!appendXmlText(*out, head))
                *out = QString::fromUtf8(head);
            *out = cellStart(*out, cellCharacters);
            *tooLong = true;
            return true;
        }
        if (!appendXmlText(*out, m_raw))
            return false;
        // Escapes are replaced only when the caller asks, which it does for string kinds. Numbers,
        // errors and dates keep their text as written.
        if (escapes)
            unescapeOoxml(*out);
        if (out->size() > cellCharacters) {
            *out = cellStart(*out, cellCharacters);
            *tooLong = true;
        }
        return true;
    }

private:
    QByteArray m_raw;
    qsizetype m_cap;
    bool m_cut = false;
};

} // namespace

// Owns the zip handle, which the destructor closes. It also holds the list of sheets and the
// shared strings, which are read lazily once per book.
struct XlsxBook::Data {
    QString path, fileName;
    unzFile zip = nullptr;
    QList<Sheet> sheets;
    QString sharedPart;
    // Set only at the end of readShared, so a reading that was cancelled or failed is redone from
    // scratch the next time.
    bool sharedRead = false;
    SharedStrings shared;

    ~Data()
    {
        if (zip)
            unzClose(zip);
    }

    QString advice() const
    {
        return QStringLiteral("Если Excel открывает ее, сохраните ее заново как «Книга Excel (*.xlsx)» и загрузите снова.");
    }

    // Every damage message carries the file name and the advice to save the book again.
    [[noreturn]] void damaged(const QString &what) const
    {
        throw DbError(QStringLiteral("Книга Excel «%1» повреждена: %2. %3").arg(fileName, what, advice()));
    }

    [[noreturn]] void archiveDamaged() const { damaged(QStringLiteral("архив не читается")); }

    [[noreturn]] void tooLarge(const QString &what) const
    {
        throw DbError(QStringLiteral("Книга Excel «%1» слишком велика: %2. Разделите таблицу на несколько книг.")
                          .arg(fileName, what));
    }

    static QString serviceTitle(const QString &name) { return QStringLiteral("ее служебная часть «%1»").arg(name); }

    // On success the found entry is also the archive's current entry, which readEntry then opens.
    // Any other locate or has call in between changes which entry is current.
    bool locate(const QString &name, unz_file_info64 *info) const
    {
        // Part names are compared without regard to case, as the packaging convention says.
        return !name.isEmpty() && unzLocateFile(zip, name.toUtf8().constData(), 2) == UNZ_OK
               && unzGetCurrentFileInfo64(zip, info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    }

    bool has(const QString &name) const
    {
        unz_file_info64 info{};
        return locate(name, &info);
    }

    // Reads the open entry chunk by chunk, at most cap bytes; checks its CRC at the end.
    // title names the part in messages: "лист «Выбросы»".
    template <class Chunk>
    void readEntry(const QString &title, qint64 cap, const unz_file_info64 &info, Chunk &&chunk) const
    {
        if (info.uncompressed_size > quint64(cap))
            tooLarge(QStringLiteral("%1 больше %2").arg(title, limitText(cap)));
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            archiveDamaged();
        struct Close {
            unzFile zip;
            bool open = true;
            ~Close()
            {
                if (open)
                    unzCloseCurrentFile(zip);
            }
        } close{zip};
        std::unique_ptr<char[]> buffer(new char[ChunkBytes]);
        qint64 read = 0;
        for (;;) {
            const int n = unzReadCurrentFile(zip, buffer.get(), ChunkBytes);
            if (n < 0)
                archiveDamaged();
            if (n == 0)
                break;
            read += n;
            if (read > cap) // never more than its entry says; counted all the same
                tooLarge(QStringLiteral("%1 больше %2").arg(title, limitText(cap)));
            chunk(QByteArrayView(buffer.get(), n), read);
        }
        // The guard is disarmed so the explicit close below, which checks the CRC, is the only
        // one.
        close.open = false;
        // The check of the entry's CRC happens on closing it.
        if (unzCloseCurrentFile(zip) != UNZ_OK)
            archiveDamaged();
    }

    // A small part read whole: the relationships, the workbook.
    QByteArray smallPart(const QString &name) const
    {
        unz_file_info64 info{};
        if (!locate(name, &info))
            return {};
        QByteArray bytes;
        readEntry(serviceTitle(name), SmallPartBytes, info, [&](QByteArrayView chunk, qint64) { bytes.append(chunk); });
        return bytes;
    }

    // A large part through the streaming reader, its progress told.
    void scanPart(const QString &name, const QString &title, qint64 cap, XmlScanner::Handler &handler,
                  const XmlScanner **scannerOut, const Progress &progress) const
    {
        unz_file_info64 info{};
        if (!locate(name, &info))
            damaged(QStringLiteral("в ней нет части «%1»").arg(name));
        XmlScanner scanner(handler);
        *scannerOut = &scanner;
        std::optional<QStringDecoder> utf16; // a part in UTF-16, as the packaging convention allows
        qint64 nextStep = StepBytes;
        try {
            readEntry(title, cap, info, [&](QByteArrayView chunk, qint64 read) {
                // Only the first chunk has read equal to its own size, so a byte order mark is
                // looked for only there.
                if (read == chunk.size()) { // the first chunk: a byte order mark?
                    if (chunk.startsWith("\xEF\xBB\xBF"))
                        chunk = chunk.sliced(3);
                    else if (chunk.startsWith("\xFF\xFE") || chunk.startsWith("\xFE\xFF")) {
                        // The decoder is kept across chunks, so a code unit split between two
                        // chunks is joined. Its output is re-encoded to UTF-8 because the scanner
                        // takes bytes.
                        utf16.emplace(chunk.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
                        chunk = chunk.sliced(2);
                    }
                }
                if (utf16)
                    scanner.feed(QString((*utf16)(chunk)).toUtf8());
                else
                    scanner.feed(chunk);
                // Progress is reported at most about once per MiB of inflated bytes.
                if (read >= nextStep) {
                    progress.at(read);
                    nextStep = read + StepBytes;
                }
            });
            scanner.finish();
        } catch (const XmlMalformed &m) {
            damaged(QStringLiteral("%1 не читается (%2)").arg(title, m.reason));
        }
        *scannerOut = nullptr;
    }

    // The relationships of a part: id, type and the target's part name (external ones left out).
    struct Relationship {
        QString id, type, part;
    };
    // A DTD makes the part damaged, and external targets are skipped. A relationship whose target
    // climbs out of the package is damage. A missing relationships part gives an empty list.
    QList<Relationship> relationships(const QString &relsName, const QString &base) const
    {
        QList<Relationship> out;
        const QByteArray xml = smallPart(relsName);
        if (xml.isEmpty())
            return out;
        QXmlStreamReader x(xml);
        while (!x.atEnd()) {
            const QXmlStreamReader::TokenType token = x.readNext();
            if (token == QXmlStreamReader::DTD)
                damaged(QStringLiteral("%1 не читается").arg(serviceTitle(relsName)));
            if (token != QXmlStreamReader::StartElement || x.name() != QLatin1String("Relationship"))
                continue;
            const QXmlStreamAttributes a = x.attributes();
            if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                continue;
            const QString target = a.value(QLatin1String("Target")).toString();
            const std::optional<QString> part = resolvePart(base, target);
            if (!part)
                damaged(QStringLiteral("ссылка на часть «%1» ведет за пределы книги").arg(target.left(100)));
            out << Relationship{a.value(QLatin1String("Id")).toString(), a.value(QLatin1String("Type")).toString(), *part};
        }
        if (x.hasError())
            damaged(QStringLiteral("%1 не читается").arg(serviceTitle(relsName)));
        return out;
    }

    // Picks the message by the entries that are present: a binary workbook, an OpenDocument
    // package, or neither.
    [[noreturn]] void noWorkbook() const
    {
        if (has(QStringLiteral("xl/workbook.bin")))
            throw DbError(QStringLiteral("Книга «%1» сохранена в двоичном формате Excel (.xlsb) и не загружается. Сохраните "
                                         "ее в Excel как «Книга Excel (*.xlsx)» и загрузите снова.")
                              .arg(fileName));
        if (has(QStringLiteral("content.xml")) && has(QStringLiteral("mimetype")))
            throw DbError(QStringLiteral("Файл «%1» — таблица OpenDocument (.ods) и не загружается. Сохраните его как «Книга "
                                         "Excel (*.xlsx)» или как CSV и загрузите снова.")
                              .arg(fileName));
        throw DbError(QStringLiteral("Файл «%1» не является книгой Excel (.xlsx): в нем нет описания книги.").arg(fileName));
    }

    // If the package relationships name no office document, the usual workbook path is kept. A
    // workbook at "xl/workbook.xml" gives folder "xl" and relsName "xl/_rels/workbook.xml.rels".
    // One at the package root gives "_rels/workbook.xml.rels".
    void readStructure()
    {
        // The workbook part, as the package's relationships name it.
        QString workbook = QStringLiteral("xl/workbook.xml");
        for (const Relationship &r : relationships(QStringLiteral("_rels/.rels"), QString()))
            if (r.type.endsWith(QLatin1String("/officeDocument")))
                workbook = r.part;
        if (!has(workbook))
            noWorkbook();
        const qsizetype slash = workbook.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : workbook.left(slash);
        const QString relsName =
            (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") + workbook.mid(slash + 1) + QStringLiteral(".rels");
        QHash<QString, QString> targets;
        for (const Relationship &r : relationships(relsName, folder)) {
            targets.insert(r.id, r.part);
            if (r.type.endsWith(QLatin1String("/sharedStrings")))
                sharedPart = r.part;
        }
        // Used only when no relationship names a shared strings part.
        if (sharedPart.isEmpty() && has(folder + QStringLiteral("/sharedStrings.xml")))
            sharedPart = folder + QStringLiteral("/sharedStrings.xml");

        QXmlStreamReader x(smallPart(workbook));
        while (!x.atEnd()) {
            const QXmlStreamReader::TokenType token = x.readNext();
            // A DTD stops the reading and is reported as damage just below.
            if (token == QXmlStreamReader::DTD)
                break;
            if (token == QXmlStreamReader::StartElement && x.name() == QLatin1String("sheet")) {
                // The relationship id is found by the attribute's local name, whatever its prefix.
                // An id not in targets leaves the sheet's part empty, which readCells reports.
                QString id;
                for (const QXmlStreamAttribute &a : x.attributes())
                    if (a.name() == QLatin1String("id"))
                        id = a.value().toString();
                sheets << Sheet{x.attributes().value(QLatin1String("name")).toString(), targets.value(id)};
            }
        }
        if (x.hasError() || x.tokenType() == QXmlStreamReader::DTD)
            damaged(QStringLiteral("%1 не читается").arg(serviceTitle(workbook)));
        if (sheets.isEmpty())
            damaged(QStringLiteral("в ней нет листов"));
    }

    // Defined after SharedReader, which needs Data complete.
    void readShared(const TableLimits &limits, const Progress &progress);
};

namespace {

// The shared strings: <si> items of text in <t>, directly or in runs, without phonetic runs.
class SharedReader final : public XmlScanner::Handler {
public:
    SharedReader(const XlsxBook::Data &book, SharedStrings &out, const TableLimits &limits)
        : m_book(book), m_out(out), m_limits(limits), m_text(limits)
    {
    }
    void start(QByteArrayView name, QByteArrayView, bool empty) override
    {
        if (name == "si") {
            m_text.clear();
            // For <si/> m_in stays false, so end ignores the item and it is added here, once.
            m_in = !empty;
            if (empty)
                add();
        } else if (m_in && name == "rPh" && !empty) {
            ++m_phonetic;
        } else if (m_in && name == "t" && m_phonetic == 0) {
            m_inT = !empty;
        }
    }
    void end(QByteArrayView name) override
    {
        if (!m_in)
            return;
        if (name == "si") {
            add();
            m_in = false;
            m_phonetic = 0;
        } else if (name == "t") {
            m_inT = false;
        } else if (name == "rPh" && m_phonetic > 0) {
            --m_phonetic;
        }
    }
    void text(QByteArrayView raw) override
    {
        if (m_inT && m_phonetic == 0)
            m_text.append(raw);
    }

private:
    void add()
    {
        // The count is checked before adding, so the number of strings never exceeds the cells
        // limit.
        if (m_out.size() >= m_limits.cells)
            m_book.tooLarge(QStringLiteral("в ней больше %1 строк текста").arg(thousands(m_limits.cells)));
        bool tooLong = false;
        if (!m_text.decode(&m_item, true, m_limits.cellCharacters, &tooLong))
            m_book.damaged(QStringLiteral("строка текста № %1 не читается").arg(m_out.size() + 1));
        // The index is recorded before push_back, so it equals the new string's index.
        if (tooLong)
            m_out.tooLong.push_back(m_out.size());
        m_out.starts.push_back(m_out.chars.size());
        m_out.chars += m_item;
        if (m_out.chars.size() > m_limits.characters)
            m_book.tooLarge(QStringLiteral("в ней больше %1 символов текста").arg(thousands(m_limits.characters)));
        m_text.clear();
    }

    const XlsxBook::Data &m_book;
    SharedStrings &m_out;
    const TableLimits &m_limits;
    TextBuffer m_text;
    QString m_item;
    bool m_in = false, m_inT = false;
    int m_phonetic = 0;
};

// The cells of a sheet: <row> and <c> within <sheetData>, their <v>, <f> and <is>; the merged
// ranges after it.
class SheetReader final : public XmlScanner::Handler {
public:
    SheetReader(const XlsxBook::Data &book, const QString &sheetName, const SharedStrings &shared, XlsxCellSink &sink,
                const TableLimits &limits, const Progress &progress)
        : m_book(book), m_sheetName(sheetName), m_shared(shared), m_sink(sink), m_limits(limits), m_progress(progress),
          m_text(limits)
    {
    }
    // Set by scanPart for the duration of the read, and used for progress by position.
    const XmlScanner *scanner = nullptr;

    void start(QByteArrayView name, QByteArrayView attributes, bool empty) override
    {
        if (m_inCell) {
            if (name == "v") {
                m_cell.hasValue = true;
                m_inV = !empty;
            } else if (name == "f") {
                // A formula is only flagged; its text is never gathered because m_inV stays false.
                m_cell.formula = true;
            } else if (name == "is") {
                m_cell.hasValue = true;
                m_inline = true;
                m_inIs = !empty;
            } else if (m_inIs && name == "rPh" && !empty) {
                ++m_phonetic;
            } else if (m_inIs && name == "t" && m_phonetic == 0) {
                m_inT = !empty;
            }
            return;
        }
        if (name == "sheetData") {
            m_inData = !empty;
        } else if (!m_inData) {
            if (name == "mergeCell")
                merge(attributes);
        } else if (name == "row") {
            startRow(attributes);
        } else if (name == "c") {
            startCell(attributes);
            // A cell with no children ends at once.
            if (empty)
                endCell();
        }
    }

    void end(QByteArrayView name) override
    {
        if (!m_inCell) {
            if (name == "sheetData")
                m_inData = false;
        } else if (name == "c") {
            endCell();
        } else if (name == "v") {
            m_inV = false;
        } else if (name == "t") {
            m_inT = false;
        } else if (name == "rPh") {
            if (m_phonetic > 0)
                --m_phonetic;
        } else if (name == "is") {
            m_inIs = false;
        }
    }

    void text(QByteArrayView raw) override
    {
        if (m_inV || (m_inT && m_phonetic == 0))
            m_text.append(raw);
    }

private:
    enum class Type { Number, Shared, Inline, String, Boolean, Error, Date };

    [[noreturn]] void damaged(const QString &what) const
    {
        m_book.damaged(QStringLiteral("на листе «%1» %2").arg(m_sheetName, what));
    }

    // An explicit r is checked twice, as digits first and then within the sheet, so each failure
    // gets its own message. Without r the row follows the previous one. The column resets to -1,
    // so the row's first cell without r is column A. Progress is reported every 500 rows.
    void startRow(QByteArrayView attributes)
    {
        bool found = false;
        const QByteArrayView r = xmlAttribute(attributes, "r", &found);
        if (found) {
            qint64 n = 0;
            if (!parseDigits(r, Q_INT64_C(999999999999999999), &n))
                damaged(QStringLiteral("неверный номер строки «%1»").arg(shown(r)));
            if (n < 1 || n > MaxRow)
                damaged(QStringLiteral("строка %1 за пределами листа (на листе не больше %2 строк)").arg(n).arg(thousands(MaxRow)));
            m_row = int(n - 1);
        } else {
            if (m_row + 1 >= MaxRow)
                damaged(QStringLiteral("строк больше, чем помещается на листе"));
            ++m_row;
        }
        m_column = -1;
        if (++m_rows % StepRows == 0 && scanner)
            m_progress.at(scanner->position());
    }

    void startCell(QByteArrayView attributes)
    {
        m_cell = XlsxCellRead();
        m_text.clear();
        m_inCell = true;
        m_inline = false;
        bool found = false;
        const QByteArrayView ref = xmlAttribute(attributes, "r", &found);
        if (found) {
            if (!parseReference(ref, &m_cell.row, &m_cell.column))
                damaged(looksLikeReference(ref) ? QStringLiteral("ячейка %1 за пределами листа").arg(shown(ref))
                                                : QStringLiteral("неверная ссылка на ячейку «%1»").arg(shown(ref)));
        } else {
            // A cell that comes before any <row> goes to row 0.
            m_cell.row = qMax(m_row, 0);
            m_cell.column = m_column + 1;
            if (m_cell.column >= MaxColumn)
                damaged(QStringLiteral("в строке %1 больше %2 ячеек").arg(m_cell.row + 1).arg(thousands(MaxColumn)));
        }
        // An explicit reference also moves the position, so later cells without r continue after
        // it.
        m_row = m_cell.row;
        m_column = m_cell.column;
        const QByteArrayView t = xmlAttribute(attributes, "t");
        // A missing t or "n" means a number. Any value not listed, "str" for example, is treated
        // as a string.
        m_type = t.isEmpty() || t == "n" ? Type::Number
                 : t == "s"              ? Type::Shared
                 : t == "inlineStr"      ? Type::Inline
                 : t == "b"              ? Type::Boolean
                 : t == "e"              ? Type::Error
                 : t == "d"              ? Type::Date
                                         : Type::String;
    }

    void endCell()
    {
        m_inCell = m_inV = m_inIs = m_inT = false;
        m_phonetic = 0;
        XlsxCellRead &c = m_cell;
        // A cell with neither a value nor a formula is not passed to the sink.
        if (!c.hasValue && !c.formula)
            return;
        if (c.hasValue) {
            if (m_type == Type::Shared && !m_inline) {
                qint64 i = -1;
                // The bound is the last valid index. With no shared strings it is -1, so every
                // index is refused as a reference to missing text.
                if (!parseDigits(m_text.raw(), m_shared.size() - 1, &i))
                    damaged(QStringLiteral("ячейка %1 ссылается на текст, которого нет в книге").arg(cellName(c.row, c.column)));
                c.text = m_shared.at(i);
                c.tooLong = m_shared.isTooLong(i);
            } else if (m_type == Type::Boolean && !m_inline) {
                // "1" gives "1" and any other text gives "0"; either way it is a number.
                c.text = m_text.raw().trimmed() == "1" ? QStringLiteral("1") : QStringLiteral("0");
                c.number = true;
            } else {
                const bool string = m_inline || m_type == Type::String || m_type == Type::Inline;
                if (!m_text.decode(&c.text, string, m_limits.cellCharacters, &c.tooLong))
                    damaged(QStringLiteral("текст ячейки %1 не читается").arg(cellName(c.row, c.column)));
                // Inline text is never a number, whatever t says.
                c.number = m_type == Type::Number && !m_inline;
            }
        }
        // Only cells passed to the sink count toward the limit.
        if (++m_cells > m_limits.cells)
            m_book.tooLarge(QStringLiteral("на листе больше %1 ячеек").arg(thousands(m_limits.cells)));
        // The sink gets a mutable reference; Builder moves the text out of it.
        m_sink.cell(c);
    }

    void merge(QByteArrayView attributes)
    {
        const QByteArrayView ref = xmlAttribute(attributes, "ref");
        const qsizetype colon = ref.indexOf(':');
        // Both ends must parse, as in "A1:B2" giving first (0,0) and last (1,1). Otherwise the
        // range is dropped without error.
        XlsxRange m;
        if (colon > 0 && parseReference(ref.first(colon), &m.firstRow, &m.firstColumn)
            && parseReference(ref.sliced(colon + 1), &m.lastRow, &m.lastColumn))
            m_sink.merge(m);
    }

    const XlsxBook::Data &m_book;
    const QString &m_sheetName;
    const SharedStrings &m_shared;
    XlsxCellSink &m_sink;
    const TableLimits &m_limits;
    const Progress &m_progress;
    TextBuffer m_text;
    XlsxCellRead m_cell;
    Type m_type = Type::Number;
    bool m_inData = false, m_inCell = false, m_inV = false, m_inIs = false, m_inT = false, m_inline = false;
    int m_phonetic = 0;
    int m_row = -1, m_column = -1;
    qint64 m_rows = 0, m_cells = 0;
};

} // namespace

void XlsxBook::Data::readShared(const TableLimits &limits, const Progress &progress)
{
    if (sharedRead)
        return;
    // Cleared first, because a cancelled or failed reading may have left strings behind.
    shared = SharedStrings(); // what a cancelled or failed reading left
    unz_file_info64 info{};
    // A missing or zero-size part leaves no strings, and the book is still marked as read.
    if (locate(sharedPart, &info) && info.uncompressed_size > 0) { // an empty part holds no strings
        SharedReader reader(*this, shared, limits);
        const XmlScanner *scanner = nullptr;
        scanPart(sharedPart, QStringLiteral("текст ее ячеек (%1)").arg(sharedPart), limits.partBytes, reader, &scanner,
                 progress);
    }
    sharedRead = true;
}

// The zip is opened only when the signature matches. A file that is not a zip gets the same
// message as one minizip cannot open. Running out of memory while reading the structure becomes a
// DbError.
XlsxBook::XlsxBook(const QString &path) : d(std::make_unique<Data>())
{
    d->path = path;
    d->fileName = QFileInfo(path).fileName();
    if (!QFile::exists(path))
        throw DbError(QStringLiteral("Файл «%1» не найден.").arg(path));
    if (looksLikeZip(path))
        d->zip = unzOpen64(QFile::encodeName(path).constData());
    if (!d->zip)
        throw DbError(QStringLiteral("Файл «%1» поврежден или не является книгой Excel (.xlsx).").arg(d->fileName));
    try {
        d->readStructure();
    } catch (const std::bad_alloc &) {
        throw DbError(QStringLiteral("Не хватает памяти, чтобы прочитать книгу «%1».").arg(d->fileName));
    }
}

XlsxBook::~XlsxBook() = default;

QStringList XlsxBook::sheetNames() const
{
    QStringList names;
    for (const Sheet &s : d->sheets)
        names << s.name;
    return names;
}

QString readingCancelledMessage() { return QStringLiteral("Чтение файла отменено, данные не изменены."); }

// An index out of range does nothing. Progress covers the sheet and, if not read yet, the shared
// strings, each capped at partBytes. For a 3 MB sheet and 1 MB of unread strings, total is 4 MB:
// the strings report 0 to 1 MB, and before becomes 4-3 = 1 MB, so the sheet reports 1 to 4 MB.
void XlsxBook::readCells(int index, XlsxCellSink &sink, const std::function<bool(qint64, qint64)> &progress,
                         const TableLimits &limits) const
{
    if (index < 0 || index >= d->sheets.size())
        return;
    const Sheet &sheet = d->sheets[index];
    unz_file_info64 info{};
    if (!d->locate(sheet.part, &info))
        d->damaged(QStringLiteral("в ней нет листа «%1» (%2)").arg(sheet.name, sheet.part.isEmpty() ? QStringLiteral("связь не найдена") : sheet.part));
    Progress told{progress};
    told.total = qint64(qMin<quint64>(info.uncompressed_size, quint64(limits.partBytes)));
    unz_file_info64 sharedInfo{};
    if (!d->sharedRead && d->locate(d->sharedPart, &sharedInfo))
        told.total += qint64(qMin<quint64>(sharedInfo.uncompressed_size, quint64(limits.partBytes)));
    try {
        d->readShared(limits, told);
        told.before = told.total - qint64(qMin<quint64>(info.uncompressed_size, quint64(limits.partBytes)));
        SheetReader reader(*d, sheet.name, d->shared, sink, limits, told);
        d->scanPart(sheet.part, QStringLiteral("лист «%1»").arg(sheet.name), limits.partBytes, reader, &reader.scanner,
                    told);
    } catch (const XmlMalformed &m) { // an attribute read by the handlers
        d->damaged(QStringLiteral("лист «%1» не читается (%2)").arg(sheet.name, m.reason));
    } catch (const std::bad_alloc &) {
        throw DbError(QStringLiteral("Не хватает памяти, чтобы прочитать книгу «%1». Закройте другие программы или "
                                     "разделите таблицу на несколько книг.")
                          .arg(d->fileName));
    }
}

// Reads with the default TableLimits and builds the whole sheet in memory. Formula-only cells are
// skipped. rowCount and columnCount are the largest index plus one. Cancelling becomes a DbError
// saying nothing was changed.
XlsxSheet XlsxBook::sheet(int index, const std::function<bool(qint64, qint64)> &progress) const
{
    XlsxSheet out;
    if (index < 0 || index >= d->sheets.size())
        return out;
    out.name = d->sheets[index].name;
    struct Builder final : XlsxCellSink {
        XlsxSheet &s;
        explicit Builder(XlsxSheet &sheet) : s(sheet) {}
        void cell(XlsxCellRead &c) override
        {
            if (!c.hasValue)
                return;
            s.cells.insert(XlsxSheet::cellKey(c.row, c.column), XlsxCell{std::move(c.text), c.number});
            s.rowCount = qMax(s.rowCount, c.row + 1);
            s.columnCount = qMax(s.columnCount, c.column + 1);
        }
        void merge(const XlsxRange &m) override { s.merges << m; }
    } builder(out);
    try {
        readCells(index, builder, progress, TableLimits());
    } catch (const ReadingCancelled &) {
        throw DbError(readingCancelledMessage());
    }
    return out;
}

} // namespace kal
