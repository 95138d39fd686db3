/*
 * Edits and paints grid cells whose model is a CopyModel with column definitions. PickListDelegate
 * gives a combo box to columns with a pick list and a line edit otherwise. It tags each editor
 * with its cell in the kalCell property. Its event filter commits on Tab, Enter, Return or leaving
 * focus, and keeps the editor open when the model refuses the value. commitOpenEditors and
 * isCellEditorOpen find the tagged editors under a widget and use the same commit.
 * CellButtonDelegate paints a whole-cell button, or a narrower cell with a trailing button, on
 * data rows.
 */
#include "gridviews.h"
#include "tablemodel.h"
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QToolTip>

// The cell editors of the grids and the delegates that paint their cells.
namespace kal {

// Only a CopyModel supplies column definitions. Any other model gives null, and its cells get
// plain editors.
static const ColumnDef *columnOf(const QModelIndex &index)
{
    if (auto *m = qobject_cast<const CopyModel *>(index.model()))
        return &m->columns()[index.column()];
    return nullptr;
}

QWidget *PickListDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ColumnDef *c = columnOf(index);
    // The plain editor's length limit applies only when it is a QLineEdit and the column sets a
    // positive maxLength.
    if (!c || c->pickList.isEmpty()) {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor); line && c && c->maxLength > 0)
            line->setMaxLength(c->maxLength);
        // kalCell holds a persistent index, so commit still finds the cell if rows move. It also
        // marks the widget as a grid editor for the event filter and for openCellEditors.
        editor->setProperty("kalCell", QVariant::fromValue(QPersistentModelIndex(index)));
        return editor;
    }
    auto *box = new QComboBox(parent);
    // Each item shows the second member of the pair and stores the first as its data, which is
    // what gets written to the model.
    for (const auto &p : c->pickList)
        box->addItem(p.second, p.first);
    box->setProperty("kalCell", QVariant::fromValue(QPersistentModelIndex(index)));
    return box;
}

void PickListDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *box = qobject_cast<QComboBox *>(editor)) {
        // When the cell's value is not in the list, findData gives -1, and the first item is
        // selected instead.
        box->setCurrentIndex(std::max(0, box->findData(index.data(Qt::EditRole))));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void PickListDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (auto *box = qobject_cast<QComboBox *>(editor)) {
        // m_lastCommitOk records whether the model accepted the value, which commit then returns.
        // Editors other than combos and line edits are counted as accepted.
        m_lastCommitOk = model->setData(index, box->currentData());
        return;
    }
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        m_lastCommitOk = model->setData(index, line->text());
        return;
    }
    m_lastCommitOk = true;
    QStyledItemDelegate::setModelData(editor, model, index);
}

bool PickListDelegate::commit(QWidget *editor)
{
    const QPersistentModelIndex index = editor->property("kalCell").value<QPersistentModelIndex>();
    // A cell that no longer exists, for example a deleted row, has nothing to commit and counts as
    // success.
    if (!index.isValid())
        return true;
    // The persistent index gives only a const model, while setData needs a writable one.
    auto *model = const_cast<QAbstractItemModel *>(index.model());
    setModelData(editor, model, index);
    return m_lastCommitOk;
}

bool PickListDelegate::eventFilter(QObject *object, QEvent *event)
{
    auto *editor = qobject_cast<QWidget *>(object);
    if (!editor || !editor->property("kalCell").isValid())
        return QStyledItemDelegate::eventFilter(object, event);
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        switch (k->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Enter:
        case Qt::Key_Return: {
            // Enter while the combo's list is open goes to the combo to choose the item, not to
            // the commit.
            if (qobject_cast<QComboBox *>(editor) && (k->key() == Qt::Key_Enter || k->key() == Qt::Key_Return)
                && static_cast<QComboBox *>(editor)->view()->isVisible())
                return QStyledItemDelegate::eventFilter(object, event);
            if (!commit(editor))
                return true; // refused: the editor stays open on the typed text
            // Committed: the cell is left the way a spreadsheet leaves it.
            auto *view = qobject_cast<GridTableView *>(editor->parentWidget() ? editor->parentWidget()->parentWidget()
                                                                               : nullptr);
            const bool shift = k->modifiers() & Qt::ShiftModifier;
            const auto move = k->key() == Qt::Key_Tab       ? GridTableView::Step::Next
                              : k->key() == Qt::Key_Backtab ? GridTableView::Step::Previous
                              : shift                       ? GridTableView::Step::Up
                                                            : GridTableView::Step::Down;
            // The editor is closed before the view steps, so the move starts from a closed cell.
            emit closeEditor(editor, NoHint);
            if (view)
                view->step(move);
            return true;
        }
        case Qt::Key_Escape: {
            // The view then asks the model to revert: the row gets its stored values back.
            emit closeEditor(editor, RevertModelCache);
            return true;
        }
        default:
            break;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Leaving the cell for another window (a dialog, a menu) keeps the editor open.
        QWidget *w = QApplication::focusWidget();
        // If focus is still inside the editor, for example in the combo's list, the event is left
        // alone.
        while (w) {
            if (w == editor)
                return false;
            w = w->parentWidget();
        }
        // A popup, a modal dialog or no focus at all leaves the editor open, uncommitted.
        if (QApplication::activePopupWidget() || QApplication::activeModalWidget()
            || QApplication::focusWidget() == nullptr)
            return false;
        // A refused value keeps the editor open. Returning false lets the focus event go on either
        // way.
        if (commit(editor))
            emit closeEditor(editor, NoHint);
        return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

QString PickListDelegate::cellHint(const QAbstractItemView *view, const QModelIndex &index)
{
    // The cell's rule text comes first. Otherwise the cell text is shown only when cut off: in a
    // 100 px cell, room is 92 px, so 120 px of text is shown and 80 px is not.
    const QString rule = index.data(Qt::ToolTipRole).toString();
    if (!rule.isEmpty())
        return rule;
    const QString text = index.data(Qt::DisplayRole).toString();
    const int room = view->visualRect(index).width() - 8;
    return view->fontMetrics().horizontalAdvance(text) > room ? text : QString();
}

bool PickListDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    // The event is always taken here, and an empty hint hides any tooltip already showing.
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        const QString hint = cellHint(view, index);
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPos(), hint, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// The cell editors open under a widget, each with its view. A closed editor stays hidden
// until it is deleted: it is not open any more.
static QList<std::pair<QWidget *, QAbstractItemView *>> openCellEditors(QWidget *root)
{
    QList<std::pair<QWidget *, QAbstractItemView *>> open;
    if (!root)
        return open;
    const auto editors = root->findChildren<QWidget *>();
    for (QWidget *editor : editors) {
        if (!editor->property("kalCell").isValid())
            continue;
        auto *view = qobject_cast<QAbstractItemView *>(editor->parentWidget() ? editor->parentWidget()->parentWidget()
                                                                               : nullptr);
        if (view && editor->isVisibleTo(view))
            open.append({editor, view});
    }
    return open;
}

bool commitOpenEditors(QWidget *root)
{
    // Stops at the first refused value and focuses that editor. Editors committed before it stay
    // closed.
    for (const auto &[editor, view] : openCellEditors(root)) {
        // Views whose delegate is not a PickListDelegate are skipped and left open.
        auto *delegate = qobject_cast<PickListDelegate *>(view->itemDelegate());
        if (!delegate)
            continue;
        if (!delegate->commit(editor)) {
            editor->setFocus();
            return false;
        }
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    return true;
}

bool isCellEditorOpen(QWidget *root) { return !openCellEditors(root).isEmpty(); }

CellButtonDelegate::CellButtonDelegate(QList<int> wholeCellColumns, QList<int> ellipsisColumns, QObject *parent)
    : PickListDelegate(parent), m_whole(std::move(wholeCellColumns)), m_ellipsis(std::move(ellipsisColumns))
{
}

// A button 20 px wide, flush with the cell's right edge and inset 1 px top and bottom. In a cell
// whose right edge is at x 99, it starts at x 79.
QRect CellButtonDelegate::ellipsisRect(const QRect &cell)
{
    return QRect(cell.right() - 20, cell.top() + 1, 20, cell.height() - 2);
}

void CellButtonDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Only rows at group level 0 get buttons. Group rows are painted normally.
    const bool dataRow = index.data(GroupLevelRole).toInt() == 0;
    if (dataRow && m_whole.contains(index.column())) {
        QStyleOptionButton b;
        b.rect = option.rect.adjusted(2, 1, -2, -1);
        b.text = QStringLiteral("…");
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &b, painter);
        return;
    }
    if (dataRow && m_ellipsis.contains(index.column())) {
        QStyleOptionViewItem o = option;
        // The text area loses 21 px: the button's 20 px and a 1 px gap. The background is filled
        // across the whole cell first, so the strip under the button is painted too.
        o.rect.setRight(o.rect.right() - 21);
        painter->fillRect(option.rect, index.data(Qt::BackgroundRole).value<QBrush>());
        PickListDelegate::paint(painter, o, index);
        QStyleOptionButton b;
        b.rect = ellipsisRect(option.rect);
        b.text = QStringLiteral("…");
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &b, painter);
        return;
    }
    PickListDelegate::paint(painter, option, index);
}

} // namespace kal
