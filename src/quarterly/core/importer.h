#pragma once
#include <QList>
#include <QSqlDatabase>
#include <QStringList>
#include <functional>

namespace kal {

// A table read from a file: its header and its lines (with their line numbers in the file).
struct ImportTable {
    QStringList header;
    QList<QStringList> rows;
    QList<int> lines;
};

// A CSV file: UTF-8 with or without BOM, or Windows-1251; the separator ";", "," or tab found
// from the header line; RFC 4180 quoting. Throws DbError with a message for a file that
// cannot be read or holds no table.
ImportTable readCsvTable(const QString &path);
// The first sheet of an Excel workbook (.xlsx): its first row the header; numbers as their
// stored text, formulas by their cached values.
// progress(done, total) may cancel the reading (DbError with readingCancelledMessage()).
ImportTable readXlsxTable(const QString &path, const std::function<bool(qint64 done, qint64 total)> &progress = {});
// A table from either kind of file, told by its content: a workbook, or else CSV. An Excel
// 97-2003 book is refused with a message that says how to save it.
ImportTable readImportTable(const QString &path, const std::function<bool(qint64 done, qint64 total)> &progress = {});
// The text of a CSV file's bytes in the encoding found (for tests and the reader).
QString decodeCsvBytes(const QByteArray &bytes);

// A line the import refuses: its line in the file, the column's title, the value, why.
struct ImportProblem {
    int line = 0;
    QString column, value, reason;
    QString text() const;
};

struct ImportResult {
    int records = 0, sitesAdded = 0, sourcesAdded = 0;
    QList<int> quarters;             // the quarters a quarterly import replaced
    QList<ImportProblem> problems;   // all of them; nothing was imported when there are any
    bool cancelled = false;
};

// Which quarters a quarterly table holds (its "Квартал" column, or the current quarter).
QList<int> quartersOf(const ImportTable &table, int currentQuarter);

// Imports the inventory of a year from a table: quarterly (each quarter present replaced) or
// annual (records added, sites found by name and sources by name within their site, the
// missing ones created). All or nothing in one transaction: any bad line imports nothing and
// every problem is returned; the progress callback may cancel (nothing changes then).
ImportResult importInventory(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int currentQuarter,
                             const ImportTable &table, bool quarterly,
                             const std::function<bool(int done, int total)> &progress = {});

} // namespace kal
