/*
 * Records the user's edits of working copies as steps and plays them back. An EditRecorder notes
 * each row before an edit writes it, keeping its values, and afterwards its step compares them
 * with what the row stores now, keeping only the fields that changed in rows that are written.
 * EditHistory holds these steps in an undo list and a redo list. Its apply checks every row of a
 * step against the values it expects before writing anything, then writes the rows through their
 * copies in one transaction and moves the step to the other list. Any refusal clears both lists
 * and throws DbError.
 */
#include "edithistory.h"
#include "dberror.h"
#include "sql.h"
#include "workingcopy.h"
#include <QDate>
#include <QSet>

namespace kal {

// Both values are compared as the wider of their two types, so a value read back with another type
// still matches. If either is text, both go as strings; then dates; then doubles; else 64-bit
// integers. So an int 5 equals a qlonglong 5, and a double 5.0 equals an int 5.
bool sameStoredValue(const QVariant &a, const QVariant &b)
{
    // Null equals only null, so an emptied cell never matches a zero or an empty text.
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    const int ta = a.metaType().id(), tb = b.metaType().id();
    auto isText = [](int t) { return t == QMetaType::QString || t == QMetaType::QByteArray; };
    if (isText(ta) || isText(tb))
        return a.toString() == b.toString();
    if (ta == QMetaType::QDate || tb == QMetaType::QDate)
        return a.toDate() == b.toDate();
    if (ta == QMetaType::Double || tb == QMetaType::Double || ta == QMetaType::Float || tb == QMetaType::Float)
        return a.toDouble() == b.toDouble();
    return a.toLongLong() == b.toLongLong();
}

// ---------------------------------------------------------------- EditRecorder

static int storedCount(const WorkingCopy *copy)
{
    // Counting stops at the first field not flagged stored: with fields stored, stored, computed,
    // stored the result is 2.
    int n = 0;
    while (n < copy->fieldCount() && copy->field(n).stored)
        ++n;
    return n;
}

// One pass over the rows. A row with a null key is left out, a later row with the same key
// replaces an earlier one, and a copy without a key field gives an empty map.
QHash<qint64, int> rowsByKey(const WorkingCopy *copy)
{
    QHash<qint64, int> rows;
    const int key = copy->fieldIndex(copy->keyField());
    if (key < 0)
        return rows;
    rows.reserve(copy->rowCount());
    for (int r = 0; r < copy->rowCount(); ++r)
        if (!copy->isNullAt(r, key))
            rows.insert(copy->intAt(r, key), r);
    return rows;
}

// Only the first note of a row keeps its values before the edit. Later notes of that row only add
// the cell name, compared without case, so values taken mid-edit never replace the originals.
void EditRecorder::note(int row, const QString &field)
{
    if (const auto it = m_noted.constFind(row); it != m_noted.constEnd()) {
        Noted &n = m_rows[*it];
        if (!n.cells.contains(field, Qt::CaseInsensitive))
            n.cells << field;
        return;
    }
    // The index is the current size, which is where the new entry is appended below.
    m_noted.insert(row, int(m_rows.size()));
    Noted n{row, m_copy->isWritten(row), {}, {field}};
    if (n.written) {
        n.before = m_copy->storedValues(row);
    } else {
        // A row being entered: what it holds so far (its defaults) is what an undo puts back.
        const int count = storedCount(m_copy);
        for (int f = 0; f < count; ++f)
            n.before << m_copy->value(row, f);
    }
    m_rows << n;
}

EditStep EditRecorder::step(const QString &text) const
{
    EditStep step{text, {}};
    const int keyIndex = m_copy->fieldIndex(m_copy->keyField());
    const int count = storedCount(m_copy);
    for (const Noted &n : m_rows) {
        // A row still open in the editor is skipped as well, since its stored values are not final
        // yet.
        if (!m_copy->isWritten(n.row) || (m_copy->isEditing() && m_copy->currentRow() == n.row))
            continue; // not written: nothing of it to take back
        const QVector<QVariant> after = m_copy->storedValues(n.row);
        EditedRow r;
        r.copy = m_copy;
        r.key = after.value(keyIndex);
        r.cells = n.cells;
        // All three sizes bound the loop, so a row whose field list differs in length is never
        // read past its end.
        for (int f = 0; f < count && f < after.size() && f < n.before.size(); ++f) {
            if (f == keyIndex || sameStoredValue(n.before[f], after[f]))
                continue;
            // The key and the year a row gets when it is first written are no edit.
            if (!n.written && n.before[f].isNull() && !n.cells.contains(m_copy->field(f).name, Qt::CaseInsensitive))
                continue;
            r.fields << m_copy->field(f).name;
            r.before << n.before[f];
            r.after << after[f];
        }
        // A row with no changed field, or whose key is still null, gives nothing to undo and is
        // dropped.
        if (!r.fields.isEmpty() && !r.key.isNull())
            step.rows << r;
    }
    return step;
}

// ---------------------------------------------------------------- EditHistory

void EditHistory::record(const EditStep &step)
{
    // A step that changed nothing is not kept and does not emit changed.
    if (step.rows.isEmpty())
        return;
    m_undo << step;
    // The oldest steps go first, so at most EditHistoryDepth stay: the 101st record removes the
    // first.
    while (m_undo.size() > EditHistoryDepth)
        m_undo.removeFirst();
    // A new step makes every undone step unreachable.
    m_redo.clear();
    emit changed();
}

void EditHistory::clear()
{
    // changed is emitted only when something is actually removed.
    if (m_undo.isEmpty() && m_redo.isEmpty())
        return;
    m_undo.clear();
    m_redo.clear();
    emit changed();
}

void EditHistory::refuse(bool redo, const QString &why, const EditStep &step)
{
    // Clearing comes before the throw, so after any refusal neither undo nor redo is offered.
    clear();
    throw DbError(QStringLiteral("%1 действие нельзя: %2\nДействие: %3.\nИстория изменений очищена.")
                      .arg(redo ? QStringLiteral("Повторить") : QStringLiteral("Отменить"), why, step.text));
}

EditStep EditHistory::apply(bool redo)
{
    QList<EditStep> &from = redo ? m_redo : m_undo;
    if (from.isEmpty())
        return {};
    // The step is copied, because refuse clears the lists while the step is still needed for its
    // text.
    const EditStep step = from.last();

    // Every row is found and holds what the step left (or, to redo, what it found) before
    // anything is written.
    QVector<int> rows;
    QHash<WorkingCopy *, QHash<qint64, int>> byKey; // for a step of many rows
    // A closed copy gives -1 and is then refused as a deleted row. Up to 8 rows are looked up one
    // at a time. A larger step builds each copy's key map once and reuses it.
    auto rowOf = [&](const EditedRow &r) {
        if (!r.copy->isOpen())
            return -1;
        if (step.rows.size() <= 8)
            return r.copy->rowOfKey(r.key);
        auto it = byKey.find(r.copy);
        if (it == byKey.end())
            it = byKey.insert(r.copy, rowsByKey(r.copy));
        return it->value(r.key.toLongLong(), -1);
    };
    for (const EditedRow &r : step.rows) {
        const int row = rowOf(r);
        if (row < 0)
            refuse(redo, QStringLiteral("запись, которую оно меняло, удалена."), step);
        const QVector<QVariant> stored = r.copy->storedValues(row);
        // An undo expects the row to hold what the step wrote (after); a redo expects what the
        // undo put back (before).
        const QVector<QVariant> &expected = redo ? r.before : r.after;
        for (int i = 0; i < r.fields.size(); ++i)
            if (!sameStoredValue(stored.value(r.copy->fieldIndex(r.fields[i])), expected[i]))
                refuse(redo, QStringLiteral("ячейки, которые оно меняло, с тех пор изменены другим действием."), step);
        rows << row;
    }

    QSet<WorkingCopy *> copies;
    for (const EditedRow &r : step.rows)
        copies.insert(r.copy);
    try {
        // All rows go in one transaction, so a failure in any row leaves none written.
        runInTransaction(step.rows.first().copy->database(), [&] {
            for (int k = 0; k < step.rows.size(); ++k) {
                // For a step of 3 rows, an undo writes rows 2, 1, 0 and a redo writes 0, 1, 2.
                const int i = redo ? k : int(step.rows.size()) - 1 - k; // an undo goes backwards
                const EditedRow &r = step.rows[i];
                // An edit the database refused earlier is given up before the row is written.
                if (r.copy->isEditing())
                    r.copy->cancel();
                r.copy->setCurrentRow(rows[i]);
                QHash<QString, QVariant> values;
                for (int f = 0; f < r.fields.size(); ++f)
                    values.insert(r.fields[f], redo ? r.after[f] : r.before[f]);
                r.copy->restoreRow(values);
            }
        });
    } catch (const DbError &e) {
        // The rows written before the failure were rolled back: the copies read them again.
        for (WorkingCopy *c : copies) {
            if (c->isEditing())
                c->cancel();
            // The current row is kept across the reopen, so the user's place survives the reread.
            const int current = c->currentRow();
            c->reopen();
            c->setCurrentRow(current);
        }
        refuse(redo, QStringLiteral("база данных не приняла запись: %1").arg(e.message()), step);
    }
    // The step moves to the other list only after it was written, so undo and redo alternate on
    // the same step.
    from.removeLast();
    (redo ? m_undo : m_redo) << step;
    emit changed();
    return step;
}

} // namespace kal
