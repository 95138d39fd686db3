#include "tablefile.h"
#include "csv.h"
#include "dberror.h"
#include "xlsxreader.h"
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <map>
#include <new>

namespace kal {

namespace {

constexpr int CsvChunk = 1 << 20;
constexpr int HeaderSearch = 1 << 20; // characters looked through for the line that gives the separator
constexpr int BytesShown = 7;         // undecodable bytes named for one line

struct Cancelled {};

QString thousands(qint64 n) { return QLocale(QLocale::Russian, QLocale::Russia).toString(n); }

QString nameOf(const QString &path) { return QFileInfo(path).fileName(); }

bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// A line of nothing but blanks is no line of the table.
bool isBlankRow(const QStringList &cells)
{
    return std::all_of(cells.begin(), cells.end(), [](const QString &c) { return isBlank(c); });
}

DbError outOfMemory(const QString &path)
{
    return DbError(QStringLiteral("Не хватает памяти, чтобы прочитать файл «%1». Закройте другие программы или разделите "
                                  "таблицу на несколько файлов.")
                       .arg(nameOf(path)));
}

// What a table holds, counted against its limits as its lines come.
class TableSize {
public:
    TableSize(const QString &path, const TableLimits &limits) : m_path(path), m_limits(limits) {}
    void add(qsizetype cells, qsizetype characters)
    {
        m_cells += cells;
        m_characters += characters;
        if (m_cells > m_limits.cells)
            tooLarge(QStringLiteral("в ней больше %1 ячеек").arg(thousands(m_limits.cells)));
        if (m_characters > m_limits.characters)
            tooLarge(QStringLiteral("в ней больше %1 символов").arg(thousands(m_limits.characters)));
    }
    void addLine(qsizetype lines) const
    {
        if (lines > m_limits.lines)
            tooLarge(QStringLiteral("в ней больше %1 строк").arg(thousands(m_limits.lines)));
    }
    [[noreturn]] void tooLarge(const QString &what) const
    {
        throw DbError(QStringLiteral("Таблица в файле «%1» слишком велика: %2. Разделите ее на несколько файлов.")
                          .arg(nameOf(m_path), what));
    }

private:
    const QString &m_path;
    const TableLimits &m_limits;
    qint64 m_cells = 0, m_characters = 0;
};

// Line breaks as the CSV reader counts them: CR LF, CR and LF each end a line.
int lineBreaks(QStringView text, bool *afterCR)
{
    int n = 0;
    for (QChar c : text) {
        if (c == u'\r' || (c == u'\n' && !*afterCR))
            ++n;
        *afterCR = c == u'\r';
    }
    return n;
}

// ---- CSV -------------------------------------------------------------------------------------

// The separator of a table: the one of ";", "," and tab found most often outside quotes in
// its first line that holds anything; a null character when there is none.
QChar separatorOf(QStringView line)
{
    int counts[3] = {0, 0, 0};
    bool quoted = false;
    for (QChar c : line) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u';')
            ++counts[0];
        else if (!quoted && c == u',')
            ++counts[1];
        else if (!quoted && c == u'\t')
            ++counts[2];
    }
    const int best = int(std::max_element(std::begin(counts), std::end(counts)) - std::begin(counts));
    return counts[best] == 0 ? QChar() : QChar(u";,\t"[best]);
}

// The first line of text that holds anything; false while it may not be whole yet.
bool firstLine(QStringView text, bool whole, QStringView *line)
{
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        if (end == text.size() && !whole)
            return false;
        if (!isBlank(text.sliced(start, end - start))) {
            *line = text.sliced(start, end - start);
            return true;
        }
        start = end + 1;
    }
    return whole;
}

std::optional<ImportTable> readCsv(const QString &path, const ReadProgress &progress, const TableLimits &limits)
{
    QFile f(path);
    if (!f.exists())
        throw DbError(QStringLiteral("Файл «%1» не найден.").arg(path));
    if (!f.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Не удалось открыть файл «%1»: нет доступа к нему, или это папка, или он открыт "
                                     "другой программой.")
                          .arg(nameOf(path)));
    const qint64 size = f.size();
    if (size > limits.partBytes)
        throw DbError(QStringLiteral("Файл «%1» больше %2: такую таблицу загрузить нельзя. Разделите ее на несколько "
                                     "файлов.")
                          .arg(nameOf(path), sizeText(limits.partBytes)));
    QByteArray buffer(CsvChunk, Qt::Uninitialized);
    auto readChunk = [&] {
        const qint64 n = f.read(buffer.data(), CsvChunk);
        if (n < 0)
            throw DbError(QStringLiteral("Не удалось прочитать файл «%1»: ошибка чтения с диска.").arg(nameOf(path)));
        return QByteArrayView(buffer.constData(), n);
    };
    TextEncoding encoding = TextEncoding::Utf8;
    const int mark = byteOrderMark(f.peek(3), &encoding);
    const qint64 total = mark ? size : 2 * size; // without a mark the file is read twice
    qint64 done = 0;
    auto step = [&](qint64 n) {
        done += n;
        if (progress && !progress(qMin(done, total), total))
            throw Cancelled{};
    };
    if (!mark) {
        EncodingGuess guess;
        for (QByteArrayView chunk = readChunk(); !chunk.isEmpty(); chunk = readChunk()) {
            guess.feed(chunk);
            step(chunk.size());
        }
        if (guess.sawNul)
            throw DbError(QStringLiteral("Файл «%1» не является таблицей CSV: в нем есть двоичные данные. Загрузите книгу "
                                         "Excel (.xlsx) или таблицу, сохраненную как CSV (UTF-8).")
                              .arg(nameOf(path)));
        encoding = guess.result();
    }
    f.seek(mark);

    ImportTable t;
    TableSize counted(path, limits);
    bool headerSeen = false;
    auto record = [&](QStringList &cells, int line) {
        if (isBlankRow(cells))
            return;
        qsizetype characters = 0;
        for (const QString &c : cells)
            characters += c.size();
        counted.add(cells.size(), characters);
        if (!headerSeen) {
            t.header = std::move(cells);
            headerSeen = true;
            return;
        }
        counted.addLine(t.rows.size() + 1);
        t.rows.append(std::move(cells));
        t.lines.append(line);
    };
    TextDecoder decoder(encoding);
    std::optional<CsvParser> parser;
    std::map<int, QList<QByteArray>> badBytes; // by line
    auto feed = [&](QStringView text, const QList<TextDecoder::Bad> &bad) {
        qsizetype from = 0;
        for (const TextDecoder::Bad &b : bad) {
            parser->feed(text.sliced(from, b.at - from));
            from = b.at;
            const int line = parser->line();
            if (badBytes.size() < MaxReadProblems || badBytes.count(line))
                if (QList<QByteArray> &bytes = badBytes[line]; bytes.size() < BytesShown)
                    bytes.append(b.bytes);
        }
        parser->feed(text.sliced(from));
        if (!text.isEmpty())
            t.lastLineUnterminated = text.back() != u'\n' && text.back() != u'\r';
    };

    // The start of the file, up to its first line that holds anything: the separator.
    QString text;
    QList<TextDecoder::Bad> bad;
    bool atEnd = false;
    QStringView first;
    while (!firstLine(text, atEnd || text.size() > HeaderSearch, &first)) {
        const QByteArrayView chunk = readChunk();
        if (chunk.isEmpty()) {
            decoder.finish(text, bad);
            atEnd = true;
        } else {
            decoder.decode(chunk, text, bad);
            step(chunk.size());
        }
    }
    if (isBlank(text))
        throw DbError(QStringLiteral("Файл «%1» пуст или не является таблицей с разделителями.").arg(nameOf(path)));
    t.separator = separatorOf(first);
    if (t.separator.isNull())
        throw DbError(QStringLiteral("Файл «%1» пуст или не является таблицей с разделителями: в его первой строке нет ни "
                                     "«;», ни «,», ни табуляции.")
                          .arg(nameOf(path)));
    parser.emplace(t.separator, record, limits.cellCharacters, limits.lineCells);
    feed(text, bad);
    while (!atEnd) {
        const QByteArrayView chunk = readChunk();
        text.clear();
        bad.clear();
        if (chunk.isEmpty()) {
            decoder.finish(text, bad);
            atEnd = true;
        } else {
            decoder.decode(chunk, text, bad);
        }
        feed(text, bad);
        step(chunk.size());
    }
    parser->finish();
    if (!headerSeen)
        throw DbError(QStringLiteral("Файл «%1» пуст или не является таблицей с разделителями.").arg(nameOf(path)));

    ReadProblems problems = parser->problems();
    for (const auto &[line, bytes] : badBytes)
        problems.add(line, [&] { return undecodableText(bytes, encoding); });
    t.readProblems = problems.sorted();
    return t;
}

} // namespace

QString sizeText(qint64 bytes)
{
    const struct {
        qint64 unit;
        const char *name;
    } units[] = {{qint64(1) << 30, "ГБ"}, {qint64(1) << 20, "МБ"}, {qint64(1) << 10, "КБ"}};
    for (const auto &u : units)
        if (bytes >= u.unit && bytes % u.unit == 0)
            return QStringLiteral("%1 %2").arg(thousands(bytes / u.unit), QString::fromUtf8(u.name));
    return QStringLiteral("%1 байт").arg(thousands(bytes));
}

QString decodeCsvBytes(const QByteArray &bytes, QList<std::pair<int, QString>> *problems)
{
    TextEncoding encoding = TextEncoding::Utf8;
    const int mark = byteOrderMark(bytes, &encoding);
    if (!mark) {
        EncodingGuess guess;
        guess.feed(bytes);
        encoding = guess.result();
    }
    TextDecoder decoder(encoding);
    QString text;
    QList<TextDecoder::Bad> bad;
    decoder.decode(QByteArrayView(bytes).sliced(mark), text, bad);
    decoder.finish(text, bad);
    if (problems) {
        std::map<int, QList<QByteArray>> byLine;
        int line = 1;
        qsizetype at = 0;
        bool afterCR = false;
        for (const TextDecoder::Bad &b : bad) {
            line += lineBreaks(QStringView(text).sliced(at, b.at - at), &afterCR);
            at = b.at;
            byLine[line].append(b.bytes);
        }
        for (const auto &[l, list] : byLine)
            problems->append({l, undecodableText(list, encoding)});
    }
    return text;
}

ImportTable readCsvTable(const QString &path) { return *readCsvTable(path, ReadProgress(), TableLimits()); }

std::optional<ImportTable> readCsvTable(const QString &path, const ReadProgress &progress, const TableLimits &limits)
{
    try {
        return readCsv(path, progress, limits);
    } catch (const Cancelled &) {
        return std::nullopt;
    } catch (const std::bad_alloc &) {
        throw outOfMemory(path);
    }
}

std::optional<ImportTable> readXlsxTable(const QString &path, const ReadProgress &progress, const TableLimits &)
{
    const XlsxBook book(path);
    XlsxSheet sheet;
    try {
        sheet = book.sheet(0, progress);
    } catch (const DbError &e) {
        if (e.message() == readingCancelledMessage())
            return std::nullopt;
        throw;
    }
    ImportTable t;
    int headerRow = -1;
    for (int r = 0; r < sheet.rowCount; ++r) {
        QStringList cells;
        for (int c = 0; c < sheet.columnCount; ++c)
            cells << sheet.cell(r, c).text;
        if (isBlankRow(cells))
            continue;
        if (headerRow < 0) {
            headerRow = r;
            t.header = cells;
        } else {
            t.rows << cells;
            t.lines << r + 1;
        }
    }
    if (headerRow < 0)
        throw DbError(QStringLiteral("Первый лист книги «%1» пуст.").arg(path));
    return t;
}

namespace {

std::optional<ImportTable> readTableFile(const QString &path, const ReadProgress &progress, const TableLimits &limits)
{
    if (looksLikeZip(path))
        return readXlsxTable(path, progress, limits);
    if (looksLikeOldExcel(path))
        throw DbError(QStringLiteral("Книги Excel 97-2003 (.xls) не загружаются. Сохраните таблицу в Excel как «Книга "
                                     "Excel (*.xlsx)» или как CSV и загрузите ее снова."));
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        throw DbError(QStringLiteral("Файл «%1» не является книгой Excel (.xlsx).").arg(nameOf(path)));
    return readCsvTable(path, progress, limits);
}

} // namespace

std::optional<ImportTable> readImportTable(const QString &path, const ReadProgress &progress, const TableLimits &limits)
{
    try {
        return readTableFile(path, progress, limits);
    } catch (const std::bad_alloc &) {
        throw outOfMemory(path);
    }
}

} // namespace kal
