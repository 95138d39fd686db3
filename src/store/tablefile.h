#pragma once
#include <QChar>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace kal {

// A table read from a file, a CSV file or the first sheet of a workbook: its header (the
// first line that holds anything) and its other lines, each with its line number in the
// file. A cell is the text the file holds (a number as the file writes it); a CSV line has
// exactly the cells it holds, a sheet's row its cells up to the last one present. Lines of
// blanks only are left out.
struct ImportTable {
    QStringList header;
    QList<QStringList> rows;
    QList<int> lines;
    // Cells of a formula whose value the file does not keep, by row index and column.
    QSet<quint64> withoutValue;
    static quint64 cellKey(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }
    // What could not be read as it stands, by line: an undecodable byte, a quote left open.
    QList<std::pair<int, QString>> readProblems;
    // A CSV file: the separator found, and whether its last line ends without a line break
    // (a file cut short). Null for a workbook.
    QChar separator;
    bool lastLineUnterminated = false;
};

// Told how far the reading is (done of total, in bytes) now and then; false stops it.
using ReadProgress = std::function<bool(qint64 done, qint64 total)>;

// A CSV file: UTF-8 with or without BOM, UTF-16 with its BOM, or Windows-1251; the separator
// ";", "," or tab found from the header line; RFC 4180 quoting. Throws DbError with a
// message for a file that cannot be read or holds no table.
ImportTable readCsvTable(const QString &path);
// The first sheet of an Excel workbook (.xlsx). Nothing when the user cancelled the reading;
// DbError with a message for a file that is no readable workbook.
std::optional<ImportTable> readXlsxTable(const QString &path, const ReadProgress &progress = {});
// A table from either kind of file, told by its content: a workbook, or else CSV. An Excel
// 97-2003 book is refused with a message that says how to save it. Nothing when cancelled.
std::optional<ImportTable> readImportTable(const QString &path, const ReadProgress &progress = {});
// The text of a CSV file's bytes in the encoding found; undecodable bytes are listed by line.
QString decodeCsvBytes(const QByteArray &bytes, QList<std::pair<int, QString>> *problems = nullptr);

} // namespace kal
