#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "tablefile.h"

namespace kal {

// A cell of a workbook as stored: the text of a string, or the cached value of a number or a
// formula as written in the file (formulas are never evaluated).
struct XlsxCell {
    QString text;
    bool number = false;
};

// A merged range of a sheet, 0-based and inclusive.
struct XlsxRange {
    int firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
};

struct XlsxSheet {
    QString name;
    QHash<quint64, XlsxCell> cells; // key: cellKey(row, column)
    QList<XlsxRange> merges;
    int rowCount = 0, columnCount = 0; // one past the last row and column that hold a cell

    static quint64 cellKey(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }
    XlsxCell cell(int row, int column) const { return cells.value(cellKey(row, column)); }
    // A cell by its name, e.g. "A38".
    XlsxCell cell(const QString &name) const;
};

// "A1" for row 0, column 0; and back (false for a text that names no cell).
QString cellName(int row, int column);
bool parseCellName(const QString &name, int *row, int *column);

// A cell as the reading of a sheet meets it.
struct XlsxCellRead {
    int row = 0, column = 0;
    QString text;           // as XlsxCell; when tooLong, only its start
    bool number = false;
    bool hasValue = false;  // false: no value written (a formula never calculated, an empty cell)
    bool formula = false;
    bool tooLong = false;   // longer than the limit of a cell
};

// Where the cells of a sheet go, in the order of the file (which need not be the sheet's).
class XlsxCellSink {
public:
    virtual void cell(XlsxCellRead &cell) = 0;
    virtual void merge(const XlsxRange &) {}

protected:
    ~XlsxCellSink() = default;
};

// Thrown through XlsxBook::readCells when the progress callback stops the reading.
struct ReadingCancelled {};

// Reads an Office Open XML workbook (.xlsx): the sheet names in their order and, on demand, the
// cells of one sheet (shared strings, inline strings, numbers, booleans, cached formula values).
// Throws DbError with a Russian message for a file that is no such workbook, or is damaged, or
// holds more than the limits take.
class XlsxBook {
public:
    explicit XlsxBook(const QString &path);
    ~XlsxBook();
    QStringList sheetNames() const;
    // progress(done, total) is told how far the reading is (in bytes of the sheet's XML)
    // now and then; returning false stops it, and DbError says the reading was cancelled.
    XlsxSheet sheet(int index, const std::function<bool(qint64 done, qint64 total)> &progress = {}) const;
    // The cells of a sheet that hold a value or a formula, one at a time, with the shared
    // strings read first; progress as above, in bytes of both parts, and ReadingCancelled
    // when it returns false.
    void readCells(int index, XlsxCellSink &sink, const std::function<bool(qint64 done, qint64 total)> &progress,
                   const TableLimits &limits) const;

    struct Data; // the open archive and what was read of it (the source file's business)

private:
    std::unique_ptr<Data> d;
};

// The message of a reading the user cancelled.
QString readingCancelledMessage();

// Whether a file's first bytes are those of a zip archive (an .xlsx) or of an Excel 97-2003 book.
bool looksLikeZip(const QString &path);
bool looksLikeOldExcel(const QString &path);

} // namespace kal
