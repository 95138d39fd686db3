/*
 * Runs the main window. It owns the WorkingState that the data module reads through setState, with
 * -1 ids meaning no organisation or year is chosen. A tab bar acts as the ribbon: tab 0 opens the
 * main menu, and every other tab k shows ribbon page k and central page k - 1. State changes reach
 * the pages as organisationChanged and yearChanged calls. The usual order is showOrgData, then
 * loadOrgYears, then openCurrentYear. Undo and redo run through the data module's EditHistory.
 * Other users' changes are queued and applied by a timer only when nothing is being edited. The
 * window is built fully transparent and becomes visible only through reveal().
 */
#include "mainform.h"
#include "output/reportcommands.h"
#include "dialogs.h"
#include "grid/gridviews.h"
#include "inventory/matterspage.h"
#include "organisations/core/currentyear.h"
#include "organisations/core/requisites.h"
#include "organisations/formchooseorg.h"
#include "organisations/orgpages.h"
#include "quarterly/quarterlypage.h"
#include "sections/core/calculation.h"
#include "sections/expresspage.h"
#include "sections/sectionspage.h"
#include "servicepage.h"
#include "store/sql.h"
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kal {

// This is the status bar prefix. openCurrentYear appends the year's text to it, and closing the
// year puts the bare prefix back.
static const QString YearLabel = QStringLiteral(" Текущий год: ");

// The ids start at -1, which needOrganisation and needYear treat as "not chosen". setState hands
// the data module a pointer into this window, so the state lives as long as the window does.
TMF::TMF(TDM *dm, const QString &programFolder, QWidget *parent)
    : QMainWindow(parent), m_dm(dm), m_programFolder(programFolder), m_ribbon(this)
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

    // Undo and redo of the user's edits, for the whole window and the grids' menus.
    m_undo = new QAction(QStringLiteral("Отменить"), this);
    m_undo->setObjectName(QStringLiteral("actUndo"));
    m_undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redo = new QAction(QStringLiteral("Повторить"), this);
    m_redo->setObjectName(QStringLiteral("actRedo"));
    m_redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    for (QAction *a : {m_undo, m_redo}) {
        // With window context, the shortcuts fire from any widget in the window. applyEdit still
        // steps aside while a cell editor is open.
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    connect(m_undo, &QAction::triggered, this, &TMF::undoEdit);
    connect(m_redo, &QAction::triggered, this, &TMF::redoEdit);
    connect(m_dm->history(), &EditHistory::changed, this, &TMF::updateHistoryActions);
    // This call sets the actions' enabled state and tooltips before the history first signals a
    // change.
    updateHistoryActions();

    m_refresh = new QAction(QStringLiteral("Обновить"), this);
    m_refresh->setObjectName(QStringLiteral("actRefresh"));
    m_refresh->setShortcut(QKeySequence(Qt::Key_F5));
    m_refresh->setShortcutContext(Qt::WindowShortcut);
    addAction(m_refresh);
    // safely returns a wrapper lambda that is called at once. A database error raised by the
    // refresh is shown, and the program goes on.
    connect(m_refresh, &QAction::triggered, this, [this] { safely([this] { refreshFromDatabase(); })(); });
    // The timer is single-shot. othersChanged starts it with 0, so a batch is applied on the next
    // event-loop turn. Only a retry while unsafe waits the 700 ms interval.
    m_othersTimer = new QTimer(this);
    m_othersTimer->setSingleShot(true);
    m_othersTimer->setInterval(700);
    connect(m_othersTimer, &QTimer::timeout, this, [this] { safely([this] { applyOthersChanges(); })(); });
    connect(m_dm, &TDM::changedByOthers, this, &TMF::othersChanged);

    // The pages must exist before buildRibbon, because the ribbon's groups come from them.
    m_orgPage = new OrganisationPage(this);
    m_periodPage = new PeriodPage(this);
    m_quarterlyPage = new QuarterlyPage(this);
    m_mattersPage = new MattersPage(this);
    m_sectionsPage = new SectionsPage(this);
    m_expressPage = new ExpressPage(this);
    m_report = new ReportCommands(this, this);
    m_servicePage = new ServicePage(this);

    updateCaption();
    buildRibbon();

    sCentralArea = new QStackedWidget;
    sCentralArea->setObjectName(QStringLiteral("sCentralArea"));
    // Pages enter the stack in the order of pages(), so page k - 1 is the one that tab k shows.
    for (Page *p : pages())
        sCentralArea->addWidget(p);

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

    sL_currentYear = new QLabel(YearLabel);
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
        "QLabel#sSectionLabel { background: #e6eef8; color: #12375e; font-weight: bold; }"
        // Scroll bars whose handle is darker than its groove: the handle stands where the view is.
        "QScrollBar:horizontal { height: 15px; background: #e9edf2; margin: 0; }"
        "QScrollBar:vertical { width: 15px; background: #e9edf2; margin: 0; }"
        "QScrollBar::handle:horizontal { background: #8a9bb0; min-width: 32px; border-radius: 4px; margin: 3px 2px; }"
        "QScrollBar::handle:vertical { background: #8a9bb0; min-height: 32px; border-radius: 4px; margin: 2px 3px; }"
        "QScrollBar::handle:hover { background: #62748b; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));

    // The commands of later versions of the form stay disabled.
    menuUpdate->setEnabled(false);

    // Window creation: central page 0, ribbon tab 1, section page 0.
    sCentralArea->setCurrentIndex(0);
    // The tab signal is already connected, so this call goes through onRibbonTab and shows ribbon
    // page 1 over central page 0.
    sMenu->setCurrentIndex(1);
    m_sectionsPage->showSection(1);
    command(QStringLiteral("sBB_Edit"))->setEnabled(false);
    for (Page *p : pages())
        p->yearChanged();
    lockSections();

    resize(1100, 547 + 150);
    // Until an organisation is chosen the window stays out of sight (the hidden-window
    // marker); it is never shown before reveal(), which works without a compositor too.
    setWindowOpacity(0.0);
}

TMF::~TMF() = default;

QList<Page *> TMF::pages() const
{
    // This order fixes the central stack's indexes, the order in which pages are notified, and
    // which page applyEdit asks first.
    return {m_orgPage, m_periodPage, m_quarterlyPage, m_mattersPage, m_sectionsPage, m_expressPage, m_servicePage};
}

// The check and export groups of a form's tab stand before its manual-change group, or last.
QList<RibbonGroup> TMF::withExport(QList<RibbonGroup> groups, bool urgent)
{
    // at ends up on the last group captioned for manual change, or on the end of the list. Both
    // inserts go to the same place, so the check group lands before the export group. Example: [A,
    // Manual] becomes [A, Control, Export, Manual].
    qsizetype at = groups.size();
    for (qsizetype i = 0; i < groups.size(); ++i)
        if (groups[i].caption == QLatin1String("Ручное изменение"))
            at = i;
    groups.insert(at, m_report->exportGroup(urgent));
    groups.insert(at, m_report->controlGroup(urgent));
    return groups;
}

void TMF::buildRibbon()
{
    sMenu = new QTabBar;
    sMenu->setObjectName(QStringLiteral("sMenu"));
    sMenu->setDrawBase(false);
    sMenu->setExpanding(false);
    sMenu->addTab(QStringLiteral(" Kalvora 2-ТП (воздух)   "));

    mainMenu = new QMenu(this);
    mainMenu->setObjectName(QStringLiteral("mainMenu"));
    // A menu entry clicks the ribbon button with that object name, so the menu and the ribbon run
    // the same handler.
    auto item = [this](const QString &text, const char *button) {
        mainMenu->addAction(text, this, [this, button] { command(QString::fromLatin1(button))->click(); });
    };
    item(QStringLiteral("Настройки"), "sB_Settings");
    menuUpdate = mainMenu->addAction(QStringLiteral("Обновление"));
    item(QStringLiteral("О программе"), "sB_About");
    item(QStringLiteral("Справка"), "sB_Help");
    mainMenu->addSeparator();
    mainMenu->addAction(QStringLiteral("Выход"), this, [this] { close(); });

    // Tab k shows central page k - 1; a tab's groups come from the pages whose commands
    // they hold.
    struct Tab {
        QString caption;
        QList<RibbonGroup> groups;
    };
    const QList<Tab> tabs = {
        {QStringLiteral("Организация"), m_orgPage->ribbonGroups()},
        {QStringLiteral("Отчетный период"), m_periodPage->ribbonGroups()},
        {QStringLiteral("Импорт из квартальных"), m_quarterlyPage->ribbonGroups()},
        {QStringLiteral("Объекты/вещества"),
         m_mattersPage->ribbonGroups() + QList<RibbonGroup>{m_quarterlyPage->annualImportGroup(),
                                                             m_quarterlyPage->rollUpGroup("sSB_MakeTable2TP_from"),
                                                             m_sectionsPage->fillGroup("sB_CompleteSections")}},
        {QStringLiteral("Форма 2-ТП (воздух)"), withExport(m_sectionsPage->ribbonGroups(), false)},
        {QStringLiteral("2-ТП-воздух (срочная)"), withExport(m_expressPage->ribbonGroups(), true)},
        {QStringLiteral("Сервис"), m_servicePage->ribbonGroups()},
    };
    ribbonPages = new QStackedWidget;
    ribbonPages->setObjectName(QStringLiteral("ribbonPages"));
    // This placeholder makes each ribbon page's index equal its tab's index.
    ribbonPages->addWidget(new QWidget); // tab 0 is the menu
    for (const Tab &t : tabs) {
        sMenu->addTab(t.caption);
        ribbonPages->addWidget(m_ribbon.page(t.groups));
    }
    ribbonPages->setFixedHeight(104);
    // ribbonBuilt is called only after every ribbon page exists.
    for (Page *p : pages())
        p->ribbonBuilt();
    m_report->ribbonBuilt();
    // The signal is connected last. Adding tabs emits currentChanged, and onRibbonTab must not run
    // before the ribbon pages and the central stack exist.
    connect(sMenu, &QTabBar::currentChanged, this, &TMF::onRibbonTab);
}

// ---------------------------------------------------------------- navigation

void TMF::onRibbonTab(int index)
{
    // The position under tab 0 is taken first. Signals are blocked while the previous tab is
    // selected back, so that selection does not re-enter this method. popup does not block.
    if (index == 0) {
        // The menu tab opens the main menu and leaves the page as it was.
        const QPoint at = sMenu->mapToGlobal(sMenu->tabRect(0).bottomLeft());
        QSignalBlocker block(sMenu);
        sMenu->setCurrentIndex(m_lastRibbonTab);
        mainMenu->popup(at);
        return;
    }
    // A message speaks of the page it was said on: another page starts without it.
    if (index != m_lastRibbonTab)
        statusMessage->clear();
    m_lastRibbonTab = index;
    ribbonPages->setCurrentIndex(index);
    sCentralArea->setCurrentIndex(index - 1);
}

void TMF::selectRibbonTab(int k) { sMenu->setCurrentIndex(k); }

void TMF::showFormCell(int section, int row, const QString &field)
{
    // Example: section -1 goes to tab 2, section 0 to tab 6 (the urgent form), and section 3 to
    // tab 5 with the cell located.
    if (section < 0) { // the requisites: the reporting period's page shows them
        selectRibbonTab(2);
        return;
    }
    if (section == 0) {
        selectRibbonTab(6);
        m_expressPage->showCell(row, field);
    } else {
        selectRibbonTab(5);
        m_sectionsPage->showCell(section, row, field);
    }
}
int TMF::centralPage() const { return sCentralArea->currentIndex(); }
QString TMF::statusText() const { return statusMessage->text(); }
QString TMF::yearLabelText() const { return sL_currentYear->text(); }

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

// This returns false when an open cell editor cannot be committed, and a refresh then stops.
bool TMF::commitEdits() { return commitOpenEditors(sCentralArea); }

void TMF::updateHistoryActions()
{
    const EditHistory *h = m_dm->history();
    m_undo->setEnabled(h->canUndo());
    m_redo->setEnabled(h->canRedo());
    m_undo->setToolTip(h->canUndo() ? QStringLiteral("Отменить: ") + h->undoText() : QStringLiteral("Нечего отменять"));
    m_redo->setToolTip(h->canRedo() ? QStringLiteral("Повторить: ") + h->redoText() : QStringLiteral("Нечего повторять"));
}

void TMF::undoEdit() { applyEdit(false); }
void TMF::redoEdit() { applyEdit(true); }

// A step is taken only when no cell editor is open, the history has a step in that direction, and
// no page vetoes it through allowsEdit. After that, the first page whose showEdit returns true
// shows the change, and the later pages are not asked.
void TMF::applyEdit(bool redo)
{
    // Ctrl+Z while a cell is being typed into belongs to its editor.
    if (isCellEditorOpen(sCentralArea))
        return;
    EditHistory *h = m_dm->history();
    if (redo ? !h->canRedo() : !h->canUndo())
        return;
    for (Page *p : pages())
        if (!p->allowsEdit(*h->nextStep(redo)))
            return;
    RibbonBuilder::run([&] {
        const EditStep step = redo ? h->redo() : h->undo();
        for (Page *p : pages())
            if (p->showEdit(step))
                break;
        setStatusMessage((redo ? QStringLiteral("Повторено: ") : QStringLiteral("Отменено: ")) + step.text);
    });
}

void TMF::setStatusMessage(const QString &text) { statusMessage->setText(text); }

// A hidden window gets a neutral caption. Without an organisation, the caption is the form's name.
// Otherwise, the organisation's name is read from the database on each call.
void TMF::updateCaption()
{
    if (m_hidden) {
        setWindowTitle(QStringLiteral("Kalvora. 2-ТП (воздух)"));
        return;
    }
    if (m_state.idOrg < 0) {
        setWindowTitle(QStringLiteral("Kalvora Форма 2-ТП (воздух)"));
        return;
    }
    const OrgRequisites r = loadOrganisation(m_dm->ConnectionData(), m_state.idOrg);
    setWindowTitle(QStringLiteral("Kalvora Форма 2-ТП (воздух) - [") + r.name + QStringLiteral("]"));
}

void TMF::refreshOrganisation()
{
    for (Page *p : pages())
        p->organisationChanged();
    updateCaption();
}

// ---------------------------------------------------------------- other officers' changes

void TMF::othersChanged(const QList<OthersChange> &changes)
{
    // Changes pile up until applied. Only an ORGANIZATIONS change with idYear 0 marks the list as
    // stale. The timer starts only when idle, so several signals in one turn become one batch.
    m_pendingOthers += changes;
    for (const OthersChange &c : changes)
        if (c.idYear == 0 && c.table == QLatin1String("ORGANIZATIONS"))
            m_organisationsStale = true;
    if (!m_othersTimer->isActive())
        m_othersTimer->start(0);
}

bool TMF::safeToReload() const
{
    // Reloading waits while a modal window or popup is active, while any year dataset is being
    // edited, or while a cell editor is open.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    for (WorkingCopy *t : yearDatasets(*m_dm))
        if (t->isEditing())
            return false;
    return !isCellEditorOpen(sCentralArea);
}

void TMF::applyOthersChanges()
{
    if (m_pendingOthers.isEmpty())
        return;
    // While unsafe, the batch waits and is retried every 700 ms. Clearing the stale flag means the
    // organisation list is refreshed once per change, not on each retry.
    if (!safeToReload()) {
        // The list of organisations is only read, and the organisation manager showing it is a
        // modal window: the list follows the others while it is open, the rest waits.
        if (m_organisationsStale && m_dm->DataSetOrg->isOpen()) {
            // The name is kept before the refresh, so a deletion message can still name the
            // organisation after its row is gone.
            rememberOrgName();
            m_dm->DataSetOrg->refreshRows();
        }
        m_organisationsStale = false;
        m_othersTimer->start(700);
        return;
    }
    // exchange takes the queue and leaves it empty, so changes that arrive during this apply form
    // the next batch.
    const QList<OthersChange> changes = std::exchange(m_pendingOthers, {});
    m_organisationsStale = false;
    // The ids and the year text are copied before applying, because clearing the data resets them
    // and the messages need the old values.
    const qint64 idOrg = m_state.idOrg, idYear = m_state.idYear;
    const QString yearText = m_state.yearText;
    // The name comes from the live list when locate finds the organisation. Otherwise it is the
    // remembered name, but only if that belongs to the same id, and an empty string if not.
    const QString orgName = idOrg >= 0 && m_dm->DataSetOrg->locate(QStringLiteral("_ID_ORG"), idOrg)
                                ? m_dm->DataSetOrg->fieldValue("NAME").toString()
                                : m_orgName.first == idOrg ? m_orgName.second : QString();
    const OthersEffect e = kal::applyOthersChanges(*m_dm, changes, idOrg, idYear);
    if (e.organisations || e.organisationGone)
        m_dm->DataSetOrg->refreshRows();
    if (e.organisationGone) {
        // The year is cleared before the organisation, and the caption falls back to "no
        // organisation". The chooser reopens if one is set.
        clearYearData();
        clearOrgData();
        updateCaption();
        Dlg::box(QMessageBox::Information, QStringLiteral("Сообщение"), QStringLiteral("Организация «%1» удалена другим пользователем. Ее данные закрыты; выберите другую "
                                 "организацию.")
                      .arg(orgName),
                 QMessageBox::Ok);
        if (m_chooseOrg)
            m_chooseOrg->showModal();
        return;
    }
    // The current organisation's requisites and the caption as stored now.
    if (e.organisations && idOrg >= 0)
        refreshOrganisation();
    if (e.yearGone) {
        // The highlight is reset so loadOrgYears does not go back to the deleted year.
        // openCurrentYear then opens whichever row is current, or none.
        clearYearData();
        setHighlightedYear(-1);
        loadOrgYears();
        openCurrentYear();
        Dlg::box(QMessageBox::Information, QStringLiteral("Сообщение"),
                 QStringLiteral("Отчетный год %1 удален другим пользователем. Его данные закрыты.").arg(yearText),
                 QMessageBox::Ok);
        return;
    }
    if (e.years || e.requisites) {
        // The list of years and the requisites as stored now; the open year stays open.
        WorkingCopy *years = m_dm->DataSetOrgYears;
        if (years->isOpen())
            years->refreshRows();
        // The year commands follow the number of years.
        m_periodPage->yearChanged();
    }
    // The status text appears only when rows, requisites or years actually changed.
    if (e.rows > 0 || e.requisites || e.years)
        setStatusMessage(QStringLiteral("Показаны изменения других пользователей"));
}

void TMF::rememberOrgName()
{
    const WorkingCopy *org = m_dm->DataSetOrg;
    // rowOfKey gives -1 when the organisation is not in the list. The previously remembered pair
    // then stays.
    if (const int r = org->rowOfKey(QVariant(m_state.idOrg)); r >= 0)
        m_orgName = {m_state.idOrg, org->value(r, "NAME").toString()};
}

void TMF::editFailed(const QString &message)
{
    // A cell written into a year another officer has deleted meanwhile: the year's closing
    // says so, once, rather than a message about the one record first.
    if (m_dm->isShared() && m_state.idYear >= 0) {
        try {
            const QVariant years = scalar(m_dm->ConnectionData(),
                                          QStringLiteral("select count(*) from YEARS where \"_ID_YEAR\" = ?"), {m_state.idYear});
            if (years.toInt() == 0) {
                m_dm->readOthersChanges();
                if (!m_pendingOthers.isEmpty())
                    return;
            }
        } catch (const DbError &) {
            // The server cannot be asked: the message as it is.
        }
    }
    Dlg::error(message);
}

void TMF::refreshFromDatabase()
{
    // The order is: commit open editors, queue other users' changes, and refresh the open year
    // datasets that are not being edited. Then the organisation and year lists are refreshed and
    // the queue is applied at once instead of waiting for the timer.
    if (!commitEdits())
        return;
    m_dm->readOthersChanges();
    if (m_state.idYear >= 0) {
        for (WorkingCopy *t : yearDatasets(*m_dm))
            if (t->isOpen() && !t->isEditing())
                t->refreshRows();
    }
    if (m_dm->DataSetOrg->isOpen())
        m_dm->DataSetOrg->refreshRows();
    if (m_dm->DataSetOrgYears->isOpen()) {
        m_dm->DataSetOrgYears->refreshRows();
        m_periodPage->yearChanged();
    }
    applyOthersChanges();
    if (m_state.idOrg >= 0)
        refreshOrganisation();
    setStatusMessage(QStringLiteral("Данные обновлены"));
}

// ---------------------------------------------------------------- start-up and shutdown

void TMF::setChooseOrg(TFormChooseOrg *f)
{
    m_chooseOrg = f;
    m_orgPage->setChooseOrg(f);
}

// The organisation chooser is shown modally only if it has not been shown yet.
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
    // Only the first call does anything. Clearing m_hidden also switches updateCaption from the
    // neutral caption to the normal ones.
    if (!m_hidden)
        return;
    m_hidden = false;
    setWindowOpacity(1.0);
    showMaximized();
}

void TMF::endProgram()
{
    // quit runs whatever closeEvent decides about the window.
    close();
    QCoreApplication::quit();
}

void TMF::closeEvent(QCloseEvent *e)
{
    // A window still hidden closes without asking. Otherwise the user confirms, and the chooser is
    // closed before the application quits.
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

// ---------------------------------------------------------------- working state

void TMF::showOrgData()
{
    WorkingCopy *org = m_dm->DataSetOrg;
    m_state.idOrg = org->currentRow() >= 0 ? org->fieldValue("_ID_ORG").toLongLong() : -1;
    command(QStringLiteral("sBB_Edit"))->setEnabled(m_state.idOrg >= 0);
    for (Page *p : pages())
        p->organisationChanged();
    m_dm->DataSetOrgYears->close();
    clearYearData();
}

// Only the organisation is reset here. Callers clear the year first, as applyOthersChanges does.
void TMF::clearOrgData()
{
    m_state.idOrg = -1;
    command(QStringLiteral("sBB_Edit"))->setEnabled(false);
    for (Page *p : pages())
        p->organisationChanged();
}

void TMF::showYearData() { m_periodPage->yearChanged(); }

// Closes the years list and the year's datasets, resets the year in the state and the status bar,
// and tells every page.
void TMF::clearYearData()
{
    m_dm->DataSetOrgYears->close();
    closeYearData(*m_dm);
    m_state.idYear = -1;
    m_state.yearText.clear();
    sL_currentYear->setText(YearLabel);
    for (Page *p : pages())
        p->yearChanged();
}

// When the years list is open on a row and no highlight is pending, that year is remembered.
// Example: year id 57 is current, and after reopening ordered by year the cursor returns to 57.
// The highlight is always reset at the end.
void TMF::loadOrgYears()
{
    WorkingCopy *y = m_dm->DataSetOrgYears;
    if (y->isOpen() && y->currentRow() >= 0 && m_highlightedYear < 0)
        m_highlightedYear = y->fieldValue("_ID_YEAR").toLongLong();
    y->close();
    if (m_state.idOrg >= 0) {
        y->setSelect(QStringLiteral("select * from YEARS where ID_ORG = ? order by \"YEAR\" asc"), {m_state.idOrg});
        y->open();
        if (m_highlightedYear >= 0)
            y->locate(QStringLiteral("_ID_YEAR"), m_highlightedYear);
    }
    m_highlightedYear = -1;
}

// The year comes from the current row of a non-empty list. Sections are locked before a year's
// data opens, so each opened year starts locked.
void TMF::openCurrentYear()
{
    WorkingCopy *y = m_dm->DataSetOrgYears;
    const int count = y->isOpen() ? y->rowCount() : 0;
    m_state.idYear = count > 0 && y->currentRow() >= 0 ? y->fieldValue("_ID_YEAR").toLongLong() : -1;
    if (m_state.idYear < 0) {
        closeYearData(*m_dm);
        m_state.yearText.clear();
        sL_currentYear->setText(YearLabel);
    } else {
        m_state.yearText = y->fieldValue("YEAR").toString();
        sL_currentYear->setText(YearLabel + m_state.yearText);
        lockSections();
        openYearData(*m_dm, m_state.idYear, m_state.quarter);
    }
    for (Page *p : pages())
        p->yearChanged();
}

// ---------------------------------------------------------------- delegated operations

void TMF::lockSections() { m_sectionsPage->setLocked(true); }
void TMF::unlockSections() { m_sectionsPage->setLocked(false); }
bool TMF::isLocked() const { return m_sectionsPage->isLocked(); }
bool TMF::hasSitesAndSources() const { return m_mattersPage->hasSitesAndSources(); }

// With no year open, nothing is calculated. Otherwise the chosen sections are calculated using the
// state's nitrogen-oxide rule.
static void calculate(TDM &dm, const WorkingState &st, int sections)
{
    if (st.idYear >= 0)
        calcSections(dm, st.idYear, st.nitricOxideRule, sections);
}

// Each wrapper passes one section constant, or all of them, to calculate.
void TMF::calcSection1() { calculate(*m_dm, m_state, Section1); }
void TMF::calcSection2() { calculate(*m_dm, m_state, Section2); }
void TMF::calcSection3() { calculate(*m_dm, m_state, Section3); }
void TMF::calcSection4() { calculate(*m_dm, m_state, Section4); }
void TMF::calcSection5() { calculate(*m_dm, m_state, Section5); }
void TMF::calcAllSections() { calculate(*m_dm, m_state, AllSections); }

} // namespace kal
