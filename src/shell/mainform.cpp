#include "mainform.h"
#include "dialogs.h"
#include "formabout.h"
#include "formgetreader.h"
#include "formsettings.h"
#include "organisations/formaddyear.h"
#include "organisations/formchooseorg.h"
#include "organisations/formorg.h"
#include "organisations/formyears.h"
#include "sections/core/sectioncolumns.h"
#include "sections/core/sectiontables.h"
#include "widgets.h"
#include "inventory/core/inventory.h"
#include "inventory/formmaterial.h"
#include "inventory/formobjectsnv.h"
#include <QKeyEvent>
#include <QScrollBar>
#include "store/dberror.h"
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include "multiheader.h"
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace kal {

static const char *const SectionTitles[5] = {
    "  Раздел 1: Выбросы загрязняющих веществ в атмосферу, их очистка и утилизация.",
    "  Раздел 2: Выброс в атмосферу специфических загрязняющих веществ.",
    "  Раздел 3: Источники загрязнения атмосферы.",
    "  Раздел 4: Выполнение мероприятий по уменьшению выбросов загрязняющих веществ в атмосферу.",
    "  Раздел 5: Выбросы загрязняющих веществ в атмосферный воздух от отдельных групп источников загрязнения.",
};

static QString twoLines(QString caption)
{
    return caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

TMF::TMF(TDM *dm, const QString &programFolder, QWidget *parent)
    : QMainWindow(parent), m_dm(dm), m_programFolder(programFolder)
{
    setObjectName(QStringLiteral("TMF"));
    m_trace.setFolder(programFolder);
    m_trace.separator();
    m_trace.write(QStringLiteral(">TMF::TMF"));
    m_state.programVersion = QStringLiteral("1.0.0.0");
    m_state.baseVersion = QStringLiteral("1.0.0.0");
    m_trace.setEnabled(false);
    m_state.idOrg = -1;
    m_state.idYear = -1;
    m_state.quarter = 1;
    m_state.nitricOxideRule = 1;
    m_dm->setState(&m_state);
    m_trace.write(QStringLiteral("<MF::TMF"));

    setWindowTitle(QStringLiteral("Kalvora. 2-ТП (воздух)"));
    buildRibbon();
    buildPages();

    sRB_exportToExcel->setEnabled(false);
    sRB_exportToExcelExpress->setEnabled(false);
    sRB_ImportFromKalvora->setEnabled(false);
    sRB_ImportFromXML->setEnabled(false);
    sB_UpdateProgram->setEnabled(false);
    menuUpdate->setEnabled(false);

    // Window creation: central page 0, ribbon tab 1, section page 0.
    sCentralArea->setCurrentIndex(0);
    sMenu->setCurrentIndex(1);
    sPageSections->setCurrentIndex(0);
    sBB_Edit->setEnabled(false);
    b_delYear->setEnabled(false);
    sB_changeYear->setEnabled(false);
    sB_addSMaterial->setEnabled(false);
    sB_delSMaterial->setEnabled(false);
    lockSections();

    resize(1100, 547 + 150);
    // Until an organisation is chosen the window stays out of sight (the hidden-window
    // marker); it is never shown before reveal(), which works without a compositor too.
    setWindowOpacity(0.0);
}

TMF::~TMF() = default;

void TMF::guarded(const std::function<void()> &f)
{
    safely(f)();
}

QToolButton *TMF::command(const char *name, const QString &caption, const QString &hint, int icon,
                          void (TMF::*handler)())
{
    auto *b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setText(twoLines(caption));
    b->setToolTip(hint);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setIconSize(QSize(28, 28));
    b->setMinimumWidth(74);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    if (icon >= 0)
        b->setIcon(style()->standardIcon(QStyle::StandardPixmap(icon)));
    if (handler)
        connect(b, &QToolButton::clicked, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    return b;
}

static QWidget *group(const QString &caption, const QList<QWidget *> &buttons)
{
    auto *g = new QFrame;
    g->setObjectName(QStringLiteral("ribbonGroup"));
    auto *v = new QVBoxLayout(g);
    v->setContentsMargins(6, 4, 6, 2);
    v->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    for (QWidget *b : buttons)
        row->addWidget(b);
    v->addLayout(row, 1);
    auto *l = new QLabel(caption);
    l->setObjectName(QStringLiteral("ribbonGroupCaption"));
    l->setAlignment(Qt::AlignHCenter);
    v->addWidget(l);
    return g;
}

// A framed box of small toggle buttons ("Квартал", "Раздел").
static QWidget *toggleBox(const QString &title, const QList<QToolButton *> &buttons, QButtonGroup *bg)
{
    auto *box = new QGroupBox(title);
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(6, 2, 6, 4);
    h->setSpacing(3);
    int id = 1;
    for (QToolButton *b : buttons) {
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setMinimumWidth(30);
        b->setMinimumHeight(30);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        bg->addButton(b, id++);
        h->addWidget(b);
    }
    bg->setExclusive(true);
    buttons.first()->setChecked(true);
    return box;
}

static QWidget *ribbonPage(const QList<QWidget *> &groups)
{
    auto *page = new QWidget;
    auto *h = new QHBoxLayout(page);
    h->setContentsMargins(4, 2, 4, 2);
    h->setSpacing(0);
    for (int i = 0; i < groups.size(); ++i) {
        if (i > 0) {
            auto *sep = new QFrame;
            sep->setFrameShape(QFrame::VLine);
            sep->setObjectName(QStringLiteral("ribbonSeparator"));
            h->addWidget(sep);
        }
        h->addWidget(groups[i]);
    }
    h->addStretch(1);
    return page;
}

void TMF::buildRibbon()
{
    using SP = QStyle;
    sMenu = new QTabBar;
    sMenu->setObjectName(QStringLiteral("sMenu"));
    sMenu->setDrawBase(false);
    sMenu->setExpanding(false);
    for (const QString &t : {QStringLiteral(" Kalvora 2-ТП (воздух)   "), QStringLiteral("Организация"),
                             QStringLiteral("Отчетный период"), QStringLiteral("Импорт из квартальных"),
                             QStringLiteral("Объекты/вещества"), QStringLiteral("Форма 2-ТП (воздух)"),
                             QStringLiteral("2-ТП-воздух (срочная)"), QStringLiteral("Сервис")})
        sMenu->addTab(t);

    mainMenu = new QMenu(this);
    mainMenu->setObjectName(QStringLiteral("mainMenu"));
    mainMenu->addAction(QStringLiteral("Настройки"), this, [this] { guarded([this] { sB_SettingsClick(); }); });
    menuUpdate = mainMenu->addAction(QStringLiteral("Обновление"));
    mainMenu->addAction(QStringLiteral("О программе"), this, [this] { guarded([this] { sB_AboutClick(); }); });
    mainMenu->addAction(QStringLiteral("Справка"), this, [this] { guarded([this] { sB_HelpClick(); }); });
    mainMenu->addSeparator();
    mainMenu->addAction(QStringLiteral("Выход"), this, [this] { close(); });

    // 1 Организация
    sRB_orgControl = command("sRB_orgControl", "Менеджер организаций", "Выбрать, добавить или удалить организацию",
                             SP::SP_DirHomeIcon, &TMF::sRB_orgControlClick);
    sBB_Edit = command("sBB_Edit", "Изменить", "Редактировать реквизиты организации", SP::SP_FileDialogDetailedView,
                       &TMF::sBB_EditClick);
    // 2 Отчетный период
    b_addYear = command("b_addYear", "Добавить\r\nгод", "Добавить период отчетности", SP::SP_FileDialogNewFolder,
                        &TMF::b_addYearClick);
    b_delYear = command("b_delYear", "Удалить\r\nгод", "Удалить период отчетности из списка", SP::SP_TrashIcon,
                        &TMF::b_delYearClick);
    sB_changeYear = command("sB_changeYear", "Установить год", "Установить год отчетности",
                            SP::SP_DialogApplyButton, &TMF::sB_changeYearClick);
    sBB_YearEdit = command("sBB_YearEdit", "Изменить", "Редактировать реквизиты организации за отчетный период",
                           SP::SP_FileDialogDetailedView, &TMF::sBB_YearEditClick);
    // 3 Импорт из квартальных
    sSB_clearMatterQ = command("sSB_clearMatterQ", "Очистить таблицу", "Очистить таблицу веществ для текущего квартала",
                               SP::SP_DialogResetButton, &TMF::sSB_clearMatterQClick);
    sRB_ImportFromXML = command("sRB_ImportFromXML", "Импортировать из XML",
                                "Импортировать данные отчетности из папки с файлами формата *.xml",
                                SP::SP_DialogOpenButton, nullptr);
    sSB_Q1 = command("sSB_Q1", "1", "Выбрать 1й квартал", -1, nullptr);
    sSB_Q2 = command("sSB_Q2", "2", "Выбрать 2й квартал", -1, nullptr);
    sSB_Q3 = command("sSB_Q3", "3", "Выбрать 3й квартал", -1, nullptr);
    sSB_Q4 = command("sSB_Q4", "4", "Выбрать 4й квартал", -1, nullptr);
    sSB_MakeTable2TP = command("sSB_MakeTable2TP", "Рассчитать\r\nгодовые выбросы",
                               "Рассчитать годовые выбросы на основе квартальных значений", SP::SP_BrowserReload,
                               &TMF::sSB_MakeTable2TPClick);
    sRB_ImportFromKalvora = command("sRB_ImportFromKalvora", "Импорт", QString(), -1, nullptr);
    sRB_ImportFromKalvora->setVisible(false);
    // 4 Объекты/вещества
    sB_objectsNV = command("sB_objectsNV", "Объекты негативного\r\nвоздействия",
                           "Редактировать иерархию промплощадок и источников загрязнения атмосферы",
                           SP::SP_DirIcon, &TMF::sB_objectsNVClick);
    sB_AddMaterial = command("sB_AddMaterial", "Добавить\r\nвещество", "Добавить вещество в таблицу веществ",
                             SP::SP_FileIcon, &TMF::sB_AddMaterialClick);
    sB_DelMaterial = command("sB_DelMaterial", "Удалить\r\nвещество", "Удалить выбранное вещество из талблицы выществ",
                             SP::SP_TrashIcon, &TMF::sB_DelMaterialClick);
    sB_NormToFact = command("sB_NormToFact", "Заполнить факт\r\nпо нормативам",
                            "Заполнить фактические выбросы вещест по установленным нормативам", SP::SP_ArrowRight,
                            &TMF::sB_NormToFactClick);
    sB_ClearMaterial = command("sB_ClearMaterial", "Очистить\r\nтаблицу", "Очистить таблицу веществ",
                               SP::SP_DialogResetButton, &TMF::sB_ClearMaterialClick);
    sSB_MakeTable2TP_from = command("sSB_MakeTable2TP_from", "Рассчитать\r\nгодовые выбросы",
                                    "Рассчитать годовые выбросы на основе квартальных значений", SP::SP_BrowserReload,
                                    &TMF::sSB_MakeTable2TPClick);
    sB_CompleteSections = command("sB_CompleteSections", "Заполнить\r\n2-ТП (воздух)",
                                  "Заполнить разделы формы 2-ТП (воздух)", SP::SP_FileDialogContentsView,
                                  &TMF::sB_CompleteSectionsClick);
    // 5 Форма 2-ТП (воздух)
    sB_addSMaterial = command("sB_addSMaterial", "Добавить\r\nзапись", "Добавить запись в таблицу",
                              SP::SP_FileIcon, &TMF::sB_addSMaterialClick);
    sB_delSMaterial = command("sB_delSMaterial", "Удалить\r\nзапись", "Удалить текущую запись из таблицы",
                              SP::SP_TrashIcon, &TMF::sB_delSMaterialClick);
    sB_clearSTable = command("sB_clearSTable", "Очистить\r\nтаблицу", "Очистить таблицу", SP::SP_DialogResetButton,
                             &TMF::sB_clearSTableClick);
    QList<QToolButton *> sections;
    const char *sectionNames[5] = {"sSB_S1", "sSB_S2", "sSB_S3", "sSB_S4", "sSB_S5"};
    for (int i = 0; i < 5; ++i) {
        const QString title = QString::fromUtf8(SectionTitles[i]).trimmed();
        const QString rest = title.section(QStringLiteral(": "), 1);
        sections << command(sectionNames[i], QString::number(i + 1),
                            QStringLiteral("<b>Раздел %1</b> <br>%2").arg(i + 1).arg(rest), -1, nullptr);
    }
    sSB_S1 = sections[0];
    sSB_S2 = sections[1];
    sSB_S3 = sections[2];
    sSB_S4 = sections[3];
    sSB_S5 = sections[4];
    sB_CompleteSections_1 = command("sB_CompleteSections_1", "Заполнить\r\n2-ТП (воздух)",
                                    "Заполнить разделы формы 2-ТП (воздух)", SP::SP_FileDialogContentsView,
                                    &TMF::sB_CompleteSectionsClick);
    sRB_exportToExcel = command("sRB_exportToExcel", "Сформировать\r\nотчет в Excel", "Сохранить отчет...",
                                SP::SP_DialogSaveButton, nullptr);
    sB_OpenExcelDir = command("sB_OpenExcelDir", "Отрыть папку\r\nс отчетом", "Открыть папку, содержащую отчеты",
                              SP::SP_DirOpenIcon, &TMF::sB_OpenExcelDirClick);
    sB_LockForm = command("sB_LockForm", "Блокировка\r\nвключена", "Установить защиту разделов формы от ручных изменений",
                          -1, &TMF::sB_LockFormClick);
    sB_LockForm->setCheckable(true);
    sB_LockForm->setChecked(true);
    sB_LockForm->setIcon(QIcon::fromTheme(QStringLiteral("changes-prevent"),
                                          style()->standardIcon(QStyle::SP_MessageBoxWarning)));
    // 6 2-ТП-воздух (срочная)
    sB_CompleteExpress = command("sB_CompleteExpress", "Заполнить\r\nформу...", "Заполнить форму...",
                                 SP::SP_FileDialogContentsView, nullptr);
    {
        auto *menu = new QMenu(sB_CompleteExpress);
        menu->setObjectName(QStringLiteral("sB_CompleteExpressMenu"));
        const QStringList items = {QStringLiteral("Заполнить по квартальным отчетам"),
                                   QStringLiteral("Заполнить по объектам"),
                                   QStringLiteral("Заполнить по 5 разделу формы 2-ТП (воздух)")};
        for (int i = 0; i < items.size(); ++i)
            menu->addAction(items[i], this, [this, i] { guarded([this, i] { expressFillClick(i); }); });
        sB_CompleteExpress->setMenu(menu);
        sB_CompleteExpress->setPopupMode(QToolButton::InstantPopup);
    }
    sB_clearExpressTable = command("sB_clearExpressTable", "Очистить\r\nтаблицу", "Очистить таблицу",
                                   SP::SP_DialogResetButton, &TMF::sB_clearExpressTableClick);
    sRB_exportToExcelExpress = command("sRB_exportToExcelExpress", "Сформировать\r\nотчет в Excel",
                                       "Сохранить отчет...", SP::SP_DialogSaveButton, nullptr);
    sB_OpenExcelDirExpress = command("sB_OpenExcelDirExpress", "Отрыть папку\r\nс отчетом",
                                     "Открыть папку, содержащую отчеты", SP::SP_DirOpenIcon, &TMF::sB_OpenExcelDirClick);
    // 7 Сервис
    sB_Settings = command("sB_Settings", "Настройки", "Настройки", SP::SP_FileDialogListView, &TMF::sB_SettingsClick);
    sB_UpdateProgram = command("sB_UpdateProgram", "Обновление", "Обновление", SP::SP_BrowserReload, nullptr);
    sB_About = command("sB_About", "О программе", "О программе...", SP::SP_MessageBoxInformation, &TMF::sB_AboutClick);
    sB_Help = command("sB_Help", "Справка", "Справка", SP::SP_DialogHelpButton, &TMF::sB_HelpClick);
    sSB_openKalvora = command("sSB_openKalvora", "Сайт\r\nKalvora", "Открыть сайт технической поддержки Kalvora",
                              SP::SP_ComputerIcon, &TMF::sSB_openKalvoraClick);

    m_quarterGroup = new QButtonGroup(this);
    m_sectionGroup = new QButtonGroup(this);
    connect(m_quarterGroup, &QButtonGroup::idClicked, this, [this](int id) { guarded([this, id] { sSB_Q1Click(id); }); });
    connect(m_sectionGroup, &QButtonGroup::idClicked, this, [this](int id) {
        guarded([this, id] { sSB_S1Click(id); });
    });

    ribbonPages = new QStackedWidget;
    ribbonPages->setObjectName(QStringLiteral("ribbonPages"));
    ribbonPages->addWidget(new QWidget); // tab 0 is the menu
    ribbonPages->addWidget(ribbonPage({group(QStringLiteral("Организация"), {sRB_orgControl}),
                                       group(QStringLiteral("Редактирование"), {sBB_Edit})}));
    ribbonPages->addWidget(ribbonPage({group(QStringLiteral("Управление отчетными периодами"),
                                             {b_addYear, b_delYear, sB_changeYear}),
                                       group(QStringLiteral("Редактирование"), {sBB_YearEdit})}));
    ribbonPages->addWidget(ribbonPage({group(QStringLiteral("Управление веществами"), {sSB_clearMatterQ}),
                                       group(QStringLiteral("Импорт"), {sRB_ImportFromXML,
                                             toggleBox(QStringLiteral("Квартал"), {sSB_Q1, sSB_Q2, sSB_Q3, sSB_Q4},
                                                       m_quarterGroup)}),
                                       group(QStringLiteral("Сводная таблица"), {sSB_MakeTable2TP, sRB_ImportFromKalvora})}));
    ribbonPages->addWidget(ribbonPage({group(QStringLiteral("Управление объектами"), {sB_objectsNV}),
                                       group(QStringLiteral("Управление веществами"),
                                             {sB_AddMaterial, sB_DelMaterial, sB_NormToFact, sB_ClearMaterial}),
                                       group(QStringLiteral("Сводная таблица"), {sSB_MakeTable2TP_from}),
                                       group(QStringLiteral("Таблицы 2-ТП"), {sB_CompleteSections})}));
    ribbonPages->addWidget(ribbonPage({group(QStringLiteral("Управление веществами"),
                                             {sB_addSMaterial, sB_delSMaterial, sB_clearSTable}),
                                       group(QStringLiteral("Разделы"),
                                             {toggleBox(QStringLiteral("Раздел"), sections, m_sectionGroup)}),
                                       group(QStringLiteral("Таблицы 2-ТП"), {sB_CompleteSections_1}),
                                       group(QStringLiteral("Экспорт"), {sRB_exportToExcel, sB_OpenExcelDir}),
                                       group(QStringLiteral("Ручное изменение"), {sB_LockForm})}));
    ribbonPages->addWidget(ribbonPage({group(QStringLiteral("Таблица"), {sB_CompleteExpress, sB_clearExpressTable}),
                                       group(QStringLiteral("Экспорт"), {sRB_exportToExcelExpress, sB_OpenExcelDirExpress})}));
    ribbonPages->addWidget(ribbonPage({group(QStringLiteral("Сервис"),
                                             {sB_Settings, sB_UpdateProgram, sB_About, sB_Help, sSB_openKalvora})}));
    ribbonPages->setFixedHeight(104);
    connect(sMenu, &QTabBar::currentChanged, this, &TMF::onRibbonTab);
}

static QLineEdit *shownField(QFormLayout *form, const QString &label, const char *name)
{
    auto *e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    form->addRow(label, e);
    return e;
}

void TMF::buildPages()
{
    sCentralArea = new QStackedWidget;
    sCentralArea->setObjectName(QStringLiteral("sCentralArea"));

    // 0 Организация
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pageOrganisation"));
        auto *v = new QVBoxLayout(page);
        v->setContentsMargins(16, 12, 16, 12);
        QFormLayout *info = formGroup(v, QStringLiteral("Информация по организации"));
        orgName = shownField(info, QStringLiteral("Наименование организации:"), "orgName");
        orgInn = shownField(info, QStringLiteral("ИНН организации:"), "orgInn");
        orgKpp = shownField(info, QStringLiteral("КПП организации:"), "orgKpp");
        orgAddress = shownField(info, QStringLiteral("Адрес:"), "orgAddress");
        QFormLayout *codes = formGroup(v, QStringLiteral("Коды формы"));
        orgOkpo = shownField(codes, QStringLiteral("Код организации по ОКПО:"), "orgOkpo");
        QFormLayout *person = formGroup(v, QStringLiteral("Должностное лицо"));
        orgPost = shownField(person, QStringLiteral("Должность:"), "orgPost");
        orgCompiler = shownField(person, QStringLiteral("ФИО:"), "orgCompiler");
        orgPhone = shownField(person, QStringLiteral("Номер телефона:"), "orgPhone");
        v->addStretch(1);
        sCentralArea->addWidget(page);
    }
    // 1 Отчетный период
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pagePeriod"));
        auto *h = new QHBoxLayout(page);
        h->setContentsMargins(16, 12, 16, 12);
        auto *left = new QVBoxLayout;
        QFormLayout *info = formGroup(left, QStringLiteral("Информация по организации"));
        yearOrgName = shownField(info, QStringLiteral("Наименование организации:"), "yearOrgName");
        yearOrgInn = shownField(info, QStringLiteral("ИНН организации:"), "yearOrgInn");
        yearOrgKpp = shownField(info, QStringLiteral("КПП организации:"), "yearOrgKpp");
        yearAddress = shownField(info, QStringLiteral("Адрес:"), "yearAddress");
        QFormLayout *codes = formGroup(left, QStringLiteral("Коды формы"));
        yearOkpo = shownField(codes, QStringLiteral("Код организации по ОКПО:"), "yearOkpo");
        QFormLayout *person = formGroup(left, QStringLiteral("Должностное лицо"));
        yearPost = shownField(person, QStringLiteral("Должность:"), "yearPost");
        yearCompiler = shownField(person, QStringLiteral("ФИО:"), "yearCompiler");
        yearPhone = shownField(person, QStringLiteral("Номер телефона:"), "yearPhone");
        yearDate = shownField(person, QStringLiteral("Дата заполнения:"), "yearDate");
        left->addStretch(1);
        h->addLayout(left, 1);

        sPanelYearsList = new QFrame;
        sPanelYearsList->setObjectName(QStringLiteral("sPanelYearsList"));
        sPanelYearsList->setFrameShape(QFrame::StyledPanel);
        sPanelYearsList->setFixedWidth(180);
        auto *pv = new QVBoxLayout(sPanelYearsList);
        auto *label = new QLabel(QStringLiteral("Год отчетности"));
        label->setAlignment(Qt::AlignHCenter);
        pv->addWidget(label);
        DBLookupListOrgYears = new QListView;
        DBLookupListOrgYears->setObjectName(QStringLiteral("DBLookupListOrgYears"));
        DBLookupListOrgYears->setFocusPolicy(Qt::NoFocus);
        DBLookupListOrgYears->setEditTriggers(QAbstractItemView::NoEditTriggers);
        DBLookupListOrgYears->viewport()->installEventFilter(this);
        bindList(DBLookupListOrgYears, m_dm->DataSetOrgYears, QStringLiteral("YEAR"));
        sPanelYearsList->installEventFilter(this);
        pv->addWidget(DBLookupListOrgYears, 1);
        h->addWidget(sPanelYearsList);
        sCentralArea->addWidget(page);
    }
    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    // 2 Импорт из квартальных
    sCentralArea->addWidget(named(new QTreeView, "DBGridEhMatters_Q"));
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pageMatters"));
        buildMattersPage(page);
        sCentralArea->addWidget(page);
    }
    // 4 Форма 2-ТП
    {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("pageForm"));
        auto *v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        sSectionLabel = new QLabel(QString::fromUtf8(SectionTitles[0]));
        sSectionLabel->setObjectName(QStringLiteral("sSectionLabel"));
        sSectionLabel->setMinimumHeight(28);
        v->addWidget(sSectionLabel);
        sPageSections = new QStackedWidget;
        sPageSections->setObjectName(QStringLiteral("sPageSections"));
        WorkingCopy *tables[5] = {m_dm->MemTableEh2tp_S1, m_dm->MemTableEh2tp_S2, m_dm->MemTableEh2tp_S3,
                                  m_dm->MemTableEh2tp_S4, m_dm->MemTableEh2tp_S5};
        const QList<ColumnDef> columns[5] = {section1Columns(tables[0]), section2Columns(), section3Columns(),
                                             section4Columns(), section5Columns()};
        for (int i = 0; i < 5; ++i) {
            auto *grid = new QTableView;
            grid->setObjectName(QStringLiteral("DBGridEhS%1").arg(i + 1));
            sectionModels[i] = new TableModel(tables[i], columns[i], this);
            connect(sectionModels[i], &TableModel::editFailed, this, [](const QString &m) { Dlg::error(m); });
            setupGrid(grid, sectionModels[i]);
            WorkingCopy *copy = tables[i];
            connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
                    [this, copy](const QModelIndex &index) {
                        if (index.isValid())
                            guarded([&] { copy->setCurrentRow(index.row()); });
                    });
            DBGridEhS[i] = grid;
            sPageSections->addWidget(grid);
        }
        v->addWidget(sPageSections, 1);
        sCentralArea->addWidget(page);
    }
    // 5 Срочная форма, 6 empty (Сервис)
    DBGridEh2 = new QTableView;
    DBGridEh2->setObjectName(QStringLiteral("DBGridEh2"));
    expressModel = new TableModel(m_dm->MemTableEh2tp_Express, expressColumns(), this);
    connect(expressModel, &TableModel::editFailed, this, [](const QString &m) { Dlg::error(m); });
    setupGrid(DBGridEh2, expressModel);
    sCentralArea->addWidget(DBGridEh2);
    sCentralArea->addWidget(named(new QWidget, "pageEmpty"));

    auto *central = new QWidget;
    auto *v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(sMenu);
    v->addWidget(ribbonPages);
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    v->addWidget(line);
    v->addWidget(sCentralArea, 1);
    setCentralWidget(central);

    sL_currentYear = new QLabel(QStringLiteral(" Текущий год: "));
    sL_currentYear->setObjectName(QStringLiteral("sL_currentYear"));
    sL_currentYear->setMinimumWidth(115);
    statusMessage = new QLabel;
    statusMessage->setObjectName(QStringLiteral("statusMessage"));
    statusMessage->setMinimumWidth(50);
    statusBar()->setObjectName(QStringLiteral("sStatusBar1"));
    statusBar()->addWidget(sL_currentYear);
    statusBar()->addWidget(statusMessage, 1);

    setStyleSheet(QStringLiteral(
        "QTabBar#sMenu::tab { padding: 6px 10px; margin-right: 1px; }"
        "QTabBar#sMenu::tab:first { background: #1f5f9e; color: white; font-weight: bold; }"
        "QTabBar#sMenu::tab:selected { background: #f4f7fb; border: 1px solid #9fb6d0; border-bottom: none;"
        " font-weight: bold; color: #12375e; }"
        "QTabBar#sMenu::tab:!selected:!first { background: #dfe8f3; color: #233; border: 1px solid transparent; }"
        "QStackedWidget#ribbonPages { background: #f4f7fb; border-bottom: 1px solid #9fb6d0; }"
        "QLabel#ribbonGroupCaption { color: #4a5d73; font-size: 11px; }"
        "QFrame#ribbonSeparator { color: #b9c9dc; }"
        "QToolButton:checked { background: #cfe0f5; border: 1px solid #7fa3cc; border-radius: 3px; }"
        "QLabel#sSectionLabel { background: #e6eef8; color: #12375e; font-weight: bold; }"));
}

// ---------------------------------------------------------------- navigation

void TMF::onRibbonTab(int index)
{
    if (index == 0) {
        // The menu tab opens the main menu and leaves the page as it was.
        const QPoint at = sMenu->mapToGlobal(sMenu->tabRect(0).bottomLeft());
        QSignalBlocker block(sMenu);
        sMenu->setCurrentIndex(m_lastRibbonTab);
        if (!Dlg::testMode())
            mainMenu->popup(at);
        return;
    }
    m_lastRibbonTab = index;
    ribbonPages->setCurrentIndex(index);
    sCentralArea->setCurrentIndex(index - 1);
}

void TMF::selectRibbonTab(int k) { sMenu->setCurrentIndex(k); }
int TMF::centralPage() const { return sCentralArea->currentIndex(); }
int TMF::sectionPage() const { return sPageSections->currentIndex(); }
bool TMF::isLocked() const { return sB_LockForm->isChecked(); }

void TMF::sSB_S1Click(int n)
{
    if (!needYear()) {
        // The pressed button goes back to the page that is shown.
        if (QAbstractButton *b = m_sectionGroup->button(sectionPage() + 1))
            b->setChecked(true);
        return;
    }
    showSection(n);
}

void TMF::showSection(int n)
{
    sPageSections->setCurrentIndex(n - 1);
    if (QAbstractButton *b = m_sectionGroup->button(n))
        b->setChecked(true);
    const bool records = n == 2 || n == 4;
    sB_addSMaterial->setEnabled(records);
    sB_delSMaterial->setEnabled(records);
    sSectionLabel->setText(QString::fromUtf8(SectionTitles[n - 1]));
}

bool TMF::needOrganisation()
{
    if (m_state.idOrg >= 0)
        return true;
    Dlg::refuse(QStringLiteral("Не выбрана организация."));
    return false;
}

bool TMF::needYear()
{
    if (m_state.idYear >= 0)
        return true;
    Dlg::refuse(QStringLiteral("Не выбран год отчетности."));
    return false;
}

bool TMF::eventFilter(QObject *o, QEvent *e)
{
    if (DBGridEhMatters && (o == DBGridEhMatters || o == DBGridEhMatters->viewport())) {
        bool handled = false;
        guarded([&] { handled = mattersEvent(o, e); });
        if (handled)
            return true;
    }
    if (e->type() == QEvent::MouseButtonPress
        && (o == DBLookupListOrgYears->viewport() || o == sPanelYearsList)) {
        guarded([this] { DBLookupListOrgYearsMouseDown(); });
        return true;
    }
    return QMainWindow::eventFilter(o, e);
}

void TMF::DBLookupListOrgYearsMouseDown()
{
    if (sB_changeYear->isEnabled())
        sB_changeYearClick();
}

void TMF::setStatusMessage(const QString &text) { statusMessage->setText(text); }

// ---------------------------------------------------------------- start-up and shutdown

void TMF::doFirstShow()
{
    m_trace.write(QStringLiteral(">TMF::doFirstShow"));
    if (m_chooseOrg && !m_chooseOrg->wasShown())
        m_chooseOrg->showModal();
    if (m_chooseOrg)
        m_trace.write(QStringLiteral("<TMF::doFirstShow"));
}

void TMF::reveal()
{
    if (!m_hidden)
        return;
    m_hidden = false;
    setWindowOpacity(1.0);
    showMaximized();
}

void TMF::closeEvent(QCloseEvent *e)
{
    if (m_hidden) {
        e->accept();
        return;
    }
    if (!Dlg::askOkCancel(QStringLiteral("Завершить работу программы?"))) {
        e->ignore();
        return;
    }
    if (m_chooseOrg)
        m_chooseOrg->close();
    e->accept();
    QApplication::quit();
}

// ---------------------------------------------------------------- working state (organisations)

void TMF::setOrgFields(bool blank)
{
    WorkingCopy *org = m_dm->DataSetOrg;
    auto v = [&](const char *f) {
        return blank || org->currentRow() < 0 ? QString() : org->fieldValue(QString::fromLatin1(f)).toString();
    };
    orgName->setText(v("NAME"));
    orgInn->setText(v("INN"));
    orgKpp->setText(v("KPP"));
    orgAddress->setText(v("ADDRESS"));
    orgOkpo->setText(v("OKPO"));
    orgPost->setText(v("COMPILEDFORMPOST"));
    orgCompiler->setText(v("COMPILEDFORMNAME"));
    orgPhone->setText(v("COMPILERPHONE"));
    yearOrgName->setText(v("NAME"));
    yearOrgInn->setText(v("INN"));
    yearOrgKpp->setText(v("KPP"));
    for (QLineEdit *e : {orgName, orgAddress, orgPost, orgCompiler, yearOrgName})
        e->setCursorPosition(0);
}

void TMF::showOrgData()
{
    WorkingCopy *org = m_dm->DataSetOrg;
    m_state.idOrg = org->currentRow() >= 0 ? org->fieldValue("_ID_ORG").toInt() : -1;
    setOrgFields(false);
    sBB_Edit->setEnabled(m_state.idOrg >= 0);
    m_dm->DataSetOrgYears->close();
    clearYearData();
}

void TMF::clearOrgData()
{
    setOrgFields(true);
    m_state.idOrg = -1;
    sBB_Edit->setEnabled(false);
}

void TMF::showYearData()
{
    WorkingCopy *y = m_dm->DataSetOrgYears;
    const bool has = y->isOpen() && y->currentRow() >= 0;
    auto v = [&](const char *f) { return has ? y->fieldValue(QString::fromLatin1(f)).toString() : QString(); };
    yearAddress->setText(v("ADDRESS"));
    yearOkpo->setText(v("OKPO"));
    yearPost->setText(v("COMPILEDFORMPOST"));
    yearCompiler->setText(v("COMPILEDFORMNAME"));
    yearPhone->setText(v("COMPILERPHONE"));
    const QDate d = has ? y->fieldValue("DOCUMENTDATE").toDate() : QDate();
    yearDate->setText(d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString());
}

void TMF::clearYearData()
{
    m_dm->DataSetOrgYears->close();
    for (QLineEdit *e : {yearAddress, yearOkpo, yearPost, yearCompiler, yearPhone, yearDate})
        e->clear();
    for (WorkingCopy *t : {m_dm->MemTableEhMatters, m_dm->MemTableEhPolluters, m_dm->DataSetAllPolluters,
                           m_dm->MemTableEhObjectsNV, m_dm->MemTableEh2tp_S1, m_dm->MemTableEh2tp_S2,
                           m_dm->MemTableEh2tp_S3, m_dm->MemTableEh2tp_S4, m_dm->MemTableEh2tp_S5,
                           m_dm->MemTableEh2tp_Express, m_dm->MemTableEhMatters_Q, m_dm->DataSetAllPolluters_Q,
                           m_dm->DataSetObjectsNV_Q})
        t->close();
    m_state.idYear = -1;
    m_state.yearText.clear();
}

void TMF::loadOrgYears()
{
    WorkingCopy *y = m_dm->DataSetOrgYears;
    if (y->isOpen() && y->currentRow() >= 0 && m_highlightedYear < 0)
        m_highlightedYear = y->fieldValue("_ID_YEAR").toInt();
    y->close();
    if (m_state.idOrg >= 0) {
        y->setSelect(QStringLiteral("select * from YEARS where ID_ORG = ? order by \"YEAR\" asc"), {m_state.idOrg});
        y->open();
        if (m_highlightedYear >= 0)
            y->locate(QStringLiteral("_ID_YEAR"), m_highlightedYear);
    }
    m_highlightedYear = -1;
}

void TMF::openCurrentYear()
{
    WorkingCopy *y = m_dm->DataSetOrgYears;
    const int count = y->isOpen() ? y->rowCount() : 0;
    b_delYear->setEnabled(count >= 1);
    sB_changeYear->setEnabled(count >= 2);
    m_state.idYear = count > 0 && y->currentRow() >= 0 ? y->fieldValue("_ID_YEAR").toInt() : -1;
    if (m_state.idYear < 0) {
        for (WorkingCopy *t : {m_dm->MemTableEhObjectsNV, m_dm->DataSetAllPolluters, m_dm->MemTableEhMatters,
                               m_dm->MemTableEhMatters_Q, m_dm->MemTableEh2tp_S1, m_dm->MemTableEh2tp_S2,
                               m_dm->MemTableEh2tp_S3, m_dm->MemTableEh2tp_S4, m_dm->MemTableEh2tp_S5,
                               m_dm->MemTableEh2tp_Express})
            t->close();
        m_state.yearText.clear();
        sL_currentYear->setText(QStringLiteral(" Текущий год: "));
        return;
    }
    const int page = sectionShown();
    sB_addSMaterial->setEnabled(page == 2 || page == 4);
    sB_delSMaterial->setEnabled(page == 2 || page == 4);
    m_state.yearText = y->fieldValue("YEAR").toString();
    sL_currentYear->setText(QStringLiteral(" Текущий год: ") + m_state.yearText);
    lockSections();
    showYearData();

    const int year = m_state.idYear;
    auto reload = [](WorkingCopy *t, const QString &sql, const QVariantList &params) {
        t->close();
        t->setSelect(sql, params);
        t->open();
    };
    reload(m_dm->MemTableEhObjectsNV, QStringLiteral("select * from OBJECTSNV where ID_YEAR = ? order by \"_ID_OBJECTNV\""),
           {year});
    reload(m_dm->DataSetAllPolluters,
           QStringLiteral("select * from POLLUTERS where ID_OBJECTNV in (select \"_ID_OBJECTNV\" from OBJECTSNV "
                          "where ID_YEAR = ?) order by \"_ID_POLLUTER\""),
           {year});
    reload(m_dm->MemTableEhMatters, QStringLiteral("select * from MATTERS where ID_YEAR = ?"), {year});
    reload(m_dm->DataSetObjectsNV_Q, QStringLiteral("select * from OBJECTSNV_Q where ID_YEAR = ?"), {year});
    reload(m_dm->DataSetAllPolluters_Q,
           QStringLiteral("select * from POLLUTERS_Q where ID_OBJECTNV_Q in (select \"_ID_OBJECTNV_Q\" from "
                          "OBJECTSNV_Q where ID_YEAR = ?)"),
           {year});
    reload(m_dm->MemTableEhMatters_Q,
           QStringLiteral("select * from MATTERS_Q where ID_YEAR = ? and QUARTER = ? order by \"_ID_MATTER_Q\" asc"),
           {year, m_state.quarter});
    openSectionTables(*m_dm);
}

// ---------------------------------------------------------------- the section lock

void TMF::lockSections()
{
    sB_LockForm->setChecked(true);
    sB_LockForm->setText(QStringLiteral("Блокировка\nвключена"));
    sB_LockForm->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    for (int n : {1, 2, 3, 5}) {
        TableModel *m = sectionModels[n - 1];
        for (const QString &f : lockProtectedColumns(n))
            m->column(m->columnOf(f)).readOnly = true;
        m->refresh();
        DBGridEhS[n - 1]->setStyleSheet(QStringLiteral("QTableView { background: palette(button); }"));
    }
}

void TMF::unlockSections()
{
    sB_LockForm->setChecked(false);
    sB_LockForm->setText(QStringLiteral("Блокировка\nвыключена"));
    sB_LockForm->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    for (int n : {1, 2, 3, 5}) {
        TableModel *m = sectionModels[n - 1];
        for (const QString &f : lockProtectedColumns(n))
            m->column(m->columnOf(f)).readOnly = false;
        m->refresh();
        DBGridEhS[n - 1]->setStyleSheet(QString());
    }
}

// ---------------------------------------------------------------- commands

void TMF::sRB_orgControlClick()
{
    if (m_chooseOrg)
        m_chooseOrg->showModal();
}

void TMF::sBB_EditClick()
{
    if (!needOrganisation())
        return;
    TFormOrg dlg(this, this);
    if (Dlg::exec(&dlg) != QDialog::Accepted)
        return;
    WorkingCopy *org = m_dm->DataSetOrg;
    org->reopen();
    org->locate(QStringLiteral("_ID_ORG"), m_state.idOrg);
    setOrgFields(false);
    setWindowTitle(QStringLiteral("Kalvora Форма 2-ТП (воздух) - [") + org->fieldValue("NAME").toString()
                   + QStringLiteral("]"));
}

void TMF::sBB_YearEditClick()
{
    if (!needOrganisation() || !needYear())
        return;
    TFormOrgYear dlg(this, this);
    if (Dlg::exec(&dlg) != QDialog::Accepted)
        return;
    m_highlightedYear = m_state.idYear;
    loadOrgYears();
    showYearData();
}

void TMF::b_addYearClick()
{
    if (!needOrganisation())
        return;
    if (m_addYear)
        Dlg::exec(m_addYear);
}

void TMF::b_delYearClick()
{
    if (!needOrganisation())
        return;
    TFormDeleteYear dlg(this, this);
    Dlg::exec(&dlg);
}

void TMF::sB_changeYearClick()
{
    if (!needOrganisation())
        return;
    TFormChooseYear dlg(this, this);
    Dlg::exec(&dlg);
}

// Commands whose work is not part of this version say so instead of doing nothing.
static void notYetAvailable()
{
    Dlg::refuse(QStringLiteral("Эта команда будет доступна в следующей версии программы."));
}

void TMF::sSB_clearMatterQClick()
{
    if (needYear())
        notYetAvailable();
}

void TMF::sSB_Q1Click(int quarter) { m_state.quarter = quarter; }

void TMF::sSB_MakeTable2TPClick()
{
    if (needYear())
        notYetAvailable();
}
// ---------------------------------------------------------------- the year's inventory

void TMF::buildMattersPage(QWidget *page)
{
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    WorkingCopy *m = m_dm->MemTableEhMatters;
    const QList<ColumnDef> columns = mattersColumns(m);
    mattersModel = new GroupedModel(m, QStringLiteral("ID_OBJECTNV"), QStringLiteral("POLLUTER"), columns, this);
    mattersModel->setRowKeyField(QStringLiteral("ID_POLLUTER"));
    mattersModel->groupColor[0] = QColor(221, 231, 244);
    mattersModel->groupColor[1] = QColor(240, 244, 251);
    mattersModel->groupLabel = [this](int level, const QVariant &value, int) {
        if (level != 1 || value.isNull() || !m_dm->MemTableEhObjectsNV->isOpen())
            return QString();
        const QString name = m_dm->siteName(value);
        return name.isNull() ? QString() : QStringLiteral("Промплощадка: ") + name;
    };
    mattersModel->beforeCommit = [this](const QString &field) { m_dm->mattersCurrentColumn = field; };
    connect(mattersModel, &GroupedModel::editFailed, this, [](const QString &msg) { Dlg::error(msg); });

    DBGridEhMatters = new GridTreeView;
    DBGridEhMatters->setObjectName(QStringLiteral("DBGridEhMatters"));
    DBGridEhMatters->setModel(mattersModel);
    DBGridEhMatters->setHeader(new MultiHeaderView(DBGridEhMatters));
    DBGridEhMatters->header()->setModel(mattersModel);
    DBGridEhMatters->setItemDelegate(new CellButtonDelegate({2}, {0, 1}, DBGridEhMatters));
    DBGridEhMatters->setUniformRowHeights(true);
    DBGridEhMatters->setSortingEnabled(false);
    DBGridEhMatters->setSelectionBehavior(QAbstractItemView::SelectItems);
    DBGridEhMatters->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                     | QAbstractItemView::AnyKeyPressed);
    DBGridEhMatters->setTextElideMode(Qt::ElideRight);
    DBGridEhMatters->viewport()->installEventFilter(this);
    DBGridEhMatters->installEventFilter(this);
    for (int i = 0; i < columns.size(); ++i)
        DBGridEhMatters->setColumnWidth(i, columns[i].width > 0 ? columns[i].width + (i == 0 ? 64 : 0) : 110);
    v->addWidget(DBGridEhMatters, 1);

    mattersFooterModel = new FooterModel(m, columns, this);
    mattersFooter = new QTableView;
    mattersFooter->setObjectName(QStringLiteral("DBGridEhMattersFooter"));
    mattersFooter->setModel(mattersFooterModel);
    mattersFooter->horizontalHeader()->setVisible(false);
    mattersFooter->verticalHeader()->setVisible(false);
    mattersFooter->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mattersFooter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mattersFooter->setFocusPolicy(Qt::NoFocus);
    mattersFooter->setSelectionMode(QAbstractItemView::NoSelection);
    mattersFooter->setStyleSheet(QStringLiteral("QTableView { background: rgb(217,232,249); font-weight: bold; }"));
    mattersFooter->setFixedHeight(mattersFooter->verticalHeader()->defaultSectionSize() + 4);
    v->addWidget(mattersFooter);
    auto syncFooter = [this] {
        for (int i = 0; i < mattersModel->columnCount(); ++i)
            mattersFooter->setColumnWidth(i, DBGridEhMatters->columnWidth(i));
    };
    connect(DBGridEhMatters->header(), &QHeaderView::sectionResized, this, syncFooter);
    connect(DBGridEhMatters->horizontalScrollBar(), &QScrollBar::valueChanged, mattersFooter->horizontalScrollBar(),
            &QScrollBar::setValue);
    syncFooter();

    auto afterReset = [this] {
        // Opened first, while the view's layout is still pending: one layout for all groups.
        expandGroups(DBGridEhMatters, mattersModel);
        spanGroupRows(DBGridEhMatters, mattersModel);
        sB_DelMaterial->setEnabled(m_dm->MemTableEhMatters->isOpen() && m_dm->MemTableEhMatters->rowCount() > 0);
    };
    connect(mattersModel, &QAbstractItemModel::modelReset, this, afterReset);
    connect(DBGridEhMatters->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &i) {
                const int row = mattersModel->sourceRow(i);
                if (row >= 0)
                    guarded([&] { m_dm->MemTableEhMatters->setCurrentRow(row); });
            });
    afterReset();
}

bool TMF::mattersEvent(QObject *o, QEvent *e)
{
    if (o == DBGridEhMatters && e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Delete) { // while a cell is being edited the key goes to its editor
            WorkingCopy *m = m_dm->MemTableEhMatters;
            if (m->isOpen() && m->currentRow() >= 0 && Dlg::askOkCancel(QStringLiteral("Удалить запись?")))
                m->remove();
            return true;
        }
        return false;
    }
    if (o != DBGridEhMatters->viewport())
        return false;
    if (e->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(e);
        const QModelIndex i = DBGridEhMatters->indexAt(me->position().toPoint());
        const int row = mattersModel->sourceRow(i);
        if (row < 0 || me->button() != Qt::LeftButton)
            return false;
        const QRect cell = DBGridEhMatters->visualRect(i);
        if (i.column() == 2 || ((i.column() == 0 || i.column() == 1)
                                && CellButtonDelegate::ellipsisRect(cell).contains(me->position().toPoint()))) {
            DBGridEhMatters->setCurrentIndex(i);
            if (i.column() == 2)
                moveMatter();
            else
                changeMatter(false);
            return true;
        }
    } else if (e->type() == QEvent::MouseButtonDblClick) {
        auto *me = static_cast<QMouseEvent *>(e);
        const QModelIndex i = DBGridEhMatters->indexAt(me->position().toPoint());
        if (mattersModel->sourceRow(i) >= 0 && (i.column() == 0 || i.column() == 1)) {
            changeMatter(true);
            return true;
        }
    }
    return false;
}

bool TMF::hasSitesAndSources() const
{
    return m_dm->MemTableEhObjectsNV->isOpen() && m_dm->MemTableEhObjectsNV->rowCount() > 0
           && m_dm->DataSetAllPolluters->isOpen() && m_dm->DataSetAllPolluters->rowCount() > 0;
}

void TMF::refreshMatters()
{
    const int row = m_dm->MemTableEhMatters->currentRow();
    mattersModel->refresh();
    selectMatter(row);
}

void TMF::selectMatter(int row)
{
    const QModelIndex i = mattersModel->indexForRow(row, DBGridEhMatters->currentIndex().isValid()
                                                             ? qMax(0, DBGridEhMatters->currentIndex().column())
                                                             : 0);
    if (i.isValid())
        DBGridEhMatters->setCurrentIndex(i);
}

TFormMaterial *TMF::materialForm()
{
    if (!m_material)
        m_material = new TFormMaterial(this, this);
    return m_material;
}

static const char *const NoSitesMessage =
    "Перед вводом веществ необходимо создать промплощадку и ИЗА с помощью менеджера объектов.";

void TMF::sB_objectsNVClick()
{
    if (!needYear())
        return;
    TFormObjectsNV editor(this, this);
    editor.FormShow();
    Dlg::exec(&editor);
}

void TMF::sB_AddMaterialClick()
{
    if (!needYear())
        return;
    if (!hasSitesAndSources()) {
        Dlg::error(QString::fromUtf8(NoSitesMessage));
        return;
    }
    TFormMaterial *f = materialForm();
    f->setChangeMode(false);
    f->FormShow();
    Dlg::exec(f);
}

void TMF::changeMatter(bool byDoubleClick)
{
    if (byDoubleClick && !needYear())
        return;
    if (!hasSitesAndSources()) {
        Dlg::error(QString::fromUtf8(NoSitesMessage));
        return;
    }
    TFormMaterial *f = materialForm();
    f->setChangeMode(true);
    f->FormShow();
    Dlg::exec(f);
    f->setChangeMode(false);
}

void TMF::moveMatter()
{
    TFormTransferMatter dlg(this, this);
    dlg.FormShow();
    Dlg::exec(&dlg);
}

void TMF::sB_DelMaterialClick()
{
    if (!needYear())
        return;
    WorkingCopy *m = m_dm->MemTableEhMatters;
    if (!m->isOpen() || m->currentRow() < 0 || m->fieldValue("_ID_MATTER").isNull())
        return;
    if (Dlg::askOkCancel(QStringLiteral("Удалить вещество?")))
        m->remove();
}

void TMF::sB_ClearMaterialClick()
{
    if (!needYear())
        return;
    if (!Dlg::askOkCancel(QStringLiteral("Очистить таблицу веществ за текущий отчетный период?")))
        return;
    clearMatters(m_dm->ConnectionData(), m_state.idYear);
    m_dm->MemTableEhMatters->reopen();
}

void TMF::sB_NormToFactClick()
{
    if (!Dlg::askOkCancel(QStringLiteral("Уже заполненые значения выбросов по факту будут заменены установленными "
                                         "нормативами. Продолжить?")))
        return;
    WorkingCopy *m = m_dm->MemTableEhMatters;
    const QVariant key = m->isOpen() && m->currentRow() >= 0 ? m->fieldValue("_ID_MATTER") : QVariant();
    normToFact(m_dm->ConnectionData(), m_state.idYear);
    if (!m->isOpen())
        return;
    m->reopen();
    if (key.isValid() && m->locate(QStringLiteral("_ID_MATTER"), key))
        selectMatter(m->currentRow());
}
void TMF::sB_CompleteSectionsClick()
{
    if (needYear())
        notYetAvailable();
}
void TMF::sB_addSMaterialClick()
{
    if (!needYear())
        return;
    if (sectionShown() == 2) {
        Dlg::refuse(QStringLiteral("Добавление записей в раздел 2 будет доступно вместе с расчетом раздела 2."));
        return;
    }
    WorkingCopy *s4 = m_dm->MemTableEh2tp_S4;
    if (sectionShown() != 4 || !s4->isOpen())
        return;
    s4->append(); // a row being entered is saved first
    TableModel *m = sectionModels[3];
    DBGridEhS[3]->setCurrentIndex(m->index(s4->currentRow(), m->columnOf(QStringLiteral("PROM_NAME"))));
    DBGridEhS[3]->setFocus();
}

void TMF::sB_delSMaterialClick()
{
    if (!needYear())
        return;
    if (sectionShown() == 2) {
        Dlg::refuse(QStringLiteral("Удаление записей раздела 2 будет доступно вместе с расчетом раздела 2."));
        return;
    }
    WorkingCopy *s4 = m_dm->MemTableEh2tp_S4;
    if (sectionShown() != 4 || !s4->isOpen() || s4->rowCount() == 0 || s4->currentRow() < 0)
        return;
    if (Dlg::askOkCancel(QStringLiteral("Удалить запись?")))
        s4->remove();
}
void TMF::sB_clearSTableClick()
{
    if (!needYear())
        return;
    const int n = sectionShown();
    if (n != 4 && isLocked()) {
        Dlg::refuse(QStringLiteral("Форма защищена от внесения изменений вручную. Для редактирования данных снимите защиту."));
        return;
    }
    if (!Dlg::askOkCancel(QStringLiteral("Очистить данные выбранного раздела?")))
        return;
    switch (n) {
    case 1: openSection1(*m_dm, true); break;
    case 2: openSection2(*m_dm, true); break;
    case 3: openSection3(*m_dm, true); break;
    case 4: openSection4(*m_dm, true); break;
    default: openSection5(*m_dm, true); break;
    }
}

void TMF::sB_clearExpressTableClick()
{
    if (!needYear())
        return;
    if (!Dlg::askOkCancel(QStringLiteral("Очистить данные выбранного раздела?")))
        return;
    openExpressTable(*m_dm, true);
}
void TMF::expressFillClick(int)
{
    if (needYear())
        notYetAvailable();
}

void TMF::sB_OpenExcelDirClick()
{
    if (needOrganisation() && needYear())
        notYetAvailable();
}

void TMF::sB_LockFormClick()
{
    if (sB_LockForm->isChecked()) {
        lockSections();
        return;
    }
    const auto answer = Dlg::box(
        QMessageBox::Warning, QStringLiteral("Предупреждение"),
        QStringLiteral("Ручное изменение одного из разделов (1-3, 5) не повлечет автоматического пересчета данных в "
                       "других разделах (1-3, 5). Рекомендуется заполнять данные на закладке «Объекты/вещества» и "
                       "автоматически заполнить форму нажатием кнопки «Заполнить 2-ТП (воздух)».\n\nВы уверены, что "
                       "хотите разблокировать форму для ручного ввода?"),
        QMessageBox::Ok | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) {
        sB_LockForm->setChecked(true);
        return;
    }
    unlockSections();
}

// ---------------------------------------------------------------- service tab

void TMF::sB_SettingsClick()
{
    if (!m_settings)
        return;
    // The offer to recompute sections 1, 3 and 5 after a change of the rule comes with
    // the section calculations.
    Dlg::exec(m_settings);
}

void TMF::sB_AboutClick()
{
    TFormAbout about(m_state.programVersion, m_state.baseVersion, this);
    Dlg::exec(&about);
}

void TMF::sB_HelpClick()
{
    const QString path = QDir(m_programFolder).filePath(helpFileName());
    if (!QFileInfo::exists(path)) {
        Dlg::error(QStringLiteral("Файл справки не найден."));
        return;
    }
    if (!Dlg::openUrl(QUrl::fromLocalFile(path))) {
        TFormGetReader reader(this);
        Dlg::exec(&reader);
    }
}

void TMF::sSB_openKalvoraClick()
{
    Dlg::openUrl(QUrl(siteUrl()));
}

} // namespace kal
