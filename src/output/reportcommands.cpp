/*
 * Carries out the report commands of the form tabs: building the ribbon groups, checking the form
 * and writing the report workbook. Every export path ends in exportReport. The ribbon button goes
 * through the TFormExport dialog, while the two menu actions on the button's arrow skip it and use
 * the default edition. exportReport reads the report data, runs the same control as the check
 * command, asks before saving a form with errors, picks the path and writes the workbook. The
 * export dialog comes from outside through setExportForm. The findings window is created on the
 * first check that finds something and is reused after that.
 */
#include "reportcommands.h"
#include "core/reportdata.h"
#include "core/reportfolder.h"
#include "core/workbook.h"
#include "organisations/core/requisites.h"
#include "sections/core/comparison.h"
#include "formexport.h"
#include "formcheckwindow.h"
#include "core/formcheck.h"
#include "shell/dialogs.h"
#include "shell/ribbon.h"
#include "store/dberror.h"
#include "store/tdm.h"
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>

namespace kal {

ReportCommands::ReportCommands(Workspace *ws, QObject *parent) : QObject(parent), m_ws(ws)
{
    // Each menu action runs its handler only when the workspace first commits pending edits and
    // then has a year. If commitEdits fails, needYear is not asked.
    auto action = [this](const char *name, const QString &text, std::function<void()> handler) {
        auto *a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, handler] {
            RibbonBuilder::run([this, handler] {
                if (m_ws->commitEdits() && m_ws->needYear())
                    handler();
            });
        });
        return a;
    };
    const QString toFolder = QStringLiteral("Сохранить в папку по умолчанию");
    const QString saveAs = QStringLiteral("Сохранить как...");
    // The four actions differ only in the form (full or urgent) and the save mode they pass on.
    ActionExportToDefaultDir = action("ActionExportToDefaultDir", toFolder, [this] { ActionExportToDefaultDirClick(false); });
    ActionExportToCustomDir = action("ActionExportToCustomDir", saveAs, [this] { ActionExportToCustomDirClick(false); });
    ActionExportToDefaultDirExpress =
        action("ActionExportToDefaultDirExpress", toFolder, [this] { ActionExportToDefaultDirClick(true); });
    ActionExportToCustomDirExpress =
        action("ActionExportToCustomDirExpress", saveAs, [this] { ActionExportToCustomDirClick(true); });
}

RibbonGroup ReportCommands::exportGroup(bool urgent)
{
    using SP = QStyle;
    // The command names differ between the two tabs. ribbonBuilt looks the export buttons up by
    // these exact names to hang their menus.
    return {QStringLiteral("Экспорт"),
            {Command{urgent ? "sRB_exportToExcelExpress" : "sRB_exportToExcel", QStringLiteral("Сформировать\r\nотчет в Excel"),
                     QStringLiteral("Сохранить отчет..."), SP::SP_DialogSaveButton,
                     [this, urgent] { sRB_exportToExcelClick(urgent); }, Need::Year},
             Command{urgent ? "sB_OpenExcelDirExpress" : "sB_OpenExcelDir", QStringLiteral("Открыть папку\r\nс отчетом"),
                     QStringLiteral("Открыть папку, содержащую отчеты"), SP::SP_DialogOpenButton,
                     [this] { sB_OpenExcelDirClick(); }, Need::Year}}};
}

RibbonGroup ReportCommands::controlGroup(bool urgent)
{
    return {QStringLiteral("Контроль"),
            {Command{urgent ? "sB_CheckExpress" : "sB_CheckForm", QStringLiteral("Проверить\r\nформу"),
                     QStringLiteral("Проверить контрольные соотношения формы"), QStyle::SP_DialogApplyButton,
                     [this, urgent] { sB_CheckFormClick(urgent); }, Need::Year}}};
}

void ReportCommands::sB_CheckFormClick(bool urgent)
{
    const WorkingState &st = m_ws->state();
    TDM *dm = m_ws->dm();
    // Reads the stored report of the current organisation and year. The full form also gets its
    // nearest earlier filled year, so the control can weigh changes against changeThreshold.
    ReportData data = readReportData(dm->ConnectionData(), st.idOrg, st.idYear);
    if (!urgent) // the warnings between periods
        addComparedYear(data, dm->ConnectionData(), dm->ConnectionService(), st.idYear, st.changeThreshold);
    const QList<CheckFinding> findings = urgent ? checkExpress(data) : checkForm(data, st.nitricOxideRule);
    // A clean result hides an open findings window, so stale findings are not left on screen, and
    // then reports success.
    if (findings.isEmpty()) {
        if (m_check)
            m_check->hide();
        Dlg::box(QMessageBox::Information, QStringLiteral("Сообщение"), QStringLiteral("Ошибок не обнаружено."),
                 QMessageBox::Ok);
        return;
    }
    // Created on the first check with findings and parented to the workspace's owner window. Its
    // signal is connected only here, so later checks reuse the window without duplicating the
    // connection.
    if (!m_check) {
        m_check = new TFormCheck(m_ws->owner());
        connect(m_check, &TFormCheck::cellRequested, this, [this](int section, int row, const QString &field) {
            m_ws->showFormCell(section, row, field);
        });
    }
    m_check->showFindings(findings);
    m_check->show();
    m_check->raise();
    // The list takes the keys: arrows to a finding, Enter to its cell.
    m_check->activateWindow();
    m_check->sG_findings->setFocus();
}

void ReportCommands::ribbonBuilt()
{
    // The arrow beside each export button offers the two ways of saving without the dialog;
    // the default item comes first.
    const std::pair<const char *, std::pair<QAction *, QAction *>> buttons[] = {
        {"sRB_exportToExcel", {ActionExportToDefaultDir, ActionExportToCustomDir}},
        {"sRB_exportToExcelExpress", {ActionExportToDefaultDirExpress, ActionExportToCustomDirExpress}}};
    for (const auto &[name, actions] : buttons) {
        // A button missing from the ribbon is skipped.
        QToolButton *b = m_ws->command(QString::fromLatin1(name));
        if (!b)
            continue;
        auto *menu = new QMenu(b);
        menu->setObjectName(QString::fromLatin1(name) + QStringLiteral("Menu"));
        menu->addAction(actions.first);
        menu->addAction(actions.second);
        menu->setDefaultAction(actions.first);
        b->setMenu(menu);
        // MenuButtonPopup keeps the button's own click (the dialog) and lets the arrow open the
        // menu of direct saves.
        b->setPopupMode(QToolButton::MenuButtonPopup);
    }
}

void ReportCommands::sRB_exportToExcelClick(bool urgent)
{
    // Does nothing until setExportForm has supplied the dialog.
    if (!m_form)
        return;
    const QSqlDatabase data = m_ws->dm()->ConnectionData();
    const std::optional<OrgYear> compared = previousFilledYear(data, m_ws->state().idYear);
    // A compared year of 0 means no earlier filled year exists; the dialog then disables the
    // comparison.
    m_form->prepare(urgent ? 1 : 0, yearSites(data, m_ws->state().idYear), m_ws->state().yearText.toInt(),
                    compared ? compared->year : 0);
    if (Dlg::exec(m_form) != QDialog::Accepted)
        return;
    // The values read back are those record stored when a save button closed the dialog.
    exportReport({m_form->docType() == 1, m_form->docYear(), m_form->comparison()},
                 m_form->saveMode() == TFormExport::ToReportFolder, m_form->site());
}

void ReportCommands::ActionExportToDefaultDirClick(bool urgent)
{
    // Skips the dialog. It uses the tab's form, the edition defaultEdition gives for the reporting
    // year, and the whole organisation through exportReport's default site of -1.
    exportReport({urgent, defaultEdition(m_ws->state().yearText.toInt(), urgent)}, true);
}

void ReportCommands::ActionExportToCustomDirClick(bool urgent)
{
    exportReport({urgent, defaultEdition(m_ws->state().yearText.toInt(), urgent)}, false);
}

// A file that stands there already is replaced only when the user says so.
static bool mayReplace(const QString &path)
{
    // True at once when nothing is at the path. Otherwise the answer to the OK/Cancel question
    // decides.
    return !QFileInfo::exists(path)
           || Dlg::askOkCancel(QStringLiteral("Файл «%1» уже существует. Заменить его?").arg(QDir::toNativeSeparators(path)));
}

QString ReportCommands::exportReport(const ReportOptions &options, bool toReportFolder, qint64 site)
{
    const WorkingState &st = m_ws->state();
    TDM *dm = m_ws->dm();
    // The site is passed on: -1 asks for the organisation as a whole, any other key for that one
    // site.
    ReportData data =
        reportData(dm->ConnectionData(), dm->ConnectionService(), st.idOrg, st.idYear, site, st.nitricOxideRule);
    // The stored report of the organisation is compared with its nearest earlier filled year.
    if (site < 0 && !options.urgent)
        addComparedYear(data, dm->ConnectionData(), dm->ConnectionService(), st.idYear, st.changeThreshold);
    // What leaves the program is checked first; errors are the officer's to weigh.
    const int errors =
        errorCount(options.urgent ? checkExpress(data) : checkForm(data, st.nitricOxideRule));
    // The control result is only counted. Zero errors saves without asking. Any errors bring a
    // question, and Cancel returns an empty path, like every other step back.
    if (errors > 0 && !Dlg::askOkCancel(QStringLiteral("Форма содержит ошибки контроля (%1). Сохранить отчет?").arg(errors)))
        return {};
    QString path;
    if (toReportFolder) {
        // The folder is derived from the program folder, the organisation's INN and KPP and the
        // report year. mkpath creates all missing levels, and a failure is thrown rather than
        // returned.
        const QString folder = reportFolder(m_ws->programFolder(), data.inn, data.kpp, data.year);
        if (!QDir().mkpath(folder))
            throw DbError(QStringLiteral("Не удалось создать папку «%1»: проверьте права на запись в папку программы.")
                              .arg(QDir::toNativeSeparators(folder)));
        // The name depends on the form type, the year and the site name, so saving the same report
        // again lands on the same file and asks before replacing it.
        path = QDir(folder).filePath(reportFileName(options.urgent, data.year, data.siteName));
        if (!mayReplace(path))
            return {};
    } else {
        // The suggested name is 2tp.xlsx for the organisation, or "2tp <site>.xlsx" with the site
        // name passed through safeFileName.
        path = Dlg::saveFileName(QStringLiteral("Сохранение отчета"), QStringLiteral("Книга Excel (*.xlsx)"),
                                 data.siteName.isEmpty() ? QStringLiteral("2tp.xlsx")
                                                         : QStringLiteral("2tp %1.xlsx").arg(safeFileName(data.siteName)));
        // An empty path means the user closed the file dialog.
        if (path.isEmpty())
            return {};
        // The dialog asked about the name typed; a name given the extension here is asked about here.
        if (!path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) {
            path += QStringLiteral(".xlsx");
            if (!mayReplace(path))
                return {};
        }
    }
    // Writing errors propagate to the caller; the status line and the returned path follow only a
    // finished write.
    writeReportWorkbook(data, options, path);
    m_ws->setStatusMessage(QStringLiteral("Отчет сохранен: %1").arg(QDir::toNativeSeparators(path)));
    return path;
}

void ReportCommands::sB_OpenExcelDirClick()
{
    const WorkingState &st = m_ws->state();
    const OrgRequisites org = loadOrganisation(m_ws->dm()->ConnectionData(), st.idOrg);
    // No folder is made here: with nothing saved yet for this organisation and year, it is said.
    const QString folder = existingReportFolder(m_ws->programFolder(), org.inn, org.kpp, st.yearText.toInt());
    if (folder.isEmpty()) {
        m_ws->setStatusMessage(QStringLiteral("Отчеты за %1 год еще не сохранялись: папка появится с первым отчетом")
                                   .arg(st.yearText));
        return;
    }
    // openUrl returns false when the system has no handler for folders, and that is reported as an
    // error.
    if (!Dlg::openUrl(QUrl::fromLocalFile(folder)))
        Dlg::error(QStringLiteral("Не удалось открыть папку «%1»: в системе не найдена программа, которая показывает папки.")
                       .arg(QDir::toNativeSeparators(folder)));
}

} // namespace kal
