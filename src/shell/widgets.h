#pragma once
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeView>

class QTableView;
class QTreeView;
class QFormLayout;

namespace kal {

// Whether a text has something besides characters of code 32 or less.
bool hasVisibleText(const QString &text);

// A titled group holding a form, added to a column of groups.
QFormLayout *formGroup(QVBoxLayout *into, const QString &title);

// A push button named after its control.
QPushButton *makeButton(const char *name, const QString &text);
// A row of buttons aligned right.
QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons);

// Edits a column with a pick list through a drop-down of its texts.
class PickListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};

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

// A grouped grid that moves like a spreadsheet: Tab goes to the next cell of the row.
class GridTreeView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};

// The group rows of a two-level grouped grid: every group opened (call it first, while the
// view's layout is pending after a reset, so that one layout serves all groups), and the
// group labels spanning their rows.
void spanGroupRows(QTreeView *view, QAbstractItemModel *model);
void expandGroups(QTreeView *view, QAbstractItemModel *model);

// A grid over a TableModel: multi-level titles, hidden columns, pick lists, rows sized to text.
void setupGrid(QTableView *view, QAbstractItemModel *model);

} // namespace kal
