#pragma once
#include "core/tracelog.h"
#include "store/tdm.h"
#include "store/workingstate.h"
#include <QMainWindow>
#include <QPointer>

class QAction;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QHBoxLayout;
class QTableView;
class QTreeView;
class QFrame;

namespace kal {

class TFormChooseOrg;
class TFormMaterial;
class TableModel;
class GroupedModel;
class FooterModel;
class TFormSettings;
class TFormAddYear;

// The main window: the working state, the ribbon, the central pages and the status bar.
class TMF : public QMainWindow {
    Q_OBJECT
public:
    TMF(TDM *dm, const QString &programFolder, QWidget *parent = nullptr);
    ~TMF() override;

    TDM *dm() const { return m_dm; }
    WorkingState &state() { return m_state; }
    const QString &programFolder() const { return m_programFolder; }
    TraceLog &trace() { return m_trace; }

    void setChooseOrg(TFormChooseOrg *f) { m_chooseOrg = f; }
    void setSettingsForm(TFormSettings *f) { m_settings = f; }
    void setAddYearForm(TFormAddYear *f) { m_addYear = f; }

    // The hidden-window marker: still transparent, no organisation chosen since start.
    bool isHiddenMarker() const { return m_hidden; }
    void reveal();

    // Start-up
    void doFirstShow();

    // Working state operations
    void showOrgData();
    void clearOrgData();
    void showYearData();
    void clearYearData();
    void loadOrgYears();
    void openCurrentYear();
    void setStatusMessage(const QString &text);

    // The year's inventory
    bool hasSitesAndSources() const;
    // Regroups the substance grid after sites or sources changed.
    void refreshMatters();
    // Makes a row of the substance list current in the grid.
    void selectMatter(int row);
    // Change the current substance's pollutant (ellipsis or double click) and move it.
    void changeMatter(bool byDoubleClick);
    void moveMatter();
    TFormMaterial *materialForm();

    // Guards: the refusals of commands that need an organisation or a year.
    bool needOrganisation();
    bool needYear();

    // Navigation
    int centralPage() const;
    int sectionPage() const;
    void selectRibbonTab(int k);
    void showSection(int n);
    bool isLocked() const;
    void lockSections();
    void unlockSections();
    // The year to highlight when the year list is next loaded (-1: its first row).
    void setHighlightedYear(int idYear) { m_highlightedYear = idYear; }
    int sectionShown() const { return sectionPage() + 1; }

    // Handlers, by control name
    void sRB_orgControlClick();
    void sBB_EditClick();
    void b_addYearClick();
    void b_delYearClick();
    void sB_changeYearClick();
    void sBB_YearEditClick();
    void sSB_clearMatterQClick();
    void sSB_Q1Click(int quarter);
    void sSB_MakeTable2TPClick();
    void sB_objectsNVClick();
    void sB_AddMaterialClick();
    void sB_DelMaterialClick();
    void sB_NormToFactClick();
    void sB_ClearMaterialClick();
    void sB_CompleteSectionsClick();
    void sB_addSMaterialClick();
    void sB_delSMaterialClick();
    void sB_clearSTableClick();
    void sSB_S1Click(int n);
    void sB_OpenExcelDirClick();
    void sB_LockFormClick();
    void sB_clearExpressTableClick();
    void expressFillClick(int variant);
    void sB_SettingsClick();
    void sB_AboutClick();
    void sB_HelpClick();
    void sSB_openKalvoraClick();
    void DBLookupListOrgYearsMouseDown();

    // The maker's site and support address.
    static QString siteUrl() { return QStringLiteral("https://kalvora-soft.example.org"); }
    static QString supportMail() { return QStringLiteral("support@kalvora-soft.example.org"); }
    static QString helpFileName() { return QStringLiteral("Руководство по Kalvora-2ТП (воздух).pdf"); }

    // Controls (objectName = the member's name)
    QTabBar *sMenu = nullptr;
    QStackedWidget *ribbonPages = nullptr;
    QMenu *mainMenu = nullptr;
    QAction *menuUpdate = nullptr;
    QStackedWidget *sCentralArea = nullptr;
    QStackedWidget *sPageSections = nullptr;
    QLabel *sSectionLabel = nullptr;
    QLabel *sL_currentYear = nullptr;
    QLabel *statusMessage = nullptr;
    QListView *DBLookupListOrgYears = nullptr;
    QTableView *DBGridEhS[5] = {};
    QTableView *DBGridEh2 = nullptr;
    TableModel *sectionModels[5] = {};
    TableModel *expressModel = nullptr;
    QTreeView *DBGridEhMatters = nullptr;
    QTableView *mattersFooter = nullptr;
    GroupedModel *mattersModel = nullptr;
    FooterModel *mattersFooterModel = nullptr;
    QFrame *sPanelYearsList = nullptr;

    QToolButton *sRB_orgControl, *sBB_Edit, *b_addYear, *b_delYear, *sB_changeYear, *sBB_YearEdit,
        *sSB_clearMatterQ, *sRB_ImportFromXML, *sSB_Q1, *sSB_Q2, *sSB_Q3, *sSB_Q4, *sSB_MakeTable2TP,
        *sRB_ImportFromKalvora, *sB_objectsNV, *sB_AddMaterial, *sB_DelMaterial, *sB_NormToFact,
        *sB_ClearMaterial, *sSB_MakeTable2TP_from, *sB_CompleteSections, *sB_addSMaterial,
        *sB_delSMaterial, *sB_clearSTable, *sSB_S1, *sSB_S2, *sSB_S3, *sSB_S4, *sSB_S5,
        *sB_CompleteSections_1, *sRB_exportToExcel, *sB_OpenExcelDir, *sB_LockForm, *sB_CompleteExpress,
        *sB_clearExpressTable, *sRB_exportToExcelExpress, *sB_OpenExcelDirExpress, *sB_Settings,
        *sB_UpdateProgram, *sB_About, *sB_Help, *sSB_openKalvora;

    // Requisites shown on the "Организация" and "Отчетный период" pages
    QLineEdit *orgName, *orgInn, *orgKpp, *orgAddress, *orgOkpo, *orgPost, *orgCompiler, *orgPhone;
    QLineEdit *yearOrgName, *yearOrgInn, *yearOrgKpp, *yearAddress, *yearOkpo, *yearPost, *yearCompiler,
        *yearPhone, *yearDate;

protected:
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void buildRibbon();
    void buildPages();
    QToolButton *command(const char *name, const QString &caption, const QString &hint, int icon,
                         void (TMF::*handler)());
    void guarded(const std::function<void()> &f);
    void onRibbonTab(int index);
    void setOrgFields(bool blank);

    TDM *m_dm;
    WorkingState m_state;
    QString m_programFolder;
    TraceLog m_trace;
    bool m_hidden = true;
    int m_highlightedYear = -1;
    TFormMaterial *m_material = nullptr;
    void buildMattersPage(QWidget *page);
    bool mattersEvent(QObject *o, QEvent *e);
    int m_lastRibbonTab = 1;
    TFormChooseOrg *m_chooseOrg = nullptr;
    TFormSettings *m_settings = nullptr;
    TFormAddYear *m_addYear = nullptr;
    QButtonGroup *m_quarterGroup = nullptr;
    QButtonGroup *m_sectionGroup = nullptr;
};

} // namespace kal
