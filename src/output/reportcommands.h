#pragma once
#include "output/core/workbook.h"
#include "shell/workspace.h"
#include <QObject>

class QAction;
class QMenu;

namespace kal {

class TFormExport;

// The report commands of the two form tabs: the export dialog, the two ways of saving
// (the report folder, a file the user names), and opening the report folder.
class ReportCommands : public QObject {
    Q_OBJECT
public:
    explicit ReportCommands(Workspace *ws, QObject *parent = nullptr);
    void setExportForm(TFormExport *form) { m_form = form; }

    // The group "Экспорт" of the full form's tab or of the urgent form's.
    RibbonGroup exportGroup(bool urgent);
    // The group "Контроль" with the form check.
    RibbonGroup controlGroup(bool urgent);
    // Hangs the pop-up menus on the export buttons once the ribbon stands.
    void ribbonBuilt();

    void sRB_exportToExcelClick(bool urgent);
    void ActionExportToDefaultDirClick(bool urgent);
    void ActionExportToCustomDirClick(bool urgent);
    void sB_OpenExcelDirClick();
    void sB_CheckFormClick(bool urgent);
    // The findings window of the last check (null before the first).
    class TFormCheck *checkWindow() const { return m_check; }

    // Writes the current year's report; returns the file written, or empty when the user
    // stepped back. Errors are thrown.
    // site: one object of negative impact, or -1 for the whole organisation.
    QString exportReport(const ReportOptions &options, bool toReportFolder, qint64 site = -1);

    QAction *ActionExportToDefaultDir, *ActionExportToCustomDir;
    QAction *ActionExportToDefaultDirExpress, *ActionExportToCustomDirExpress;

private:
    Workspace *m_ws;
    TFormExport *m_form = nullptr;
    class TFormCheck *m_check = nullptr;
};

} // namespace kal
