#include "workingcopy.h"
#include "dberror.h"
#include "sql.h"
#include "tdm.h"
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <limits>

// How a working copy's edited row reaches the database: written where its changed cells
// still hold what the copy read, with the fields derived from it, in one transaction; a
// row another officer changed or deleted meanwhile is read again and the edit given up.

namespace kal {

namespace {
// Another connection changed or deleted the row being written (or holds it).
struct RowConflict {
    QVariant key;
};
} // namespace

QSqlQuery &WorkingCopy::prepared(const QString &sql)
{
    // A statement prepared inside a transaction that has ended cannot run again.
    if (m_statementsGeneration != transactionGeneration()) {
        m_statements.clear();
        m_statementsGeneration = transactionGeneration();
    }
    const std::string key = sql.toStdString();
    auto it = m_statements.find(key);
    if (it == m_statements.end()) {
        auto q = std::make_unique<QSqlQuery>(database());
        if (!q->prepare(sql))
            throw DbError(errorText(*q));
        it = m_statements.emplace(key, std::move(q)).first;
    }
    return *it->second;
}

void WorkingCopy::writeRow(bool isNew, const QVector<QVariant> &original)
{
    // A text longer than its column would be cut by the client, an integer beyond 32 bits
    // wrapped: refuse them instead.
    for (int i = 0; i < m_storedCount; ++i) {
        const Field &f = m_fields[i];
        if (f.kind == FieldKind::Integer && !m_buffer[i].isNull()) {
            const qint64 n = m_buffer[i].toLongLong();
            if (n > std::numeric_limits<qint32>::max() || n < std::numeric_limits<qint32>::min())
                throw DbError(tr("Значение %1 поля %2 вне допустимого диапазона.").arg(n).arg(f.name));
        }
        if (f.kind == FieldKind::Text && f.maxChars > 0 && !m_buffer[i].isNull()
            && characterCount(m_buffer[i].toString()) > f.maxChars)
            throw DbError(tooLongMessage(m_buffer[i].toString(), f.maxChars));
    }
    const QString table = quoteId(m_table);
    if (isNew) {
        QStringList cols, marks;
        QVariantList vals;
        bool keyMissing = false;
        for (int i = 0; i < m_storedCount; ++i) {
            if (i == m_keyIndex && m_buffer[i].isNull()) {
                keyMissing = true;
                continue;
            }
            cols << quoteId(m_fields[i].name);
            marks << QStringLiteral("?");
            vals << m_buffer[i];
        }
        QString sql = QStringLiteral("insert into %1 (%2) values (%3)")
                          .arg(table, cols.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        if (keyMissing)
            sql += QStringLiteral(" returning ") + quoteId(m_keyField);
        QSqlQuery &q = prepared(sql);
        for (int i = 0; i < vals.size(); ++i)
            q.bindValue(i, vals[i]);
        if (!q.exec())
            throw DbError(errorText(q));
        if (keyMissing && q.next())
            m_buffer[m_keyIndex] = q.value(0);
        q.finish();
        return;
    }
    if (m_keyIndex < 0)
        throw DbError(tr("У таблицы %1 нет ключа.").arg(m_table));
    // Only the fields the edit changed are written, and only where they still hold what this
    // copy read: someone else's change of another cell of the row stays, a change of the same
    // cell is never overwritten. A derived field is computed afterwards from what is stored.
    QList<int> derived;
    for (const Derived &d : m_derived)
        if (!d.applies || d.applies(*this))
            derived << fieldIndex(d.name);
    QStringList sets, still;
    QVariantList vals, originals;
    for (int i = 0; i < m_storedCount; ++i) {
        if (i == m_keyIndex || derived.contains(i))
            continue;
        const QVariant &a = m_buffer[i];
        const QVariant &b = original[i];
        if (a.isNull() == b.isNull() && (a.isNull() || a == b))
            continue;
        sets << quoteId(m_fields[i].name) + QStringLiteral("=?");
        vals << a;
        if (b.isNull()) {
            still << quoteId(m_fields[i].name) + QStringLiteral(" is null");
        } else {
            still << quoteId(m_fields[i].name) + QStringLiteral("=?");
            originals << b;
        }
    }
    if (sets.isEmpty())
        return;
    if (still.isEmpty())
        still << QStringLiteral("1=1");
    QSqlQuery &q = prepared(QStringLiteral("update %1 set %2 where %3=? and %4")
                                .arg(table, sets.join(QLatin1Char(',')), quoteId(m_keyField),
                                     still.join(QStringLiteral(" and "))));
    int at = 0;
    for (const QVariant &v : vals)
        q.bindValue(at++, v);
    q.bindValue(at++, original[m_keyIndex]);
    for (const QVariant &v : originals)
        q.bindValue(at++, v);
    if (!q.exec()) {
        const QString text = errorText(q);
        q.finish();
        // Another transaction changed the row since this one began, or holds it.
        if (isUpdateConflict(text))
            throw RowConflict{original[m_keyIndex]};
        throw DbError(text);
    }
    const int written = q.numRowsAffected();
    q.finish();
    if (written == 0)
        throw RowConflict{original[m_keyIndex]};
    if (!derived.isEmpty())
        writeDerived(original[m_keyIndex], derived);
}

void WorkingCopy::writeDerived(const QVariant &key, const QList<int> &derived)
{
    QSqlQuery stored = execSql(database(), QStringLiteral("select * from %1 where %2 = ?").arg(quoteId(m_table), quoteId(m_keyField)),
                               {key});
    if (!nextRow(stored))
        throw RowConflict{key};
    QSqlRecord record = stored.record();
    for (int i = 0; i < record.count(); ++i)
        record.setValue(i, stored.value(i));
    stored.finish();
    QStringList sets;
    QVariantList vals;
    for (const Derived &d : std::as_const(m_derived)) {
        const int f = fieldIndex(d.name);
        if (!derived.contains(f))
            continue;
        const QVariant v = d.compute(record);
        record.setValue(d.name, v);
        sets << quoteId(d.name) + QStringLiteral("=?");
        vals << v;
    }
    vals << key;
    execSql(database(),
            QStringLiteral("update %1 set %2 where %3=?").arg(quoteId(m_table), sets.join(QLatin1Char(',')), quoteId(m_keyField)),
            vals);
    // The row as stored now: the edit, the derived fields, and others' changes of other cells.
    for (int c = 0; c < m_storedCount; ++c) {
        const int at = record.indexOf(m_fields[c].name);
        if (at >= 0)
            m_buffer[c] = record.value(at);
    }
}

void WorkingCopy::setDerivedField(const QString &name, std::function<bool(const WorkingCopy &)> applies,
                                  std::function<QVariant(const QSqlRecord &)> compute)
{
    m_derived.removeIf([&name](const Derived &d) { return d.name == name; });
    m_derived.append({name, std::move(applies), std::move(compute)});
}

void WorkingCopy::refreshAfterConflict(const QVariant &key)
{
    if (isEditing() && m_rows.isNew(m_current))
        throw DbError(ConcurrentChangeText);
    // The row as it is stored now replaces the edit, which is given up.
    QSqlQuery q = execSql(database(), QStringLiteral("select * from %1 where %2 = ?").arg(quoteId(m_table), quoteId(m_keyField)),
                          {key});
    const int row = m_current;
    if (!nextRow(q)) {
        m_buffer.clear();
        m_original.clear();
        setState(Browse);
        emit aboutToRemove(row);
        m_rows.eraseRow(row);
        m_current = rowCount() == 0 ? -1 : qMin(row, rowCount() - 1);
        emit rowRemoved(row);
        emit currentChanged(m_current);
        throw DbError(tr("Запись удалена другим пользователем. Данные обновлены."));
    }
    const QSqlRecord record = q.record();
    for (int c = 0; c < m_storedCount; ++c) {
        const int at = record.indexOf(m_fields[c].name);
        if (at >= 0)
            m_rows.setCell(row, c, q.value(at));
    }
    m_buffer.clear();
    m_original.clear();
    setState(Browse);
    emit rowUpdated(row);
    throw DbError(tr("Запись изменена другим пользователем. Данные обновлены."));
}

void WorkingCopy::post()
{
    if (!isEditing())
        return;
    if (onBeforePost)
        onBeforePost(*this);
    if (m_keyIndex >= 0 && m_buffer[m_keyIndex].isNull() && !m_generator.isEmpty()) {
        m_buffer[m_keyIndex] = TDM::newId(database(), m_generator);
    }
    if (m_yearIndex >= 0 && m_buffer[m_yearIndex].isNull() && m_yearSupplier)
        m_buffer[m_yearIndex] = m_yearSupplier();

    const bool isNew = m_rows.isNew(m_current);
    const QSqlDatabase db = database();
    const bool ownTransaction = !inTransaction(db);
    // The row and what goes with it (derived fields, totals of other rows) in one transaction.
    // When only what goes with it met another officer's write of the same moment, it is done
    // again on what is stored then; a conflict over the row itself gives the edit up.
    const QVector<QVariant> edited = m_buffer;
    for (int attempt = 1;; ++attempt) {
        try {
            if (onAfterWrite || !m_derived.isEmpty()) {
                runInTransaction(db, [&] {
                    writeRow(isNew, m_original);
                    if (onAfterWrite)
                        onAfterWrite(*this);
                });
            } else {
                writeRow(isNew, m_original);
            }
            break;
        } catch (const RowConflict &c) {
            refreshAfterConflict(c.key);
        } catch (const DbError &e) {
            if (!ownTransaction || attempt >= 3 || !isUpdateConflict(e.message()))
                throw;
            m_buffer = edited;
        }
    }
    for (int c = 0; c < m_storedCount; ++c)
        m_rows.setCell(m_current, c, m_buffer[c]);
    m_rows.setWritten(m_current);
    m_buffer.clear();
    m_original.clear();
    setState(Browse);
    emit rowUpdated(m_current);
    if (onAfterPost)
        onAfterPost(*this);
}

} // namespace kal
