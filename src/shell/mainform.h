#pragma once
#include <QTimer>
#include "core/tracelog.h"
#include "ribbon.h"
#include "store/tdm.h"
#include "store/workingstate.h"
#include "workspace.h"
#include <QMainWindow>
#include <memory>

class QLabel;
class QMenu;
class QAction;
class QStackedWidget;
class QTabBar;

namespace kal {

class Page;
class OrganisationPage;
class PeriodPage;
class QuarterlyPage;
class MattersPage;
class SectionsPage;
class ExpressPage;
class ReportCommands;
class ServicePage;
class TFormChooseOrg;

// The main window as a frame: the ribbon host, the central pages, the status bar, the
// working state with its guards, and navigation. Each subsystem's page owns its widgets
// and the handlers of its commands.
class TMF : public QMainWindow, public Workspace {
    Q_OBJECT
public:
    TMF(TDM *dm, const QString &programFolder, QWidget *parent = nullptr);
    ~TMF() override;

    // Workspace
    TDM *dm() const override { return m_dm; }
    WorkingState &state() override { return m_state; }
    const QString &programFolder() const override { return m_programFolder; }
    TraceLog &trace() override { return m_trace; }
    QWidget *owner() override { return this; }
    bool needOrganisation() override;
    bool needYear() override;
    void showOrgData() override;
    void clearOrgData() override;
    void showYearData() override;
    void clearYearData() override;
    void loadOrgYears() override;
    void openCurrentYear() override;
    void setHighlightedYear(qint64 idYear) override { m_highlightedYear = idYear; }
    void setStatusMessage(const QString &text) override;
    void updateCaption() override;
    void refreshOrganisation() override;
    bool isHiddenMarker() const override { return m_hidden; }
    void reveal() override;
    void endProgram() override;
    QToolButton *command(const QString &name) const override { return m_ribbon.button(name); }
    bool commitEdits() override;
    void editFailed(const QString &message) override;
    QAction *undoAction() const override { return m_undo; }
    QAction *redoAction() const override { return m_redo; }
    // Takes back (or makes again) the last step of the history of edits: nothing while a
    // cell editor is open, whose own undo the keys are then.
    void undoEdit();
    void redoEdit();
    // F5 "Обновить": what other officers changed is read at once, and every open table of
    // the year again.
    void refreshFromDatabase();
    QAction *refreshAction() const { return m_refresh; }

    // Start-up: the organisation manager's first showing.
    void doFirstShow();
    void setChooseOrg(TFormChooseOrg *f);

    // The named operations of the program, delegated to the pages.
    void lockSections();
    void unlockSections();
    bool isLocked() const;
    bool hasSitesAndSources() const;
    // The section calculations of the current year under the rule in force; each writes
    // its sections in one transaction. Without a current year they change nothing.
    void calcSection1();
    void calcSection2();
    void calcSection3();
    void calcSection4();
    void calcSection5();
    void calcAllSections();

    // Navigation
    void selectRibbonTab(int k) override;
    void showFormCell(int section, int row, const QString &field) override;
    int centralPage() const;
    QString statusText() const;
    QString yearLabelText() const;

    OrganisationPage *organisationPage() const { return m_orgPage; }
    PeriodPage *periodPage() const { return m_periodPage; }
    QuarterlyPage *quarterlyPage() const { return m_quarterlyPage; }
    MattersPage *mattersPage() const { return m_mattersPage; }
    SectionsPage *sectionsPage() const { return m_sectionsPage; }
    ExpressPage *expressPage() const { return m_expressPage; }
    ReportCommands *reportCommands() const { return m_report; }
    ServicePage *servicePage() const { return m_servicePage; }
    QTabBar *ribbonTabs() const { return sMenu; }
    QMenu *menu() const { return mainMenu; }

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void buildRibbon();
    QList<RibbonGroup> withExport(QList<RibbonGroup> groups, bool urgent);
    void onRibbonTab(int index);
    QList<Page *> pages() const;
    void applyEdit(bool redo);
    void updateHistoryActions();
    // Other officers' changes are shown at a safe moment: never under an open cell editor,
    // a row in edit or a dialog; until then they wait.
    void othersChanged(const QList<OthersChange> &changes);
    bool safeToReload() const;
    void applyOthersChanges();
    // The current organisation's name as the list shows it, for the message should the list
    // lose it while a modal window is open.
    void rememberOrgName();
    QList<OthersChange> m_pendingOthers;
    bool m_organisationsStale = false;
    QPair<qint64, QString> m_orgName{-1, QString()};
    QTimer *m_othersTimer = nullptr;
    QAction *m_refresh = nullptr;

    TDM *m_dm;
    WorkingState m_state;
    QString m_programFolder;
    TraceLog m_trace;
    bool m_hidden = true;
    qint64 m_highlightedYear = -1;
    int m_lastRibbonTab = 1;
    RibbonBuilder m_ribbon;
    TFormChooseOrg *m_chooseOrg = nullptr;

    QTabBar *sMenu = nullptr;
    QStackedWidget *ribbonPages = nullptr;
    QMenu *mainMenu = nullptr;
    QAction *menuUpdate = nullptr;
    QAction *m_undo = nullptr;
    QAction *m_redo = nullptr;
    QStackedWidget *sCentralArea = nullptr;
    QLabel *sL_currentYear = nullptr;
    QLabel *statusMessage = nullptr;

    OrganisationPage *m_orgPage = nullptr;
    PeriodPage *m_periodPage = nullptr;
    QuarterlyPage *m_quarterlyPage = nullptr;
    MattersPage *m_mattersPage = nullptr;
    SectionsPage *m_sectionsPage = nullptr;
    ExpressPage *m_expressPage = nullptr;
    ReportCommands *m_report = nullptr;
    ServicePage *m_servicePage = nullptr;
};

} // namespace kal
