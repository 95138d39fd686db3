#include "expresspage.h"
#include "core/sectiontables.h"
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
    expressModel = new TableModel(ws->dm()->MemTableEh2tp_Express, expressColumns(), this);
    connect(expressModel, &TableModel::editFailed, this, [](const QString &m) { Dlg::error(m); });
    connect(expressModel, &TableModel::textRefused, this, [this](const QString &m) { m_ws->setStatusMessage(m); });
    setupGrid(DBGridEh2, expressModel);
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
    const QStringList items = {QStringLiteral("Заполнить по квартальным отчетам"), QStringLiteral("Заполнить по объектам"),
                               QStringLiteral("Заполнить по 5 разделу формы 2-ТП (воздух)")};
    for (int i = 0; i < items.size(); ++i)
        menu->addAction(items[i], this, [this, i] {
            RibbonBuilder::run([this, i] {
                if (m_ws->commitEdits() && m_ws->needYear())
                    expressFillClick(i);
            });
        });
    fill->setMenu(menu);
    fill->setPopupMode(QToolButton::InstantPopup);
    return {
        {QStringLiteral("Таблица"),
         {fill, Command{"sB_clearExpressTable", QStringLiteral("Очистить\r\nтаблицу"), QStringLiteral("Очистить таблицу"),
                        SP::SP_DialogResetButton, [this] { sB_clearExpressTableClick(); }, Need::Year}}},
        {QStringLiteral("Экспорт"),
         {Command{"sRB_exportToExcelExpress", QStringLiteral("Сформировать\r\nотчет в Excel"),
                  QStringLiteral("Сохранить отчет..."), SP::SP_DialogSaveButton, {}},
          Command{"sB_OpenExcelDirExpress", QStringLiteral("Отрыть папку\r\nс отчетом"),
                  QStringLiteral("Открыть папку, содержащую отчеты"), SP::SP_DirOpenIcon,
                  [] { Dlg::refuse(QStringLiteral("Эта команда будет доступна в следующей версии программы.")); },
                  Need::OrganisationAndYear}}},
    };
}

void ExpressPage::sB_clearExpressTableClick()
{
    if (!Dlg::askOkCancel(QStringLiteral("Очистить данные выбранного раздела?")))
        return;
    openExpressTable(*m_ws->dm(), true);
}

void ExpressPage::expressFillClick(int)
{
    Dlg::refuse(QStringLiteral("Эта команда будет доступна в следующей версии программы."));
}

} // namespace kal
