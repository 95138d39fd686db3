/*
 * Implements the spreadsheet-like grids and the helpers that set up plain table, footer and list
 * views. GridTableView routes keys and menu commands to its own navigation (step, also behind Tab
 * through moveCursor) and to a CopyModel, which turns cells into clipboard text, writes pasted
 * blocks and empties cells. GroupedGridView adds group rows spanning all columns and, after
 * freezeColumns, a second view laid over its left edge. That view shares the model, the selection
 * model and the delegate, so selection and current cell are common to both; signals keep its
 * widths, spans and vertical scroll in step. setGroupedModel must come before freezeColumns, which
 * reads m_model.
 */
#include "gridviews.h"
#include "multiheader.h"
#include "tablemodel.h"
#include "shell/dialogs.h"
#include "store/edithistory.h"
#include <QAbstractItemView>
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QKeyEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QTableView>

namespace kal {

// A row counts when it lies inside the model and is not hidden; under a CopyModel it must also map
// to a source row (sourceRowAt >= 0). Under any other model only the range and hidden checks
// apply.
bool GridTableView::isDataRow(int row) const
{
    auto *m = qobject_cast<const CopyModel *>(model());
    return row >= 0 && row < model()->rowCount() && (!m || m->sourceRowAt(row) >= 0) && !isRowHidden(row);
}

// Up and Down scan the current column for the nearest data row and stop at the model's edge
// without wrapping. Next and Previous walk cells in reading order to the first visible, editable
// cell of a data row. When no target is found the current cell stays.
void GridTableView::step(Step s)
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    QModelIndex target;
    if (s == Step::Down || s == Step::Up) {
        const int dir = s == Step::Down ? 1 : -1;
        for (int r = current.row() + dir; r >= 0 && r < model()->rowCount(); r += dir)
            if (isDataRow(r)) {
                target = model()->index(r, current.column());
                break;
            }
    } else {
        const int dir = s == Step::Next ? 1 : -1;
        const int columns = model()->columnCount();
        int r = current.row(), c = current.column();
        // The guard caps the walk at one more row's worth of moves than there are cells, e.g. 10
        // rows × 4 columns gives at most 44 moves.
        for (int guard = 0; guard < model()->rowCount() * columns + columns; ++guard) {
            c += dir;
            // Leaving a row's end wraps to the next row's first column, or the previous row's last
            // one. With 3 columns, Next from (0,2) gives c = 3, so the walk goes on at (1,0).
            if (c < 0 || c >= columns) {
                r += dir;
                c = dir > 0 ? 0 : columns - 1;
            }
            // Walking past the first or last row ends the search with no target, so Tab never
            // leaves the grid.
            if (r < 0 || r >= model()->rowCount())
                break;
            const QModelIndex i = model()->index(r, c);
            if (isDataRow(r) && !isColumnHidden(c) && (i.flags() & Qt::ItemIsEditable)) {
                target = i;
                break;
            }
        }
    }
    if (target.isValid())
        setCurrentIndex(target);
}

// Tab and Shift+Tab reuse step to find the target, then put the old current cell back. QTableView
// then makes the returned index current itself, with its usual selection handling. When step finds
// nothing, after equals before and the cursor does not move.
QModelIndex GridTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action == MoveNext || action == MovePrevious) {
        const QModelIndex before = currentIndex();
        step(action == MoveNext ? Step::Next : Step::Previous);
        const QModelIndex after = currentIndex();
        setCurrentIndex(before);
        return after; // never out of the grid
    }
    return QTableView::moveCursor(action, modifiers);
}

void GridTableView::keyPressEvent(QKeyEvent *e)
{
    // While an editor is open, every key goes to the base class and so to the editor and its
    // delegate.
    if (state() == EditingState) {
        QTableView::keyPressEvent(e);
        return;
    }
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
    case Qt::Key_Escape:
        // A row left in edit gets its stored values back; with nothing to give back, Esc is
        // the window's (a dialog closes).
        if (auto *m = qobject_cast<CopyModel *>(model()); m && m->copy()->isEditing()) {
            m->revert();
            return;
        }
        // Ignoring the event passes Esc on to the parent widget.
        e->ignore();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        step(e->modifiers() & Qt::ShiftModifier ? Step::Up : Step::Down);
        return;
    case Qt::Key_Delete:
        // Only Ctrl+Delete asks to delete the record; a plain Delete empties the selected cells.
        if (ctrl) {
            emit deleteRecordRequested();
            return;
        }
        clearSelectedCells();
        return;
    case Qt::Key_Backspace:
        clearSelectedCells();
        return;
    default:
        break;
    }
    if (e->matches(QKeySequence::Undo)) {
        // The actions are held as QPointer, so an action that has been deleted is skipped instead
        // of triggered.
        if (m_undo)
            m_undo->trigger();
        return;
    }
    if ((ctrl && e->key() == Qt::Key_Y) || (ctrl && (e->modifiers() & Qt::ShiftModifier) && e->key() == Qt::Key_Z)) {
        if (m_redo)
            m_redo->trigger();
        return;
    }
    if (e->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (e->matches(QKeySequence::Paste)) {
        pasteClipboard();
        return;
    }
    QTableView::keyPressEvent(e);
}

void GridTableView::copySelection()
{
    // Nothing is copied under a model that is not a CopyModel.
    if (auto *m = qobject_cast<CopyModel *>(model()))
        QGuiApplication::clipboard()->setText(m->blockText(selectionModel()->selectedIndexes()));
}

void GridTableView::pasteClipboard()
{
    auto *m = qobject_cast<CopyModel *>(model());
    if (!m || !currentIndex().isValid())
        return;
    QString text = QGuiApplication::clipboard()->text();
    // Dropping CR lets Windows line ends split like plain LF. A trailing newline leaves an empty
    // last line, which is removed: "1\t2\r\n3\t4\r\n" becomes [["1","2"],["3","4"]].
    text.remove(QLatin1Char('\r'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QList<QStringList> block;
    for (const QString &line : lines)
        block << line.split(QLatin1Char('\t'));
    // An empty clipboard splits into one empty line, which the step above removes, so nothing is
    // written.
    if (block.isEmpty())
        return;
    QString error;
    // The block is anchored at the current cell; a refusal shows the model's message.
    if (!m->writeBlock(currentIndex(), block, &error))
        Dlg::error(error);
}

void GridTableView::clearSelectedCells()
{
    auto *m = qobject_cast<CopyModel *>(model());
    QString error;
    // Without a CopyModel nothing is cleared and no error is shown.
    if (m && !m->clearCells(selectionModel()->selectedIndexes(), &error))
        Dlg::error(error);
}

// The cells of a rectangle of a view over a grouped model, by the rows and the columns under
// its corners. A group row spans all columns, yet a rectangle across it keeps its own columns
// (a plain table would grow it to whole rows); a rectangle within one group row selects that
// row.
static void selectRectangle(QTableView *view, const GroupedModel *model, const QRect &rect,
                            QItemSelectionModel::SelectionFlags command)
{
    QItemSelectionModel *selection = view->selectionModel();
    if (!selection || !model)
        return;
    const QRect r = rect.normalized();
    // rowAt and columnAt give -1 outside the cells, so a corner outside them leaves the selection
    // unchanged.
    const int top = view->rowAt(r.top()), bottom = view->rowAt(r.bottom());
    const int a = view->columnAt(r.left()), b = view->columnAt(r.right());
    if (top < 0 || bottom < 0 || a < 0 || b < 0)
        return;
    if (top == bottom && model->groupLevel(top) != 0) {
        // Column 0 is the cell that carries the group row's span.
        selection->select(model->index(top, 0), command);
        return;
    }
    // columnAt returns logical columns, which need not follow screen order, hence qMin and qMax.
    selection->select(QItemSelection(model->index(top, qMin(a, b)), model->index(bottom, qMax(a, b))), command);
}

namespace {
// The frozen columns of a grouped grid: a view of the same model and selection.
class FrozenColumnsView : public QTableView {
public:
    // Keeps the grouped model so that drags in the frozen part follow the same rectangle rule as
    // the main grid.
    FrozenColumnsView(const GroupedModel *model, QWidget *parent) : QTableView(parent), m_model(model) {}

protected:
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override
    {
        selectRectangle(this, m_model, rect, command);
    }

private:
    const GroupedModel *m_model;
};
} // namespace

void GridTableView::setHistoryActions(QAction *undo, QAction *redo)
{
    m_undo = undo;
    m_redo = redo;
}

// Builds a new menu each time, so enabled states reflect the selection, current cell and clipboard
// at that moment.
QMenu *GridTableView::editMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("gridEditMenu"));
    menu->setToolTipsVisible(true);
    // The tab puts the shortcut text in the menu's right column. Connecting with this as context
    // drops the connection if the grid is destroyed first.
    auto add = [this, menu](const char *name, const QString &text, const QString &keys, bool enabled,
                            const std::function<void()> &f) {
        QAction *a = menu->addAction(text + QLatin1Char('\t') + keys);
        a->setObjectName(QString::fromLatin1(name));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, f);
        return a;
    };
    for (const auto &[action, name, text, keys] :
         {std::tuple{m_undo, "editUndo", QStringLiteral("Отменить"), QStringLiteral("Ctrl+Z")},
          std::tuple{m_redo, "editRedo", QStringLiteral("Повторить"), QStringLiteral("Ctrl+Y")}}) {
        if (!action)
            continue;
        // The menu item holds a guarded pointer, so an action deleted while the menu is open is
        // not triggered.
        QPointer<QAction> window = action;
        add(name, text, keys, action->isEnabled(), [window] {
            if (window)
                window->trigger();
        })->setToolTip(action->toolTip());
    }
    // The separator appears only when at least one history item was added.
    if (m_undo || m_redo)
        menu->addSeparator();
    auto *m = qobject_cast<CopyModel *>(model());
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    bool clearable = false;
    // Clearing is offered when any selected cell maps to a source row and is editable.
    for (const QModelIndex &i : selected)
        if (m && m->sourceRow(i) >= 0 && (i.flags() & Qt::ItemIsEditable)) {
            clearable = true;
            break;
        }
    const QModelIndex current = currentIndex();
    // Pasting needs an editable current cell and some clipboard text.
    const bool pastable = m && current.isValid() && (current.flags() & Qt::ItemIsEditable)
                          && !QGuiApplication::clipboard()->text().isEmpty();
    add("editCopy", QStringLiteral("Копировать"), QStringLiteral("Ctrl+C"), m && !selected.isEmpty(), [this] { copySelection(); });
    add("editPaste", QStringLiteral("Вставить"), QStringLiteral("Ctrl+V"), pastable, [this] { pasteClipboard(); });
    add("editClear", QStringLiteral("Очистить ячейки"), QStringLiteral("Delete"), clearable, [this] { clearSelectedCells(); });
    return menu;
}

void GridTableView::contextMenuEvent(QContextMenuEvent *e)
{
    if (!qobject_cast<CopyModel *>(model())) {
        QTableView::contextMenuEvent(e);
        return;
    }
    QMenu *menu = editMenu(this);
    // popup does not block, so the menu deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPoint at = e->globalPos();
    // A menu opened from the keyboard appears under the current cell's bottom-left corner instead
    // of at the pointer.
    if (e->reason() != QContextMenuEvent::Mouse && currentIndex().isValid()) // the menu key
        at = viewport()->mapToGlobal(visualRect(currentIndex()).bottomLeft());
    menu->popup(at);
    e->accept();
}

// A step is shown only when its first row belongs to this grid's working copy.
bool GridTableView::selectStep(const EditStep &step)
{
    auto *m = qobject_cast<CopyModel *>(model());
    if (!m || step.rows.isEmpty() || step.rows.first().copy != m->copy())
        return false;
    // The cells' groups are opened first: opening one moves the rows below it. A very large
    // step shows its first cells only: selecting each of its cells would take long.
    const int shown = 2000;
    // For more than 8 rows, one key-to-row table is built instead of a rowOfKey lookup per row. An
    // empty table falls back to rowOfKey.
    const QHash<qint64, int> byKey = step.rows.size() > 8 ? rowsByKey(m->copy()) : QHash<qint64, int>();
    QList<std::pair<int, int>> cells; // copy row, column
    for (const EditedRow &r : step.rows) {
        const int row = byKey.isEmpty() ? m->copy()->rowOfKey(r.key) : byKey.value(r.key.toLongLong(), -1);
        for (const QString &f : r.cells)
            if (const int c = m->columnOf(f); row >= 0 && c >= 0 && m->cellIndex(row, c).isValid())
                cells.append({row, c});
        // The limit is checked after each whole row, so the list can pass 2000 by one row's cells.
        if (cells.size() >= shown)
            break;
    }
    if (cells.isEmpty())
        return false;
    const QModelIndex first = m->cellIndex(cells.first().first, cells.first().second);
    setCurrentIndex(first);
    QItemSelection selection;
    for (const auto &[row, column] : cells) {
        const QModelIndex i = m->cellIndex(row, column);
        selection.select(i, i);
    }
    // ClearAndSelect replaces whatever was selected before.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    scrollTo(first);
    setFocus();
    return true;
}

GroupedGridView::GroupedGridView(QWidget *parent) : GridTableView(parent)
{
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row gets a fixed height of the font height plus 8 px.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    setWordWrap(false);
}

void GroupedGridView::setGroupedModel(GroupedModel *model)
{
    m_model = model;
    setModel(model);
    // After a reset all spans are dropped and rebuilt; an empty model gives spanRows(0, -1), which
    // does nothing.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        clearSpans();
        spanRows(0, m_model->rowCount() - 1);
    });
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { spanRows(first, last); });
    spanRows(0, model->rowCount() - 1);
}

// Spans only group rows (groupLevel != 0) that do not already span all columns, and mirrors each
// new span onto the frozen view.
void GroupedGridView::spanRows(int first, int last)
{
    const int columns = m_model->columnCount();
    for (int r = first; r <= last; ++r)
        if (m_model->groupLevel(r) != 0 && columnSpan(r, 0) != columns) {
            setSpan(r, 0, 1, columns);
            if (m_frozen)
                m_frozen->setSpan(r, 0, 1, columns);
        }
}

void GroupedGridView::freezeColumns(int count)
{
    m_frozenCount = count;
    // The overlay is a child of this grid.
    m_frozen = new FrozenColumnsView(m_model, this);
    m_frozen->setObjectName(objectName() + QStringLiteral("Frozen"));
    m_frozen->setModel(model());
    // A shared selection model makes selections and the current cell common to both views.
    m_frozen->setSelectionModel(selectionModel());
    m_frozen->setItemDelegate(itemDelegate());
    // No focus, so keys always reach the main grid.
    m_frozen->setFocusPolicy(Qt::NoFocus);
    m_frozen->verticalHeader()->setVisible(false);
    m_frozen->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    auto *frozenHeader = new MultiHeaderView(m_frozen);
    // Matching the main header's depth keeps the title rows of both parts the same height.
    if (auto *mine = qobject_cast<MultiHeaderView *>(horizontalHeader()))
        frozenHeader->setMinimumDepth(mine->depth());
    m_frozen->setHorizontalHeader(frozenHeader);
    m_frozen->horizontalHeader()->setModel(model());
    m_frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_frozen->setSelectionBehavior(selectionBehavior());
    // Cells are never edited in the overlay.
    m_frozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_frozen->setWordWrap(false);
    m_frozen->setStyleSheet(QStringLiteral("QTableView { border: none; border-right: 2px solid #9fb6d0; }"));
    // Only the first count columns stay visible; widths are copied from the main grid.
    for (int c = 0; c < model()->columnCount(); ++c) {
        m_frozen->setColumnHidden(c, c >= count);
        m_frozen->setColumnWidth(c, columnWidth(c));
    }
    // A reset rebuilds the overlay's spans; rows inserted later are spanned by spanRows.
    auto respan = [this] {
        m_frozen->clearSpans();
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (m_model->groupLevel(r) != 0)
                m_frozen->setSpan(r, 0, 1, m_model->columnCount());
    };
    connect(m_model, &QAbstractItemModel::modelReset, m_frozen, respan);
    respan();
    // A resized frozen column is copied to the overlay, which is then resized to fit.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int c, int, int size) {
        if (c < m_frozenCount) {
            m_frozen->setColumnWidth(c, size);
            placeFrozen();
        }
    });
    // Two-way link; setValue with an unchanged value emits nothing, so the two bars do not loop.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, m_frozen->verticalScrollBar(), &QScrollBar::setValue);
    connect(m_frozen->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
    // The frozen cells answer clicks as the grid's own do (the pages watch the viewport).
    m_frozen->viewport()->installEventFilter(this);
    // Keeps the main viewport below the overlay, so the frozen cells are drawn on top.
    viewport()->stackUnder(m_frozen);
    placeFrozen();
    m_frozen->show();
}

// The overlay is as wide as the frozen columns (e.g. 100 + 60 = 160 px). It starts after the
// vertical header and frame and covers the title plus the viewport. Its title height follows the
// main grid's, so rows line up.
void GroupedGridView::placeFrozen()
{
    if (!m_frozen)
        return;
    int width = 0;
    for (int c = 0; c < m_frozenCount; ++c)
        width += columnWidth(c);
    m_frozen->setGeometry(verticalHeader()->width() + frameWidth(), frameWidth(), width,
                          viewport()->height() + horizontalHeader()->height());
    m_frozen->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
}

void GroupedGridView::resizeEvent(QResizeEvent *e)
{
    GridTableView::resizeEvent(e);
    // The overlay is placed again whenever the grid's size or its header geometry changes.
    placeFrozen();
}

void GroupedGridView::updateGeometries()
{
    GridTableView::updateGeometries();
    placeFrozen();
}

void GroupedGridView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // A cell under the frozen columns is scrolled out from under them.
    if (index.isValid() && m_frozen && index.column() >= m_frozenCount) {
        int frozenWidth = 0;
        for (int c = 0; c < m_frozenCount; ++c)
            frozenWidth += columnWidth(c);
        const QRect r = visualRect(index);
        if (r.left() < frozenWidth)
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + r.left() - frozenWidth);
    }
    GridTableView::scrollTo(index, hint);
}

void GroupedGridView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    selectRectangle(this, m_model, rect, command);
}

QModelIndex GroupedGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    const QModelIndex target = GridTableView::moveCursor(action, modifiers);
    // Shift and an arrow extend the selection: the cursor steps over the group rows in the
    // direction of the move and stays in its column, so that the selection keeps its columns.
    if (!(modifiers & Qt::ShiftModifier) || !m_model || !target.isValid() || !current.isValid()
        || target.row() == current.row() || m_model->groupLevel(target.row()) == 0)
        return target;
    // From a data row the selection keeps its column; from a group row it takes the target's
    // column.
    const int column = m_model->groupLevel(current.row()) == 0 ? current.column() : target.column();
    const int dir = target.row() > current.row() ? 1 : -1;
    // Scans from the target in the move's direction for the first visible data row.
    for (int r = target.row(); r >= 0 && r < m_model->rowCount(); r += dir)
        if (m_model->groupLevel(r) == 0 && !isRowHidden(r))
            return m_model->index(r, column);
    return current; // no data row that way: the selection stays as it is
}

// Coordinates are taken in the given view, so presses on the overlay and on the main grid both
// work. Only a left press on a group row counts.
bool GroupedGridView::toggleGroup(QAbstractItemView *view, QMouseEvent *e, bool anywhere)
{
    const QModelIndex i = view->indexAt(e->position().toPoint());
    if (!i.isValid() || m_model->groupLevel(i.row()) == 0 || e->button() != Qt::LeftButton)
        return false;
    // Unless anywhere is set, the press must fall within the width of "▾ " plus 6 px from the
    // cell's left edge.
    if (!anywhere && e->position().x() - view->visualRect(i).left() >= fontMetrics().horizontalAdvance(QStringLiteral("▾ ")) + 6)
        return false;
    m_model->setGroupOpen(i.row(), !m_model->isGroupOpen(i.row()));
    // The toggled group row becomes current at its spanning cell.
    setCurrentIndex(m_model->index(i.row(), 0));
    return true;
}

void GroupedGridView::mousePressEvent(QMouseEvent *e)
{
    if (!toggleGroup(this, e, false))
        GridTableView::mousePressEvent(e);
}

void GroupedGridView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (!toggleGroup(this, e, true))
        GridTableView::mouseDoubleClickEvent(e);
}

// Routes events from the overlay's viewport through the grid. A context menu opens the grid's edit
// menu; a press first tries to toggle a group, otherwise the grid takes focus and the press goes
// on to the overlay's normal handling.
bool GroupedGridView::eventFilter(QObject *o, QEvent *e)
{
    if (m_frozen && o == m_frozen->viewport()) {
        if (e->type() == QEvent::ContextMenu) { // the frozen cells have the grid's menu
            setFocus();
            contextMenuEvent(static_cast<QContextMenuEvent *>(e));
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
            if (toggleGroup(m_frozen, static_cast<QMouseEvent *>(e), e->type() == QEvent::MouseButtonDblClick))
                return true;
            setFocus(); // the keys go to the grid, whichever part was clicked
        }
    }
    return GridTableView::eventFilter(o, e);
}

QTableView *footerView(QTableView *grid, FooterModel *model, const char *objectName)
{
    // Created without a parent, so the caller takes ownership by placing it.
    auto *footer = new QTableView;
    footer->setObjectName(QString::fromLatin1(objectName));
    footer->setModel(model);
    footer->horizontalHeader()->setVisible(false);
    footer->verticalHeader()->setVisible(false);
    footer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    footer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    footer->setHorizontalScrollMode(grid->horizontalScrollMode());
    footer->setFocusPolicy(Qt::NoFocus);
    footer->setSelectionMode(QAbstractItemView::NoSelection);
    footer->setStyleSheet(QStringLiteral("QTableView { background: rgb(217,232,249); font-weight: bold; }"));
    // One default row high plus 4 px.
    footer->setFixedHeight(footer->verticalHeader()->defaultSectionSize() + 4);
    for (int i = 0; i < model->columnCount(); ++i)
        footer->setColumnWidth(i, grid->columnWidth(i));
    // Each grid column resize is copied to the footer; horizontal scroll follows the grid one way
    // only.
    QObject::connect(grid->horizontalHeader(), &QHeaderView::sectionResized, footer,
                     [footer](int i, int, int size) { footer->setColumnWidth(i, size); });
    QObject::connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, footer->horizontalScrollBar(),
                     &QScrollBar::setValue);
    // A sum is never cut: its column widens to show it whole (the footer is bold).
    auto fit = [grid, footer, model] {
        QFont bold = footer->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        for (int i = 0; i < model->columnCount(); ++i) {
            if (grid->isColumnHidden(i))
                continue;
            // Measures row 0 in bold plus 14 px and only ever widens the grid's column. Widening
            // fires sectionResized, which also widens the footer: 90 px of text gives 104, so a
            // 100 px column grows to 104.
            const int needed = metrics.horizontalAdvance(model->index(0, i).data().toString()) + 14;
            if (needed > grid->columnWidth(i))
                grid->setColumnWidth(i, needed);
        }
    };
    QObject::connect(model, &QAbstractItemModel::dataChanged, footer, fit);
    QObject::connect(model, &QAbstractItemModel::modelReset, footer, fit);
    fit();
    return footer;
}

// Installs the multi-level title header and the pick-list delegate, and sizes rows to their text.
void setupGrid(QTableView *view, QAbstractItemModel *model)
{
    view->setModel(model);
    view->setHorizontalHeader(new MultiHeaderView(view));
    view->horizontalHeader()->setModel(model);
    view->setItemDelegate(new PickListDelegate(view));
    view->setWordWrap(true);
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Editing starts on a double click, on the platform edit key, or on any typed key.
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                          | QAbstractItemView::AnyKeyPressed);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection); // blocks to copy, paste over and empty
    view->setAlternatingRowColors(false);
    if (auto *tm = qobject_cast<TableModel *>(model)) {
        for (int i = 0; i < tm->columnCount(); ++i) {
            const ColumnDef &c = tm->columns()[i];
            view->setColumnHidden(i, !c.visible);
            const bool text = c.field.startsWith(QLatin1String("M_NAME")) || c.field.endsWith(QLatin1String("_NAME"));
            const bool narrow = c.field == QLatin1String("ROW") || c.field == QLatin1String("ROW_NUMBER");
            const bool code = c.field == QLatin1String("M_CODE") || c.field == QLatin1String("CODE");
            // An explicit width wins. Otherwise the width is chosen by field name in this order:
            // names 320, row numbers 80, codes 115, then 260 with a pick list and 140 without.
            // "CLIENT_NAME" with width 0 gets 320.
            view->setColumnWidth(i, c.width > 0 ? c.width
                                    : text      ? 320
                                    : narrow    ? 80
                                    : code      ? 115
                                    : c.pickList.isEmpty() ? 140 : 260);
        }
    }
}

// Shows one read-only column of the copy and links its selection with the copy's current row both
// ways. An out-of-range current row clears the selection.
void bindList(QListView *view, WorkingCopy *copy, const QString &field)
{
    ColumnDef c;
    c.field = field;
    c.readOnly = true;
    auto *model = new TableModel(copy, {c}, view);
    view->setModel(model);
    auto sync = [view, model, copy] {
        const int r = copy->currentRow();
        if (r >= 0 && r < model->rowCount())
            view->selectionModel()->setCurrentIndex(model->index(r, 0), QItemSelectionModel::ClearAndSelect);
        else
            view->selectionModel()->clearSelection();
    };
    QObject::connect(copy, &WorkingCopy::currentChanged, view, sync);
    QObject::connect(copy, &WorkingCopy::modelReset, view, sync);
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, view,
                     [copy](const QModelIndex &i) {
                         // Moving may write a row being edited: an error is shown, not thrown
                         // through the view.
                         Dlg::guard([&] {
                             // A closed copy is not moved.
                             if (i.isValid() && copy->isOpen())
                                 copy->setCurrentRow(i.row());
                         });
                     });
    sync();
}

// Finds the first row whose rowField value, read as an integer, equals row. An empty or unknown
// field falls back to rowField's column. False when rowField is not a column.
bool selectFormCell(QTableView *view, TableModel *model, const QString &rowField, int row, const QString &field)
{
    const int rowColumn = model->columnOf(rowField);
    int column = field.isEmpty() ? -1 : model->columnOf(field);
    if (rowColumn < 0)
        return false;
    if (column < 0)
        column = rowColumn;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->data(model->index(r, rowColumn)).toInt() == row) {
            const QModelIndex at = model->index(r, column);
            view->setCurrentIndex(at);
            view->scrollTo(at);
            view->setFocus();
            return true;
        }
    return false;
}

} // namespace kal
