#pragma once
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>

class QListView;
class QTableView;

namespace kal {

class WorkingCopy;

// The cell editor of the grids. Enter, Tab and leaving the cell commit the typed text; text
// the cell refuses keeps the editor open on it (the model has said why), so that nothing
// typed is lost. Esc closes the editor and gives the row its stored values back. Columns
// with a pick list are edited through a drop-down of their texts.
class PickListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    // Writes an open editor's text; false when the cell refused it.
    bool commit(QWidget *editor);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    mutable bool m_lastCommitOk = true;
};

// Commits every cell editor open below root; false when one was refused (that editor
// stays open and the user has been told).
bool commitOpenEditors(QWidget *root);

// Draws push buttons in cells: a whole-cell button in some columns, a small "…" button at
// the right edge in others. Clicks are the view's business (buttonAt).
class CellButtonDelegate : public PickListDelegate {
    Q_OBJECT
public:
    CellButtonDelegate(QList<int> wholeCellColumns, QList<int> ellipsisColumns, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    static QRect ellipsisRect(const QRect &cell);
    bool isButtonColumn(int column) const { return m_whole.contains(column); }
    bool isEllipsisColumn(int column) const { return m_ellipsis.contains(column); }

private:
    QList<int> m_whole, m_ellipsis;
};

// A grouped grid that moves like a spreadsheet: Tab goes to the next cell of the row;
// Esc gives a row left in edit its stored values back.
class GridTreeView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *e) override;
};

// A flat grid; Esc gives a row left in edit its stored values back.
class GridTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

protected:
    void keyPressEvent(QKeyEvent *e) override;
};

// The group rows of a two-level grouped grid: every group opened (call it first, while the
// view's layout is pending after a reset, so that one layout serves all groups), and the
// group labels spanning their rows.
void spanGroupRows(QTreeView *view, QAbstractItemModel *model);
void expandGroups(QTreeView *view, QAbstractItemModel *model);

// A grid over a TableModel: multi-level titles, hidden columns, pick lists, rows sized to text.
void setupGrid(QTableView *view, QAbstractItemModel *model);

// A list view over one field of a working copy whose selection follows the copy's current row.
void bindList(QListView *view, WorkingCopy *copy, const QString &field);

} // namespace kal
