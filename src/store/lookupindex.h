#pragma once
#include "workingcopy.h"
#include <QHash>

namespace kal {

// Row of a working copy by the integer value of one of its fields; rebuilt lazily
// whenever the copy changes.
class LookupIndex : public QObject {
    Q_OBJECT
public:
    LookupIndex(WorkingCopy *copy, const QString &field, QObject *parent = nullptr);
    int row(const QVariant &key) const;
    QVariant value(const QVariant &key, const QString &field) const;
    WorkingCopy *copy() const { return m_copy; }

private:
    void invalidate() { m_dirty = true; }
    WorkingCopy *m_copy;
    QString m_field;
    mutable QHash<qint64, int> m_rows;
    mutable bool m_dirty = true;
};

} // namespace kal
