/*
 * Holds rows column by column. Each Column has one null flag per row, plus the one typed array its
 * FieldKind uses: doubles, 64-bit integers, or 32-bit values for Julian days and text pool
 * indexes. Only Other columns use QVariant. Loading runs reset, then load for each cell and
 * endLoadedRow for each row, then finishLoading. Edits go through setCell, appendRow and eraseRow,
 * which keep each column's null flags and its used array at rowCount entries. Texts are interned
 * into m_strings through m_stringIndex, with a raw-byte index and a one-byte cache in front during
 * loading.
 */
#include "rowstore.h"
#include "fbreader.h"
#include <QDate>
#include <algorithm>

namespace kal {

// Type of a typed null for a kind; Other has none, and cell never asks for it.
static QMetaType metaOf(FieldKind k)
{
    switch (k) {
    case FieldKind::Double:
        return QMetaType(QMetaType::Double);
    case FieldKind::Integer:
        return QMetaType(QMetaType::LongLong);
    case FieldKind::Date:
        return QMetaType(QMetaType::QDate);
    case FieldKind::Text:
        return QMetaType(QMetaType::QString);
    default:
        return QMetaType();
    }
}

void RowStore::reset(const QVector<FieldKind> &kinds, size_t expectedRows)
{
    m_columns.assign(size_t(kinds.size()), Column());
    m_isNew.clear();
    m_rowCount = 0;
    m_strings.clear();
    m_stringIndex.clear();
    m_rawIndex.clear();
    // Every byte slot becomes -1, meaning not interned yet. Only reset writes these -1s, so it
    // must run before the first load.
    std::fill(std::begin(m_shortText), std::end(m_shortText), -1);
    for (qsizetype c = 0; c < kinds.size(); ++c) {
        Column &col = m_columns[size_t(c)];
        col.kind = kinds[c];
        col.null.reserve(expectedRows);
        if (col.kind == FieldKind::Double)
            col.d.reserve(expectedRows);
        else if (col.kind == FieldKind::Integer)
            col.l.reserve(expectedRows);
        else if (col.kind != FieldKind::Other)
            col.i.reserve(expectedRows);
    }
    m_isNew.reserve(expectedRows);
}

void RowStore::clear()
{
    m_columns.clear();
    m_isNew.clear();
    m_rowCount = 0;
    m_strings.clear();
    m_stringIndex.clear();
    m_rawIndex.clear();
}

void RowStore::load(int c, const FbValue &v)
{
    Column &col = m_columns[size_t(c)];
    // A flag is pushed even for Other, so null keeps one entry per loaded row in every column.
    col.null.push_back(v.isNull);
    switch (col.kind) {
    case FieldKind::Double:
        // Null cells still take a slot (0, or -1 for texts), so row r sits at index r in every
        // array.
        col.d.push_back(v.isNull ? 0.0 : v.d);
        break;
    case FieldKind::Integer:
        col.l.push_back(v.isNull ? 0 : v.i);
        break;
    case FieldKind::Date:
        col.i.push_back(v.isNull ? 0 : qint32(v.i));
        break;
    case FieldKind::Text:
        col.i.push_back(v.isNull ? -1 : internRaw(v.text, v.length));
        break;
    default:
        col.other.push_back(QVariant());
        break;
    }
}

void RowStore::load(int c, const QVariant &v)
{
    Column &col = m_columns[size_t(c)];
    const bool isNull = v.isNull();
    col.null.push_back(isNull);
    switch (col.kind) {
    case FieldKind::Double:
        col.d.push_back(isNull ? 0.0 : v.toDouble());
        break;
    case FieldKind::Integer:
        col.l.push_back(isNull ? 0 : v.toLongLong());
        break;
    case FieldKind::Date:
        col.i.push_back(isNull ? 0 : qint32(v.toDate().toJulianDay()));
        break;
    case FieldKind::Text:
        col.i.push_back(isNull ? -1 : intern(v.toString()));
        break;
    default:
        col.other.push_back(v);
        break;
    }
}

void RowStore::endLoadedRow()
{
    // Loaded rows are marked as already in the database (0); appendRow marks its rows 1.
    m_isNew.push_back(0);
    ++m_rowCount;
}

void RowStore::finishLoading()
{
    // The raw-byte index only speeds up loading; clear plus squeeze frees its table, while
    // m_stringIndex stays for later interning.
    m_rawIndex.clear();
    m_rawIndex.squeeze();
    auto trim = [](auto &v) {
        // Shrinks only when spare room is over an eighth plus 64 slots. For size 1000, a capacity
        // up to 1189 is kept and 2048 is cut.
        if (v.capacity() > v.size() + v.size() / 8 + 64)
            v.shrink_to_fit();
    };
    for (Column &col : m_columns) {
        trim(col.d);
        trim(col.l);
        trim(col.i);
        trim(col.null);
        trim(col.other);
    }
}

qint32 RowStore::internRaw(const char *text, int length)
{
    // One-byte texts (the flags) are cached by their byte.
    if (length == 1) {
        // The byte is read as unsigned, so bytes above 127 land in slots 128..255.
        qint32 &slot = m_shortText[quint8(text[0])];
        if (slot < 0)
            slot = intern(QString::fromUtf8(text, 1));
        return slot;
    }
    // Looked up on the raw bytes: a text seen before costs no conversion.
    const QByteArray probe = QByteArray::fromRawData(text, length);
    auto it = m_rawIndex.constFind(probe);
    if (it != m_rawIndex.constEnd())
        return *it;
    const qint32 n = intern(QString::fromUtf8(text, length));
    m_rawIndex.insert(QByteArray(text, length), n);
    return n;
}

qint32 RowStore::intern(const QString &s)
{
    auto it = m_stringIndex.constFind(s);
    if (it != m_stringIndex.constEnd())
        return *it;
    // A new text gets the next index, so indexes run densely from 0. Pool entries stay until clear
    // or reset, even once no cell points at them.
    const qint32 n = qint32(m_strings.size());
    m_strings.append(s);
    m_stringIndex.insert(s, n);
    return n;
}

QVariant RowStore::cell(int row, int c) const
{
    const Column &col = m_columns[size_t(c)];
    if (col.kind == FieldKind::Other)
        return col.other[size_t(row)];
    // A null cell comes back as a null QVariant of the column's type, not an invalid QVariant.
    if (col.null[size_t(row)])
        return QVariant(metaOf(col.kind));
    switch (col.kind) {
    case FieldKind::Double:
        return col.d[size_t(row)];
    case FieldKind::Integer:
        return qlonglong(col.l[size_t(row)]);
    case FieldKind::Date:
        return QDate::fromJulianDay(col.i[size_t(row)]);
    default:
        // Text: i holds the pool index. Null cells never get here, so their stored -1 is never
        // used as an index.
        return m_strings[col.i[size_t(row)]];
    }
}

void RowStore::setCell(int row, int c, const QVariant &v)
{
    Column &col = m_columns[size_t(c)];
    // Other cells keep the QVariant itself, nulls included, and leave the null flags alone.
    if (col.kind == FieldKind::Other) {
        col.other[size_t(row)] = v;
        return;
    }
    const bool isNull = v.isNull();
    col.null[size_t(row)] = isNull;
    switch (col.kind) {
    case FieldKind::Double:
        col.d[size_t(row)] = isNull ? 0.0 : v.toDouble();
        break;
    case FieldKind::Integer:
        col.l[size_t(row)] = isNull ? 0 : v.toLongLong();
        break;
    case FieldKind::Date:
        col.i[size_t(row)] = isNull ? 0 : qint32(v.toDate().toJulianDay());
        break;
    default:
        col.i[size_t(row)] = isNull ? -1 : intern(v.toString());
        break;
    }
}

QVector<QVariant> RowStore::rowValues(int row) const
{
    QVector<QVariant> v(columnCount());
    for (int c = 0; c < columnCount(); ++c)
        v[c] = cell(row, c);
    return v;
}

void RowStore::appendRow(const QVector<QVariant> &values)
{
    for (Column &col : m_columns) {
        // Placeholders come first, so the row exists in every array before setCell writes index
        // rowCount-1. values needs at least columnCount entries.
        col.null.push_back(1);
        if (col.kind == FieldKind::Double)
            col.d.push_back(0);
        else if (col.kind == FieldKind::Integer)
            col.l.push_back(0);
        else if (col.kind == FieldKind::Other)
            col.other.push_back({});
        else
            col.i.push_back(0);
    }
    m_isNew.push_back(1);
    ++m_rowCount;
    for (int c = 0; c < columnCount(); ++c)
        setCell(m_rowCount - 1, c, values[c]);
}

void RowStore::eraseRow(int row)
{
    for (Column &col : m_columns) {
        // Every later row moves up by one, so row numbers held elsewhere past this row shift down.
        col.null.erase(col.null.begin() + row);
        if (col.kind == FieldKind::Double)
            col.d.erase(col.d.begin() + row);
        else if (col.kind == FieldKind::Integer)
            col.l.erase(col.l.begin() + row);
        else if (col.kind == FieldKind::Other)
            col.other.erase(col.other.begin() + row);
        else
            col.i.erase(col.i.begin() + row);
    }
    m_isNew.erase(m_isNew.begin() + row);
    --m_rowCount;
}

qint64 RowStore::approximateBytes() const
{
    // An estimate from capacities: 8 bytes per double or integer, 4 per index, 1 per flag, and 32
    // plus two per character for each pooled text, so a 10-character text counts 52.
    qint64 bytes = qint64(m_isNew.capacity());
    for (const Column &c : m_columns)
        bytes += qint64(c.d.capacity() * 8 + c.l.capacity() * 8 + c.i.capacity() * 4 + c.null.capacity()
                        + c.other.capacity() * sizeof(QVariant));
    for (const QString &s : m_strings)
        bytes += 32 + s.size() * 2;
    return bytes;
}

} // namespace kal
