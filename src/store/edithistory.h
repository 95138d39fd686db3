#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace kal {

class WorkingCopy;

// A row an edit changed: its working copy, its key, the cells the user wrote in it and the
// stored values of every field the edit changed (the user's cells and what the row rules
// computed from them), before and after, in the order of the fields.
struct EditedRow {
    WorkingCopy *copy = nullptr;
    QVariant key;
    QStringList cells;
    QStringList fields;
    QVector<QVariant> before, after;
};

// One step of the user: a typed cell, a pasted block or the cells emptied by Delete.
struct EditStep {
    QString text;           // what was done and where, in the user's words
    QList<EditedRow> rows;  // in the order they were written
};

// Takes the stored values of the rows an edit is about to change, and afterwards makes the
// step of what the edit changed in them.
class EditRecorder {
public:
    explicit EditRecorder(WorkingCopy *copy) : m_copy(copy) {}
    // Before the edit: a cell of a row that the edit writes.
    void note(int row, const QString &field);
    // After the edit has been written: the rows whose stored values changed.
    EditStep step(const QString &text) const;

private:
    struct Noted {
        int row;
        bool written; // the row was in the database before the edit
        QVector<QVariant> before;
        QStringList cells;
    };
    WorkingCopy *m_copy;
    QList<Noted> m_rows;
    QHash<int, int> m_noted; // row → its place in m_rows
};

// The rows of a copy by their (integer) keys, for looking up many rows at once.
QHash<qint64, int> rowsByKey(const WorkingCopy *copy);

// The user's edits of the open year that can be taken back and made again. Undoing a step
// writes the stored values it replaced back, row by row in reverse order; redoing writes its
// values again; each in one transaction, through the working copies, so that the row rules'
// totals follow. A step that can no longer be applied (its row is gone, or its cells hold
// other values now) is refused and the whole history is cleared. Year-wide changes clear it.
class EditHistory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Keeps a step as the next to undo (a step that changed nothing is not kept); the
    // steps undone before it can no longer be redone.
    void record(const EditStep &step);
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    QString undoText() const { return canUndo() ? m_undo.last().text : QString(); }
    QString redoText() const { return canRedo() ? m_redo.last().text : QString(); }
    // The step an undo (or a redo) would apply, or null.
    const EditStep *nextStep(bool redo) const
    {
        const QList<EditStep> &steps = redo ? m_redo : m_undo;
        return steps.isEmpty() ? nullptr : &steps.last();
    }

    // Applies the last step backwards (undo) or the last undone step again (redo) and
    // returns it. Throws DbError with the reason when it cannot be applied: nothing is
    // changed then, and the history is empty.
    EditStep undo() { return apply(false); }
    EditStep redo() { return apply(true); }

    // Forgets every step: the year closed, or a command changed the year's data at large.
    void clear();

signals:
    void changed();

private:
    EditStep apply(bool redo);
    [[noreturn]] void refuse(bool redo, const QString &why, const EditStep &step);

    QList<EditStep> m_undo, m_redo;
};

// The steps kept: the oldest goes beyond this.
inline constexpr int EditHistoryDepth = 100;

// Whether two stored values are the same (null only equals null; numbers by value).
bool sameStoredValue(const QVariant &a, const QVariant &b);

} // namespace kal
