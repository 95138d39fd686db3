/*
 * Finds the row of a WorkingCopy by the integer value of one field, through a hash from key to
 * row. Every reset, update, insert or removal signal of the copy only marks the hash stale. The
 * next row() or value() call rebuilds it with one pass over the copy.
 */
#include "lookupindex.h"

namespace kal {

LookupIndex::LookupIndex(WorkingCopy *copy, const QString &field, QObject *parent)
    : QObject(parent), m_copy(copy), m_field(field)
{
    connect(copy, &WorkingCopy::modelReset, this, &LookupIndex::invalidate);
    connect(copy, &WorkingCopy::rowUpdated, this, &LookupIndex::invalidate);
    connect(copy, &WorkingCopy::rowInserted, this, &LookupIndex::invalidate);
    connect(copy, &WorkingCopy::rowRemoved, this, &LookupIndex::invalidate);
}

int LookupIndex::row(const QVariant &key) const
{
    if (key.isNull() || !m_copy->isOpen())
        return -1;
    if (m_dirty) {
        m_rows.clear();
        const int f = m_copy->fieldIndex(m_field);
        m_rows.reserve(m_copy->rowCount());
        // Rows with a null key are skipped. With duplicates the first row wins: keys 5, 7, 5 at
        // rows 0, 1, 2 map 5 to 0 and 7 to 1.
        for (int r = 0; r < m_copy->rowCount(); ++r) {
            if (m_copy->isNullAt(r, f))
                continue;
            const qint64 k = m_copy->intAt(r, f);
            if (!m_rows.contains(k))
                m_rows.insert(k, r);
        }
        m_dirty = false;
    }
    // The key is compared as toLongLong(); unknown keys give -1.
    return m_rows.value(key.toLongLong(), -1);
}

QVariant LookupIndex::value(const QVariant &key, const QString &field) const
{
    const int r = row(key);
    // An unknown key gives an invalid QVariant instead of a value.
    return r < 0 ? QVariant() : m_copy->value(r, field);
}

} // namespace kal
