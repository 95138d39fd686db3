/*
 * Shows the urgent-form table in a grid, bound through a TableModel to the data module's express
 * working copy, and adds ribbon commands that clear it or fill it from other data. Edits go into
 * the shared edit history with a description naming the row and the column, and the grid uses the
 * workspace's undo and redo actions. Clearing and filling both rewrite the year's rows in the
 * database and reopen the copy, and both clear the history because earlier steps refer to rows
 * that were replaced.
 */
#include "expresspage.h"
#include "core/sectiontables.h"
#include "core/express.h"
#include "grid/gridviews.h"
#include "grid/tablemodel.h"
#include "sectioncolumns.h"
#include "shell/dialogs.h"
#include "shell/ribbon.h"
#include "store/tdm.h"
#include <QMenu>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kal {

ExpressPage::ExpressPage(Workspace *ws) : Page(ws, QStringLiteral("pageExpress"))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    DBGridEh2 = new GridTableView;
    DBGridEh2->setObjectName(QStringLiteral("DBGridEh2"));
    WorkingCopy *copy = ws->dm()->MemTableEh2tp_Express;
    expressModel = new TableModel(copy, expressColumns(), this);
    // The column list is captured by value, so the description does not depend on the page. It
    // uses the ROW value and the text after the last '|' of the column title, trimmed: a title
    // "A|B" gives "B".
    expressModel->setHistory(ws->dm()->history(), [copy, cols = expressColumns()](int row, int column) {
        return QStringLiteral("срочная форма, строка %1, графа %2")
            .arg(copy->value(row, "ROW").toString(), cols[column].title.section(QLatin1Char('|'), -1).trimmed());
    });
    // A refused edit goes to the workspace's failure handling, while refused text only sets the
    // status bar message.
    connect(expressModel, &TableModel::editFailed, this, [this](const QString &m) { m_ws->editFailed(m); });
    connect(expressModel, &TableModel::textRefused, this, [this](const QString &m) { m_ws->setStatusMessage(m); });
    setupGrid(DBGridEh2, expressModel);
    // DBGridEh2 is declared as a QTableView; the cast relies on its having been created as a
    // GridTableView in this constructor.
    static_cast<GridTableView *>(DBGridEh2)->setHistoryActions(ws->undoAction(), ws->redoAction());
    v->addWidget(DBGridEh2);
}

QList<RibbonGroup> ExpressPage::ribbonGroups()
{
    using SP = QStyle;
    // "Заполнить форму..." opens its menu; each item is a command of its own.
    QToolButton *fill = RibbonBuilder::makeButton("sB_CompleteExpress", QStringLiteral("Заполнить\r\nформу..."),
                                                  QStringLiteral("Заполнить форму..."), SP::SP_FileDialogContentsView);
    auto *menu = new QMenu(fill);
    menu->setObjectName(QStringLiteral("sB_CompleteExpressMenu"));
    // Each menu item is paired with a member-function pointer, so the three items share one
    // wrapper below.
    const std::pair<QString, void (ExpressPage::*)()> items[] = {
        {QStringLiteral("Заполнить по квартальным отчетам"), &ExpressPage::actCompleteExpress_quartersClick},
        {QStringLiteral("Заполнить по объектам"), &ExpressPage::actCompleteExpress_objectsClick},
        {QStringLiteral("Заполнить по 5 разделу формы 2-ТП (воздух)"), &ExpressPage::actCompleteExpress_section5Click}};
    for (const auto &[text, handler] : items)
        menu->addAction(text, this, [this, handler = handler] {
            RibbonBuilder::run([this, handler] {
                if (m_ws->commitEdits() && m_ws->needYear())
                    (this->*handler)();
            });
        });
    fill->setMenu(menu);
    // InstantPopup makes a click on the button open the menu; the button has no command of its
    // own.
    fill->setPopupMode(QToolButton::InstantPopup);
    return {
        {QStringLiteral("Таблица"),
         {fill, Command{"sB_clearExpressTable", QStringLiteral("Очистить\r\nтаблицу"), QStringLiteral("Очистить таблицу"),
                        SP::SP_DialogResetButton, [this] { sB_clearExpressTableClick(); }, Need::Year}}},
    };
}

// Claims an undo or redo step only when its first row belongs to the express copy, so other pages
// can claim theirs. It then switches the ribbon tab and selects the step's cells in the grid.
bool ExpressPage::showEdit(const EditStep &step)
{
    if (step.rows.isEmpty() || step.rows.first().copy != expressModel->copy())
        return false;
    m_ws->selectRibbonTab(6);
    static_cast<GridTableView *>(DBGridEh2)->selectStep(step);
    return true;
}

void ExpressPage::sB_clearExpressTableClick()
{
    if (!Dlg::askOkCancel(QStringLiteral("Очистить данные выбранного раздела?")))
        return;
    // A reseed under the year's lock clears the history, deletes the year's rows and inserts rows
    // 101 and 103 with zero emissions.
    openExpressTable(*m_ws->dm(), true);
}

void ExpressPage::showCell(int row, const QString &field)
{
    selectFormCell(DBGridEh2, expressModel, QStringLiteral("ROW"), row, field);
}

void ExpressPage::fill(ExpressFill mode)
{
    // Figures in the table, typed or filled before, are not replaced without a word.
    if (expressTableHoldsFigures(m_ws->dm()->ConnectionData(), m_ws->state().idYear)
        && !Dlg::askOkCancel(QStringLiteral("Новые данные заменят уже имеющиеся в таблице срочной формы. Продолжить?")))
        return;
    fillExpressTable(m_ws->dm()->ConnectionData(), m_ws->state().idYear, mode);
    // The fill wrote the rows outside the working copy, so steps still in the history would point
    // at values that no longer stand.
    m_ws->dm()->history()->clear();
    // Without reseed, the copy is only reopened; fixed rows are seeded again only if the fill left
    // fewer than two rows.
    openExpressTable(*m_ws->dm(), false);
}

void ExpressPage::actCompleteExpress_quartersClick() { fill(ExpressFill::Quarters); }
void ExpressPage::actCompleteExpress_objectsClick() { fill(ExpressFill::Objects); }
void ExpressPage::actCompleteExpress_section5Click() { fill(ExpressFill::Section1); }

} // namespace kal
