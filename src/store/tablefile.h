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
// file (where it begins, for a CSV record with line breaks in a quoted field). A cell is the
// text the file holds (a number as the file writes it); a CSV line has exactly the cells it
// holds, a sheet's row its cells up to the last one present (a cell present holds a value
// that is not empty, or a formula without its value). Lines of blanks only are left out.
struct ImportTable {
    QStringList header;
    QList<QStringList> rows;
    QList<int> lines;
    // Cells of a formula whose value the file does not keep, by row index and column.
    QSet<quint64> withoutValue;
    static quint64 cellKey(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }
    // What could not be read as it stands, by line: an undecodable byte, a quote left open, a
    // cell too long. Each text names the problem without its line ("Строка N: " goes before it).
    QList<std::pair<int, QString>> readProblems;
    // A CSV file: the separator found, and whether its last line ends without a line break
    // (a file cut short). Null for a workbook.
    QChar separator;
    bool lastLineUnterminated = false;
};

// Told how far the reading is (done of total, in bytes) now and then; false stops it.
using ReadProgress = std::function<bool(qint64 done, qint64 total)>;

// What a file may hold for the readers to take it, generous for any inventory; past these a
// file is refused with a message that names the limit (a cell or a CSV line too long is a
// problem of its line instead, and reaches the table cut to its start). Memory and time
// follow what a file holds, never what it declares: a sheet's XML and its shared strings
// are read as streams, a part whose entry says it is larger than partBytes is refused
// before it is inflated, and the empty positions of a sheet are never visited. A memory
// exhausted all the same is a message too.
struct TableLimits {
    qint64 partBytes = qint64(1) << 30;   // the XML of a sheet or of the shared strings; a CSV file
    int lines = 1'000'000;                // lines of the table after its header
    qint64 cells = 20'000'000;            // cells of the table, blanks before a line's last cell counted
    qint64 characters = 500'000'000;      // characters of all its cells
    int cellCharacters = 32'767;          // of one cell, as in Excel; a longer one is cut to its start
    int lineCells = 16'384;               // of one line, a sheet's width
};

// A CSV file: UTF-8 with or without BOM, UTF-16 (LE or BE) with its BOM, or Windows-1251
// (the whole code page); without a BOM it is UTF-8 unless the bytes that are no UTF-8
// outnumber the characters of more than one byte that are. Every undecodable byte is a read
// problem of its line. The separator ";", "," or tab is found from the first line that holds
// anything (counted outside quotes); RFC 4180 quoting, a quote left open at the end of the
// file a problem of the line it opened on. Throws DbError with a message for a file that
// cannot be read, holds no table or binary data, or is past the limits.
ImportTable readCsvTable(const QString &path);
// The same, told of its progress (in bytes read); nothing when the user cancelled.
std::optional<ImportTable> readCsvTable(const QString &path, const ReadProgress &progress,
                                        const TableLimits &limits = {});
// The first sheet of an Excel workbook (.xlsx), only the cells it holds visited. Nothing when
// the user cancelled the reading (the shared strings are read with their progress too);
// DbError with a message for a file that is no readable workbook, a damaged one (a part
// missing, a relationship outside the package, XML that is not well formed, a cell or row
// outside the sheet), or one past the limits. A cell written twice is a problem of its line,
// a formula without value in the header one of the header's line.
std::optional<ImportTable> readXlsxTable(const QString &path, const ReadProgress &progress = {},
                                         const TableLimits &limits = {});
// A table from either kind of file, told by its content: a workbook, or else CSV. An Excel
// 97-2003 book, a workbook protected with a password, a binary (.xlsb) or OpenDocument one
// are refused with a message that says how to save it. Nothing when cancelled.
std::optional<ImportTable> readImportTable(const QString &path, const ReadProgress &progress = {},
                                           const TableLimits &limits = {});
// The text of a CSV file's bytes in the encoding found; undecodable bytes are listed by line.
QString decodeCsvBytes(const QByteArray &bytes, QList<std::pair<int, QString>> *problems = nullptr);
// A limit in bytes as messages give it, exactly: "1 ГБ", "200 байт".
QString limitText(qint64 bytes);

} // namespace kal
