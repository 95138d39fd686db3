/*
 * Reads a table from a CSV file or an .xlsx workbook into an ImportTable: a header line, the data
 * lines with their line numbers in the file, and the problems met while reading. readImportTable
 * tells the kind of file by its content, refusing Excel 97-2003 and password-protected books, and
 * passes it to readCsvTable or readXlsxTable. A CSV file is read in 1 MiB chunks: without a
 * byte-order mark a first full pass guesses the encoding, then the separator comes from the first
 * line holding anything and the decoded text goes to a CsvParser, undecodable bytes being gathered
 * by line. Workbook cells go into a TableBuilder, which puts them in order and forms lines.
 * TableSize holds the table to TableLimits as lines arrive, and a progress callback that returns
 * false gives std::nullopt.
 */
#include "tablefile.h"
#include "csv.h"
#include "dberror.h"
#include "xlsxreader.h"
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringEncoder>
#include <algorithm>
#include <map>
#include <new>
#include <vector>

namespace kal {

namespace {

// Bytes read at a time, and the step by which progress moves.
constexpr int CsvChunk = 1 << 20;
constexpr int HeaderSearch = 1 << 20; // characters looked through for the line that gives the separator
constexpr int BytesShown = 7;         // undecodable bytes named for one line

// Thrown by the progress step to unwind readCsv when the caller cancels; readCsvTable turns it
// into std::nullopt.
struct Cancelled {};

// Numbers in messages are grouped as in Russian, so 1048576 shows its digits in groups of three.
QString thousands(qint64 n) { return QLocale(QLocale::Russian, QLocale::Russia).toString(n); }

QString nameOf(const QString &path) { return QFileInfo(path).fileName(); }

bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// A line of nothing but blanks is no line of the table.
bool isBlankRow(const QStringList &cells)
{
    // A line with no cells at all also counts as blank.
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
    // Holds references to path and limits, so both must outlive it; the callers pass their own
    // parameters.
    TableSize(const QString &path, const TableLimits &limits) : m_path(path), m_limits(limits) {}
    // Totals run over the whole table, header included; cells are checked first, so a line over
    // both limits is reported by cells.
    void add(qsizetype cells, qsizetype characters)
    {
        m_cells += cells;
        m_characters += characters;
        if (m_cells > m_limits.cells)
            tooLarge(QStringLiteral("в ней больше %1 ячеек").arg(thousands(m_limits.cells)));
        if (m_characters > m_limits.characters)
            tooLarge(QStringLiteral("в ней больше %1 символов").arg(thousands(m_limits.characters)));
    }
    // Takes the number of data lines so far, header not counted, and only checks it.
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
        // An LF right after a CR is the second half of CR LF and is not counted again; afterCR
        // carries over between calls, so "a\r" then "\nb" count 1 and then 0.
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
        // A quote toggles the state, so separators inside quotes are skipped; a doubled quote
        // toggles twice and changes nothing.
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u';')
            ++counts[0];
        else if (!quoted && c == u',')
            ++counts[1];
        else if (!quoted && c == u'\t')
            ++counts[2];
    }
    // max_element takes the first largest count, so ties go to ";" before "," before tab: "a;b,c"
    // gives ";".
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
        // A line reaching the end of the text is taken only when the text is whole, since more of
        // it may still come.
        if (end == text.size() && !whole)
            return false;
        if (!isBlank(text.sliced(start, end - start))) {
            *line = text.sliced(start, end - start);
            return true;
        }
        start = end + 1;
    }
    // Whole text with no line holding anything gives true with *line untouched, which ends the
    // search; the caller then finds the text blank.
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
    // The size is checked against limits.partBytes before anything is read.
    if (size > limits.partBytes)
        throw DbError(QStringLiteral("Файл «%1» больше %2: такую таблицу загрузить нельзя. Разделите ее на несколько "
                                     "файлов.")
                          .arg(nameOf(path), limitText(limits.partBytes)));
    // One buffer serves every chunk, so the view readChunk returns holds only until the next read.
    QByteArray buffer(CsvChunk, Qt::Uninitialized);
    auto readChunk = [&] {
        const qint64 n = f.read(buffer.data(), CsvChunk);
        if (n < 0)
            throw DbError(QStringLiteral("Не удалось прочитать файл «%1»: ошибка чтения с диска.").arg(nameOf(path)));
        return QByteArrayView(buffer.constData(), n);
    };
    TextEncoding encoding = TextEncoding::Utf8;
    // peek leaves the position where it was; mark is the mark's length in bytes, 0 when there is
    // none, and the seek below skips it.
    const int mark = byteOrderMark(f.peek(3), &encoding);
    // Progress counts every byte read: a 10 MB file without a mark reports 20 MB, guessing pass
    // then decoding pass; qMin keeps done within total.
    const qint64 total = mark ? size : 2 * size; // without a mark the file is read twice
    qint64 done = 0;
    auto step = [&](qint64 n) {
        done += n;
        if (progress && !progress(qMin(done, total), total))
            throw Cancelled{};
    };
    if (!mark) {
        // The whole file goes through the guess before anything is decoded, so one encoding is
        // chosen for all of it; any NUL byte marks it as binary.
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
    // Called by the parser with each finished line and its line number; blank lines are dropped
    // before counting, the first other one becomes the header, and its cells count against the
    // limits while only data lines count as lines.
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
        // The count passed includes the line being added.
        counted.addLine(t.rows.size() + 1);
        t.rows.append(std::move(cells));
        t.lines.append(line);
    };
    TextDecoder decoder(encoding);
    std::optional<CsvParser> parser;
    std::map<int, QList<QByteArray>> badBytes; // by line
    auto feed = [&](QStringView text, const QList<TextDecoder::Bad> &bad) {
        qsizetype from = 0;
        // Text goes to the parser up to each bad position first, so parser->line() is the line in
        // which the bytes stood.
        for (const TextDecoder::Bad &b : bad) {
            parser->feed(text.sliced(from, b.at - from));
            from = b.at;
            const int line = parser->line();
            // At most MaxReadProblems lines are recorded, but a line already recorded goes on
            // collecting, up to BytesShown byte sequences.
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
    // Decodes until a line holding anything is whole, the file ends, or more than HeaderSearch
    // characters are decoded; past that the partial text counts as whole.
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
    // The parser is made only once the separator is known, and gets the text already decoded for
    // the search first, so no chunk is read again.
    parser.emplace(t.separator, record, limits.cellCharacters, limits.lineCells);
    feed(text, bad);
    while (!atEnd) {
        const QByteArrayView chunk = readChunk();
        // decode appends, so text and bad are cleared for each chunk.
        text.clear();
        bad.clear();
        if (chunk.isEmpty()) {
            decoder.finish(text, bad);
            atEnd = true;
        } else {
            decoder.decode(chunk, text, bad);
        }
        feed(text, bad);
        // After the last, empty chunk step adds 0 bytes but still lets the caller cancel.
        step(chunk.size());
    }
    parser->finish();
    if (!headerSeen)
        throw DbError(QStringLiteral("Файл «%1» пуст или не является таблицей с разделителями.").arg(nameOf(path)));

    ReadProblems problems = parser->problems();
    // Undecodable bytes join the parser's own problems before they are sorted.
    for (const auto &[line, bytes] : badBytes)
        problems.add(line, [&] { return undecodableText(bytes, encoding); });
    t.readProblems = problems.sorted();
    return t;
}

// ---- Workbooks -------------------------------------------------------------------------------

// The cells of a sheet gathered as they come, then made into lines: each line as long as its
// last cell that holds anything, blank lines left out, the first one the header.
class TableBuilder final : public XlsxCellSink {
public:
    TableBuilder(const QString &path, const TableLimits &limits) : m_path(path), m_limits(limits), m_size(path, limits)
    {
    }

    // A cell with a value but empty text is dropped; a cell without a value is kept even with
    // empty text, makes its line not blank and is reported.
    void cell(XlsxCellRead &c) override
    {
        const bool withoutValue = !c.hasValue;
        if (!withoutValue && c.text.isEmpty()) // an empty value makes no line longer
            return;
        // Rows and columns are counted from 0 and problems are given by the 1-based line.
        if (c.tooLong)
            m_problems.add(c.row + 1, [&] {
                return QStringLiteral("в ячейке %1 больше %2 символов: «%3»")
                    .arg(cellName(c.row, c.column), thousands(m_limits.cellCharacters), c.text);
            });
        m_characters += c.text.size();
        // Characters are counted as cells arrive, so a sheet over the limit stops before build;
        // cells and lines are counted in build.
        if (m_characters > m_limits.characters)
            m_size.tooLarge(QStringLiteral("в ней больше %1 символов").arg(thousands(m_limits.characters)));
        // Notes the first cell that comes out of row-and-column order or repeats the one before
        // it; build then sorts.
        if (!m_cells.empty()) {
            const Entry &last = m_cells.back();
            if (c.row < last.row || (c.row == last.row && c.column <= last.column))
                m_inOrder = false;
        }
        m_cells.push_back({c.row, c.column, std::move(c.text), withoutValue});
    }

    ImportTable build()
    {
        if (!m_inOrder) {
            // in the sheet's order, a cell written twice in the file's
            std::vector<std::pair<quint64, quint32>> order(m_cells.size());
            for (size_t i = 0; i < m_cells.size(); ++i)
                order[i] = {ImportTable::cellKey(m_cells[i].row, m_cells[i].column), quint32(i)};
            std::sort(order.begin(), order.end());
            std::vector<Entry> sorted;
            sorted.reserve(m_cells.size());
            for (const auto &o : order)
                sorted.push_back(std::move(m_cells[o.second]));
            m_cells = std::move(sorted);
        }
        ImportTable t;
        bool headerSeen = false;
        // Each pass takes the run [i, j) of the cells of one row.
        for (size_t i = 0; i < m_cells.size();) {
            size_t j = i;
            bool blank = true;
            for (; j < m_cells.size() && m_cells[j].row == m_cells[i].row; ++j)
                blank = blank && !m_cells[j].withoutValue && isBlank(m_cells[j].text);
            const int row = m_cells[i].row;
            if (!blank) {
                // The line is as wide as its last cell's column + 1: cells at columns 0 and 4 give
                // five entries, 1 to 3 left empty.
                const int width = m_cells[j - 1].column + 1;
                m_size.add(width, 0);
                QStringList line(width);
                QList<int> withoutValue;
                for (size_t k = i; k < j; ++k) {
                    Entry &e = m_cells[k];
                    // After sorting, copies of a cell sit next to each other; only the first is
                    // kept.
                    if (k > i && e.column == m_cells[k - 1].column) {
                        m_problems.add(row + 1, [&] {
                            return QStringLiteral("ячейка %1 записана в книге дважды, прочитана первая")
                                .arg(cellName(row, e.column));
                        });
                        continue;
                    }
                    line[e.column] = std::move(e.text);
                    if (e.withoutValue)
                        withoutValue << e.column;
                }
                if (!headerSeen) {
                    headerSeen = true;
                    t.header = std::move(line);
                    // A cell without a value in the header is a read problem; in a data line it is
                    // recorded in t.withoutValue by data-line index and column.
                    for (int column : withoutValue)
                        m_problems.add(row + 1, [&] {
                            return QStringLiteral("формула в ячейке %1 не вычислена: откройте книгу в Excel, "
                                                  "пересчитайте ее и сохраните")
                                .arg(cellName(row, column));
                        });
                } else {
                    m_size.addLine(t.rows.size() + 1);
                    for (int column : withoutValue)
                        t.withoutValue.insert(ImportTable::cellKey(int(t.rows.size()), column));
                    t.rows.append(std::move(line));
                    // Lines keep the sheet's 1-based row numbers, so blank rows left out leave
                    // gaps.
                    t.lines.append(row + 1);
                }
            }
            i = j;
        }
        if (!headerSeen)
            throw DbError(QStringLiteral("Первый лист книги «%1» пуст.").arg(nameOf(m_path)));
        t.readProblems = m_problems.sorted();
        return t;
    }

private:
    struct Entry {
        int row, column;
        QString text;
        bool withoutValue;
    };
    const QString &m_path;
    const TableLimits &m_limits;
    TableSize m_size;
    std::vector<Entry> m_cells;
    bool m_inOrder = true;
    qint64 m_characters = 0;
    ReadProblems m_problems;
};

} // namespace

QString limitText(qint64 bytes)
{
    const struct {
        qint64 unit;
        const char *name;
    } units[] = {{qint64(1) << 30, "ГБ"}, {qint64(1) << 20, "МБ"}, {qint64(1) << 10, "КБ"}};
    // The largest unit that divides the number exactly is used: 1048576 gives "1 МБ", while 1536
    // is no whole number of KB and is shown in bytes; 0 also falls through to bytes.
    for (const auto &u : units)
        if (bytes >= u.unit && bytes % u.unit == 0)
            return QStringLiteral("%1 %2").arg(thousands(bytes / u.unit), QString::fromUtf8(u.name));
    return QStringLiteral("%1 байт").arg(thousands(bytes));
}

QString decodeCsvBytes(const QByteArray &bytes, QList<std::pair<int, QString>> *problems)
{
    TextEncoding encoding = TextEncoding::Utf8;
    const int mark = byteOrderMark(bytes, &encoding);
    // The encoding is chosen as readCsv chooses it, but from bytes in memory.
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
            // Lines count from 1, adding the breaks between one bad position and the next, so each
            // stretch of text is scanned once.
            line += lineBreaks(QStringView(text).sliced(at, b.at - at), &afterCR);
            at = b.at;
            byLine[line].append(b.bytes);
        }
        for (const auto &[l, list] : byLine)
            problems->append({l, undecodableText(list, encoding)});
    }
    return text;
}

// With an empty progress readCsv never throws Cancelled, so the optional always holds a table.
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

std::optional<ImportTable> readXlsxTable(const QString &path, const ReadProgress &progress, const TableLimits &limits)
{
    try {
        const XlsxBook book(path);
        TableBuilder builder(path, limits);
        try {
            book.readCells(0, builder, progress, limits);
        } catch (const ReadingCancelled &) {
            return std::nullopt;
        }
        return builder.build();
    } catch (const std::bad_alloc &) {
        throw outOfMemory(path);
    }
}

namespace {

std::optional<ImportTable> readTableFile(const QString &path, const ReadProgress &progress, const TableLimits &limits)
{
    // The kind of file is judged by its content: a zip is read as a workbook, and a file named
    // .xlsx that is neither a zip nor an old book is refused rather than read as CSV.
    if (looksLikeZip(path))
        return readXlsxTable(path, progress, limits);
    if (looksLikeOldExcel(path)) {
        // A workbook encrypted with a password is kept in the same kind of file as an Excel
        // 97-2003 book, with a stream of this name.
        QFile f(path);
        // Only the first 64 MiB are searched for the UTF-16LE stream name; a file that cannot be
        // opened gives an empty head and the general .xls message.
        const QByteArray head = f.open(QIODevice::ReadOnly) ? f.read(64 << 20) : QByteArray();
        const QByteArray stream = QStringEncoder(QStringEncoder::Utf16LE)(QStringLiteral("EncryptedPackage"));
        if (head.contains(stream))
            throw DbError(QStringLiteral("Книга «%1» защищена паролем и не загружается. Откройте ее в Excel, снимите пароль "
                                         "(«Файл» → «Сведения» → «Защитить книгу» → «Зашифровать с использованием "
                                         "пароля»), сохраните и загрузите снова.")
                              .arg(nameOf(path)));
        throw DbError(QStringLiteral("Книги Excel 97-2003 (.xls) не загружаются. Сохраните таблицу в Excel как «Книга "
                                     "Excel (*.xlsx)» или как CSV и загрузите ее снова."));
    }
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        throw DbError(QStringLiteral("Файл «%1» не является книгой Excel (.xlsx).").arg(nameOf(path)));
    return readCsvTable(path, progress, limits);
}

} // namespace

std::optional<ImportTable> readImportTable(const QString &path, const ReadProgress &progress, const TableLimits &limits)
{
    // Also catches running out of memory while the kind of file is being found.
    try {
        return readTableFile(path, progress, limits);
    } catch (const std::bad_alloc &) {
        throw outOfMemory(path);
    }
}

} // namespace kal
