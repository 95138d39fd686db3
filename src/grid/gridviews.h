#pragma once
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

class QAction;
class QListView;
class QMenu;
class QTableView;

namespace kal {

struct EditStep;

class TableModel;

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
    // A cell's hint: the rule it breaks, or its whole text when the column cuts it.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    static QString cellHint(const QAbstractItemView *view, const QModelIndex &index);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    mutable bool m_lastCommitOk = true;
};

// Commits every cell editor open below root; false when one was refused (that editor
// stays open and the user has been told).
bool commitOpenEditors(QWidget *root);
// Whether a cell editor is open below root.
bool isCellEditorOpen(QWidget *root);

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

// A grid that moves like a spreadsheet. Enter goes down to the same column of the next
// data row (Shift+Enter up), Tab and Shift+Tab through the editable cells, wrapping to the
// next or previous row and never leaving the grid; typing starts editing, F2 edits the
// text, Esc cancels (and gives a row left in edit by a refused write its stored values
// back). Delete and Backspace empty the selected editable cells; Ctrl+C copies the
// selection as tab-separated text, Ctrl+V pastes such a block, all or nothing;
// Ctrl+Delete asks the page to delete the record. Ctrl+Z and Ctrl+Y (Ctrl+Shift+Z) undo and
// redo the user's edits through the window's actions; the context menu (the right button or
// the menu key) offers the same and copying, pasting and emptying cells.
class GridTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    enum class Step { Down, Up, Next, Previous };
    // Moves the current cell one step.
    void step(Step s);
    void copySelection();
    void pasteClipboard();
    void clearSelectedCells();

    // The window's undo and redo, offered first in the edit menu.
    void setHistoryActions(QAction *undo, QAction *redo);
    // The edit menu of the grid: "Отменить", "Повторить", "Копировать", "Вставить",
    // "Очистить ячейки", each disabled where it has nothing to act on.
    QMenu *editMenu(QWidget *parent);
    // Selects the cells of an undone or redone step that this grid shows, the first one
    // current, and gives the grid the focus. False when it shows none of them.
    bool selectStep(const EditStep &step);

signals:
    void deleteRecordRequested();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    bool isDataRow(int row) const;
    QPointer<QAction> m_undo, m_redo;
};

class GroupedModel;

// The grid over a GroupedModel: group rows span all columns and open or close with a
// click on their sign or a double click; rows keep one height, so that a large year
// scrolls and grows as fast as a plain table. A selection keeps the columns the user
// chose, with the mouse or with Shift and the arrows, even where it crosses a group row.
class GroupedGridView : public GridTableView {
    Q_OBJECT
public:
    explicit GroupedGridView(QWidget *parent = nullptr);
    void setGroupedModel(GroupedModel *model);
    GroupedModel *groupedModel() const { return m_model; }
    // Keeps the first columns in view while the others scroll sideways (call after the
    // model, delegate and column widths are set).
    void freezeColumns(int count);
    QTableView *frozenView() const { return m_frozen; }

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void updateGeometries() override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void spanRows(int first, int last);
    void placeFrozen();
    // A press on a group row's sign (or a double click on the row) opens or closes it.
    bool toggleGroup(QAbstractItemView *view, QMouseEvent *e, bool anywhere);
    GroupedModel *m_model = nullptr;
    QTableView *m_frozen = nullptr;
    int m_frozenCount = 0;
};

// A grid over a TableModel: multi-level titles, hidden columns, pick lists, rows sized to text.
void setupGrid(QTableView *view, QAbstractItemModel *model);

class FooterModel;

// The line of sums under a grid: its columns follow the grid's widths and sideways scroll.
QTableView *footerView(QTableView *grid, FooterModel *model, const char *objectName);

// A list view over one field of a working copy whose selection follows the copy's current row.
void bindList(QListView *view, WorkingCopy *copy, const QString &field);

// Selects the cell of a table's row (the row whose rowField shows that number) and field (or
// the row's first cell), scrolls it into view and gives the grid the focus. False when the
// table has no such row.
bool selectFormCell(QTableView *view, TableModel *model, const QString &rowField, int row, const QString &field);

} // namespace kal
