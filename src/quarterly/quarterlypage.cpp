#include "quarterlypage.h"
#include "shell/dialogs.h"
#include "shell/ribbon.h"
#include <QButtonGroup>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace kal {

// Commands whose work is not part of this version say so instead of doing nothing.
static void notYetAvailable()
{
    Dlg::refuse(QStringLiteral("Эта команда будет доступна в следующей версии программы."));
}

QuarterlyPage::QuarterlyPage(Workspace *ws) : Page(ws, QStringLiteral("pageQuarterly"))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    DBGridEhMatters_Q = new QTreeView;
    DBGridEhMatters_Q->setObjectName(QStringLiteral("DBGridEhMatters_Q"));
    v->addWidget(DBGridEhMatters_Q);
    m_quarterGroup = new QButtonGroup(this);
    connect(m_quarterGroup, &QButtonGroup::idClicked, this, [this](int id) {
        RibbonBuilder::run([this, id] { sSB_Q1Click(id); });
    });
}

RibbonGroup QuarterlyPage::rollUpGroup(const char *name)
{
    return {QStringLiteral("Сводная таблица"),
            {Command{name, QStringLiteral("Рассчитать\r\nгодовые выбросы"),
                     QStringLiteral("Рассчитать годовые выбросы на основе квартальных значений"),
                     QStyle::SP_BrowserReload, [this] { sSB_MakeTable2TPClick(); }, Need::Year}}};
}

QList<RibbonGroup> QuarterlyPage::ribbonGroups()
{
    QList<QToolButton *> quarters;
    for (int q = 1; q <= 4; ++q)
        quarters << RibbonBuilder::makeButton(QStringLiteral("sSB_Q%1").arg(q).toLatin1().constData(),
                                              QString::number(q), QStringLiteral("Выбрать %1й квартал").arg(q), -1);
    RibbonGroup rollUp = rollUpGroup("sSB_MakeTable2TP");
    rollUp.items << Command{"sRB_ImportFromKalvora", QStringLiteral("Импорт"), QString(), -1, {}, Need::Nothing,
                            false, true};
    return {
        {QStringLiteral("Управление веществами"),
         {Command{"sSB_clearMatterQ", QStringLiteral("Очистить таблицу"),
                  QStringLiteral("Очистить таблицу веществ для текущего квартала"), QStyle::SP_DialogResetButton,
                  [this] { sSB_clearMatterQClick(); }, Need::Year}}},
        {QStringLiteral("Импорт"),
         {Command{"sRB_ImportFromXML", QStringLiteral("Импортировать из XML"),
                  QStringLiteral("Импортировать данные отчетности из папки с файлами формата *.xml"),
                  QStyle::SP_DialogOpenButton, {}},
          RibbonBuilder::toggleBox(QStringLiteral("Квартал"), quarters, m_quarterGroup)}},
        rollUp,
    };
}

void QuarterlyPage::sSB_clearMatterQClick() { notYetAvailable(); }

void QuarterlyPage::sSB_Q1Click(int quarter) { m_ws->state().quarter = quarter; }

void QuarterlyPage::sSB_MakeTable2TPClick() { notYetAvailable(); }

} // namespace kal
