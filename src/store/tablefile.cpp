#include "tablefile.h"
#include "csv.h"
#include "dberror.h"
#include "xlsxreader.h"
#include <QFile>
#include <QStringDecoder>
#include <algorithm>

namespace kal {

QString decodeCsvBytes(const QByteArray &bytes, QList<std::pair<int, QString>> *problems)
{
    Q_UNUSED(problems);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // Windows-1251: the Cyrillic letters and the few signs a table of figures carries.
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const uchar c = uchar(ch);
        if (c < 0x80)
            out += QChar(c);
        else if (c >= 0xC0)
            out += QChar(0x0410 + (c - 0xC0));
        else if (c == 0xA8)
            out += QChar(0x0401);
        else if (c == 0xB8)
            out += QChar(0x0451);
        else if (c == 0xB9)
            out += QChar(0x2116);
        else if (c == 0xAB || c == 0xBB)
            out += QChar(c);
        else if (c == 0xA0)
            out += QChar(0x00A0);
        else if (c == 0x96 || c == 0x97)
            out += QChar(c == 0x96 ? 0x2013 : 0x2014);
        else
            out += QChar(0xFFFD);
    }
    return out;
}

// A line of nothing but blanks is no line of the table.
static bool isBlankRow(const QStringList &cells)
{
    return std::all_of(cells.begin(), cells.end(), [](const QString &c) { return c.trimmed().isEmpty(); });
}

ImportTable readCsvTable(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Не удалось открыть файл «%1»: %2").arg(path, f.errorString()));
    const QString text = decodeCsvBytes(f.readAll());
    const QString first = text.section(QLatin1Char('\n'), 0, 0);
    QChar separator = QLatin1Char(';');
    int best = -1;
    for (QChar c : {QLatin1Char(';'), QLatin1Char(','), QLatin1Char('\t')})
        if (first.count(c) > best) {
            best = int(first.count(c));
            separator = c;
        }
    const QList<QStringList> records = parseCsv(text, separator);
    ImportTable t;
    if (records.isEmpty() || best <= 0)
        throw DbError(QStringLiteral("Файл «%1» пуст или не является таблицей с разделителями.").arg(path));
    t.header = records.first();
    t.separator = separator;
    t.lastLineUnterminated = !text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r'));
    for (int i = 1; i < records.size(); ++i) {
        if (isBlankRow(records[i]))
            continue;
        t.rows << records[i];
        t.lines << i + 1;
    }
    return t;
}

std::optional<ImportTable> readXlsxTable(const QString &path, const ReadProgress &progress)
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

std::optional<ImportTable> readImportTable(const QString &path, const ReadProgress &progress)
{
    if (looksLikeZip(path))
        return readXlsxTable(path, progress);
    if (looksLikeOldExcel(path))
        throw DbError(QStringLiteral("Книги Excel 97-2003 (.xls) не загружаются. Сохраните таблицу в Excel как «Книга "
                                     "Excel (*.xlsx)» или как CSV и загрузите ее снова."));
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        throw DbError(QStringLiteral("Файл «%1» не является книгой Excel (.xlsx).").arg(path));
    return readCsvTable(path);
}

} // namespace kal
