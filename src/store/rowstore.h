#pragma once
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>
#include <vector>

namespace kal {

enum class FieldKind { Integer, Double, Text, Date, Other };

struct FbValue;

// The rows of a working copy, held column by column in typed arrays; texts are kept once in
// a pool. Each row knows whether it is new (not yet written to the database).
class RowStore {
public:
    // Empty, for rows of columns of these kinds; room for about expectedRows.
    void reset(const QVector<FieldKind> &kinds, size_t expectedRows);
    // No columns, no rows, no texts.
    void clear();

    int rowCount() const { return m_rowCount; }
    int columnCount() const { return int(m_columns.size()); }
    FieldKind kind(int c) const { return m_columns[size_t(c)].kind; }

    // A row read from the database: its cells in column order, then endLoadedRow().
    void load(int c, const FbValue &v);
    void load(int c, const QVariant &v);
    void endLoadedRow();
    // After the last row: the index of raw texts goes and spare room is given back.
    void finishLoading();

    QVariant cell(int row, int c) const;
    void setCell(int row, int c, const QVariant &v);
    QVector<QVariant> rowValues(int row) const;
    // A new row with these values (one per column).
    void appendRow(const QVector<QVariant> &values);
    void eraseRow(int row);
    bool isNew(int row) const { return m_isNew[size_t(row)]; }
    void setWritten(int row) { m_isNew[size_t(row)] = 0; }

    // Fast reads without building a QVariant.
    bool isNull(int row, int c) const
    {
        const Column &col = m_columns[size_t(c)];
        return col.kind == FieldKind::Other ? col.other[size_t(row)].isNull() : bool(col.null[size_t(row)]);
    }
    qint64 intAt(int row, int c) const
    {
        const Column &col = m_columns[size_t(c)];
        switch (col.kind) {
        case FieldKind::Double:
            return qint64(col.d[size_t(row)]);
        case FieldKind::Integer:
            return col.l[size_t(row)];
        case FieldKind::Other:
            return col.other[size_t(row)].toLongLong();
        default:
            return col.i[size_t(row)];
        }
    }
    // The value of a Double column.
    double doubleAt(int row, int c) const { return m_columns[size_t(c)].d[size_t(row)]; }

    // Memory held by the rows, for the benchmark.
    qint64 approximateBytes() const;

private:
    struct Column {
        FieldKind kind = FieldKind::Other;
        std::vector<double> d;
        std::vector<qint64> l; // integers (keys included) as the database's 64-bit values
        std::vector<qint32> i; // dates (Julian day) and text pool indexes
        std::vector<quint8> null;
        std::vector<QVariant> other;
    };

    qint32 intern(const QString &s);
    qint32 internRaw(const char *text, int length);

    std::vector<Column> m_columns;
    std::vector<quint8> m_isNew;
    int m_rowCount = 0;
    QVector<QString> m_strings;
    QHash<QString, qint32> m_stringIndex;
    QHash<QByteArray, qint32> m_rawIndex;
    qint32 m_shortText[256];
};

} // namespace kal
