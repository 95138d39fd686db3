/*
 * Builds and drives the page of the year's substances: a grid over the MemTableEhMatters working
 * copy, grouped by site and then source, with frozen code and name columns, a footer row of sums
 * and the ribbon commands of the inventory. Cell edits pass through the grouped model, which
 * records undo steps, while deletions, clearing and filling by norms drop that history instead.
 * Mouse presses on the grid's viewports are filtered here to open the substance and transfer
 * dialogs. The grid's current cell keeps the working copy's current row in step, and the substance
 * dialog is created once and kept.
 */
#include "matterspage.h"
#include "core/inventory.h"
#include "formmaterial.h"
#include "formobjectsnv.h"
#include "grid/gridviews.h"
#include "grid/multiheader.h"
#include "grid/tablemodel.h"
#include "matterscolumns.h"
#include "shell/dialogs.h"
#include "shell/ribbon.h"
#include "store/tdm.h"
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace kal {

// Shown instead of the substance dialog while hasSitesAndSources is false.
static const char *const NoSitesMessage =
    "Перед вводом веществ необходимо создать промплощадку и ИЗА с помощью менеджера объектов.";

MattersPage::MattersPage(Workspace *ws) : Page(ws, QStringLiteral("pageMatters"))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    TDM *dm = ws->dm();
    WorkingCopy *m = dm->MemTableEhMatters;
    const QList<ColumnDef> columns = mattersColumns(m);
    // Rows are grouped first by ID_OBJECTNV and then by POLLUTER, and the two group levels get
    // their own background colours below.
    mattersModel = new GroupedModel(m, QStringLiteral("ID_OBJECTNV"), QStringLiteral("POLLUTER"), columns, this);
    mattersModel->setRowKeyField(QStringLiteral("ID_POLLUTER"));
    mattersModel->groupColor[0] = QColor(221, 231, 244);
    mattersModel->groupColor[1] = QColor(240, 244, 251);
    // Only level 1 groups get a caption, the site name looked up from the group value; other
    // levels, a null value, a closed sites table or a name that comes back null give an empty
    // caption.
    mattersModel->groupLabel = [dm](int level, const QVariant &value, int) {
        if (level != 1 || value.isNull() || !dm->MemTableEhObjectsNV->isOpen())
            return QString();
        const QString name = dm->siteName(value);
        return name.isNull() ? QString() : QStringLiteral("Промплощадка: ") + name;
    };
    // Typed cells, pastes and Deletes can be undone: a step names its first cell.
    mattersModel->setHistory(dm->history(), [m, columns](int row, int column) {
        // For example, a cell under Выброс(факт)|в том числе|ПДВ is named as вещество <code>
        // (<source>), Выброс(факт) в том числе ПДВ.
        return QStringLiteral("вещество %1 (%2), %3")
            .arg(m->value(row, "CODE").toString(), m->value(row, "POLLUTER").toString(),
                 columns[column].title.split(QLatin1Char('|')).join(QLatin1Char(' ')));
    });
    // Failed edits go to the workspace's handler, and refused text goes only to the status line.
    connect(mattersModel, &GroupedModel::editFailed, this, [this](const QString &msg) { m_ws->editFailed(msg); });
    connect(mattersModel, &GroupedModel::textRefused, this, [this](const QString &msg) { m_ws->setStatusMessage(msg); });

    auto *grid = new GroupedGridView;
    DBGridEhMatters = grid;
    grid->setObjectName(QStringLiteral("DBGridEhMatters"));
    grid->setHorizontalHeader(new MultiHeaderView(grid));
    grid->setGroupedModel(mattersModel);
    grid->horizontalHeader()->setModel(mattersModel);
    // Column 2 is drawn as a button and columns 0 and 1 with an ellipsis; mattersEvent acts on
    // presses there.
    grid->setItemDelegate(new CellButtonDelegate({2}, {0, 1}, grid));
    grid->setSortingEnabled(false);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                          | QAbstractItemView::AnyKeyPressed);
    grid->setTextElideMode(Qt::ElideRight);
    grid->setHistoryActions(ws->undoAction(), ws->redoAction());
    // The viewport, the grid itself and, below, the frozen view's viewport all pass their events
    // to eventFilter.
    grid->viewport()->installEventFilter(this);
    grid->installEventFilter(this);
    // A column with a width gets it, column 0 with 64 more (70 + 64 = 134); columns without one
    // get 110.
    for (int i = 0; i < columns.size(); ++i)
        grid->setColumnWidth(i, columns[i].width > 0 ? columns[i].width + (i == 0 ? 64 : 0) : 110);
    // The code and the name stay in view while the figures scroll sideways.
    grid->freezeColumns(2);
    grid->frozenView()->viewport()->installEventFilter(this);
    v->addWidget(grid, 1);

    mattersFooterModel = new FooterModel(m, columns, this);
    mattersFooter = footerView(grid, mattersFooterModel, "DBGridEhMattersFooter");
    v->addWidget(mattersFooter);

    // Ctrl+Delete deletes the record, after its question (Delete empties cells).
    connect(grid, &GridTableView::deleteRecordRequested, this, [this] {
        RibbonBuilder::run([this] {
            WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
            const int row = selectedMatter();
            // Acts only on a selected substance row of an open copy, and only after the user
            // confirms; the undo history is then cleared.
            if (row >= 0 && m->isOpen() && Dlg::askOkCancel(QStringLiteral("Удалить запись?"), describeMatter(row))) {
                m->setCurrentRow(row);
                m->remove();
                m_ws->dm()->history()->clear();
            }
        });
    });
    connect(mattersModel, &QAbstractItemModel::modelReset, this, [this] { updateDeleteCommand(); });
    connect(mattersModel, &QAbstractItemModel::rowsInserted, this, [this] { updateDeleteCommand(); });
    // The grid drops a row before the working copy does: the count is read once the copy has.
    connect(m_ws->dm()->MemTableEhMatters, &WorkingCopy::rowRemoved, this, [this] { updateDeleteCommand(); });
    // Moving the current cell to a substance row makes that row current in the working copy; group
    // rows map to a negative row and are ignored.
    connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &i) {
        const int row = mattersModel->sourceRow(i);
        if (row >= 0)
            RibbonBuilder::run([&] { m_ws->dm()->MemTableEhMatters->setCurrentRow(row); });
    });
}

QList<RibbonGroup> MattersPage::ribbonGroups()
{
    using SP = QStyle;
    // Every command but sB_NormToFact carries Need::Year.
    return {
        {QStringLiteral("Управление объектами"),
         {Command{"sB_objectsNV", QStringLiteral("Объекты негативного\r\nвоздействия"),
                  QStringLiteral("Редактировать иерархию промплощадок и источников загрязнения атмосферы"),
                  SP::SP_DirIcon, [this] { sB_objectsNVClick(); }, Need::Year}}},
        {QStringLiteral("Управление веществами"),
         {Command{"sB_AddMaterial", QStringLiteral("Добавить\r\nвещество"),
                  QStringLiteral("Добавить вещество в таблицу веществ"), SP::SP_FileIcon,
                  [this] { sB_AddMaterialClick(); }, Need::Year},
          Command{"sB_DelMaterial", QStringLiteral("Удалить\r\nвещество"),
                  QStringLiteral("Удалить выбранное вещество из талблицы выществ"), SP::SP_TrashIcon,
                  [this] { sB_DelMaterialClick(); }, Need::Year},
          Command{"sB_NormToFact", QStringLiteral("Заполнить факт\r\nпо нормативам"),
                  QStringLiteral("Заполнить фактические выбросы вещест по установленным нормативам"),
                  SP::SP_ArrowRight, [this] { sB_NormToFactClick(); }},
          Command{"sB_ClearMaterial", QStringLiteral("Очистить\r\nтаблицу"), QStringLiteral("Очистить таблицу веществ"),
                  SP::SP_DialogResetButton, [this] { sB_ClearMaterialClick(); }, Need::Year}}},
    };
}

void MattersPage::ribbonBuilt() { updateDeleteCommand(); }

bool MattersPage::showEdit(const EditStep &step)
{
    // Only a step whose first row is in the substance copy is shown here; any other step returns
    // false and leaves the page unchanged.
    if (step.rows.isEmpty() || step.rows.first().copy != m_ws->dm()->MemTableEhMatters)
        return false;
    m_ws->selectRibbonTab(4);
    DBGridEhMatters->selectStep(step);
    return true;
}

void MattersPage::updateDeleteCommand()
{
    // Does nothing while the ribbon has no such button, and ribbonBuilt calls it again once the
    // button exists.
    if (QToolButton *b = m_ws->command(QStringLiteral("sB_DelMaterial"))) {
        WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
        b->setEnabled(m->isOpen() && m->rowCount() > 0);
    }
}

bool MattersPage::eventFilter(QObject *o, QEvent *e)
{
    // The grid itself is let through too, but mattersEvent acts only on the two viewports; a
    // handled event is consumed, and anything else goes on to Page.
    if (o == DBGridEhMatters || o == DBGridEhMatters->viewport()
        || (DBGridEhMatters->frozenView() && o == DBGridEhMatters->frozenView()->viewport())) {
        bool handled = false;
        RibbonBuilder::run([&] { handled = mattersEvent(o, e); });
        if (handled)
            return true;
    }
    return Page::eventFilter(o, e);
}

int MattersPage::selectedMatter() const
{
    const QModelIndex i = DBGridEhMatters->currentIndex();
    const int row = mattersModel->sourceRow(i);
    // The current cell must also be selected, so a cell that is current but deselected counts as
    // nothing selected.
    if (row < 0 || !DBGridEhMatters->selectionModel()->isSelected(i))
        return -1;
    return row;
}

bool MattersPage::mattersEvent(QObject *o, QEvent *e)
{
    QTableView *view = o == DBGridEhMatters->viewport() ? static_cast<QTableView *>(DBGridEhMatters)
                       : DBGridEhMatters->frozenView() && o == DBGridEhMatters->frozenView()->viewport()
                           ? DBGridEhMatters->frozenView()
                           : nullptr;
    if (!view)
        return false;
    // A left press anywhere in column 2, or on the ellipsis of a code or name cell, opens the
    // transfer or the change dialog; other presses fall through to the view.
    if (e->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(e);
        const QModelIndex i = view->indexAt(me->position().toPoint());
        const int row = mattersModel->sourceRow(i);
        if (row < 0 || me->button() != Qt::LeftButton)
            return false;
        const QRect cell = view->visualRect(i);
        if (i.column() == 2
            || ((i.column() == 0 || i.column() == 1)
                && CellButtonDelegate::ellipsisRect(cell).contains(me->position().toPoint()))) {
            // Pending cell edits are committed first; when that fails, the press is swallowed and
            // no dialog opens.
            if (!m_ws->commitEdits())
                return true;
            // The pressed cell becomes current, which through currentChanged also sets the working
            // copy's current row.
            DBGridEhMatters->setCurrentIndex(i);
            if (i.column() == 2)
                moveMatter();
            else
                changeMatter(false);
            return true;
        }
    } else if (e->type() == QEvent::MouseButtonDblClick) {
        auto *me = static_cast<QMouseEvent *>(e);
        const QModelIndex i = view->indexAt(me->position().toPoint());
        // A double click on the code or name of a substance row opens the change dialog, gated by
        // needYear.
        if (mattersModel->sourceRow(i) >= 0 && (i.column() == 0 || i.column() == 1)) {
            changeMatter(true);
            return true;
        }
    }
    return false;
}

QString MattersPage::describeMatter(int row) const
{
    WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
    return QStringLiteral("Код %1 «%2», источник «%3»")
        .arg(m->value(row, "CODE").toString(), m->value(row, "NAME").toString(), m->value(row, "POLLUTER").toString());
}

bool MattersPage::hasSitesAndSources() const
{
    TDM *dm = m_ws->dm();
    // Both the sites table and the all-sources set must be open and hold at least one row.
    return dm->MemTableEhObjectsNV->isOpen() && dm->MemTableEhObjectsNV->rowCount() > 0
           && dm->DataSetAllPolluters->isOpen() && dm->DataSetAllPolluters->rowCount() > 0;
}

void MattersPage::refreshMatters()
{
    // The current row is read before the refresh and selected again after it, in the column that
    // was current.
    const int row = m_ws->dm()->MemTableEhMatters->currentRow();
    mattersModel->refresh();
    selectMatter(row);
}

void MattersPage::selectMatter(int row)
{
    const QModelIndex current = DBGridEhMatters->currentIndex();
    // Keeps the current column, or column 0 when there is no current cell, and qMax clamps a
    // negative column to 0. A row the model does not show gives an invalid index and leaves the
    // current cell as it was.
    const QModelIndex i = mattersModel->indexForRow(row, current.isValid() ? qMax(0, current.column()) : 0);
    if (i.isValid())
        DBGridEhMatters->setCurrentIndex(i);
}

TFormMaterial *MattersPage::materialForm()
{
    // Created on first use with the workspace's owner as parent, and reused after that.
    if (!m_material)
        m_material = new TFormMaterial(m_ws, this, m_ws->owner());
    return m_material;
}

void MattersPage::sB_objectsNVClick()
{
    // The objects manager is built anew on each click and filled by FormShow before Dlg::exec runs
    // it.
    TFormObjectsNV editor(m_ws, this, m_ws->owner());
    editor.FormShow();
    Dlg::exec(&editor);
}

void MattersPage::sB_AddMaterialClick()
{
    if (!hasSitesAndSources()) {
        Dlg::error(QString::fromUtf8(NoSitesMessage));
        return;
    }
    TFormMaterial *f = materialForm();
    f->setChangeMode(false);
    f->FormShow();
    Dlg::exec(f);
}

void MattersPage::changeMatter(bool byDoubleClick)
{
    // Only a double click is gated by needYear; the ellipsis press comes here without that check.
    if (byDoubleClick && !m_ws->needYear())
        return;
    if (!hasSitesAndSources()) {
        Dlg::error(QString::fromUtf8(NoSitesMessage));
        return;
    }
    TFormMaterial *f = materialForm();
    f->setChangeMode(true);
    f->FormShow();
    Dlg::exec(f);
    // Change mode is turned off again once the dialog returns.
    f->setChangeMode(false);
}

void MattersPage::moveMatter()
{
    TFormTransferMatter dlg(m_ws, this, m_ws->owner());
    dlg.FormShow();
    Dlg::exec(&dlg);
}

void MattersPage::sB_DelMaterialClick()
{
    WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
    const int row = selectedMatter();
    if (!m->isOpen() || row < 0 || m->value(row, "_ID_MATTER").isNull())
        return; // a group row or nothing selected: no substance to delete
    if (!Dlg::askOkCancel(QStringLiteral("Удалить вещество?"), describeMatter(row)))
        return;
    m->setCurrentRow(row);
    m->remove();
    m_ws->dm()->history()->clear();
}

void MattersPage::sB_ClearMaterialClick()
{
    if (!Dlg::askOkCancel(QStringLiteral("Очистить таблицу веществ за текущий отчетный период?")))
        return;
    // Clears the year's substances in the database, then drops the history and reopens the copy so
    // the grid shows the result.
    clearMatters(m_ws->dm()->ConnectionData(), m_ws->state().idYear);
    m_ws->dm()->history()->clear();
    m_ws->dm()->MemTableEhMatters->reopen();
}

void MattersPage::sB_NormToFactClick()
{
    if (!Dlg::askOkCancel(QStringLiteral("Уже заполненые значения выбросов по факту будут заменены установленными "
                                         "нормативами. Продолжить?")))
        return;
    WorkingCopy *m = m_ws->dm()->MemTableEhMatters;
    // The key of the current substance is kept so the same record can be found again after the
    // reopen; with no current row it stays invalid and nothing is reselected.
    const QVariant key = m->isOpen() && m->currentRow() >= 0 ? m->fieldValue("_ID_MATTER") : QVariant();
    normToFact(m_ws->dm()->ConnectionData(), m_ws->state().idYear);
    m_ws->dm()->history()->clear();
    m_ws->setStatusMessage(QStringLiteral("Фактические выбросы заполнены по нормативам"));
    // A closed copy is not reopened, though the database change has already been made.
    if (!m->isOpen())
        return;
    m->reopen();
    if (key.isValid() && m->locate(QStringLiteral("_ID_MATTER"), key))
        selectMatter(m->currentRow());
}

} // namespace kal
