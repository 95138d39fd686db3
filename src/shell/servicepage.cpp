/*
 * Provides the service tab's command table and its handlers. Each Command's handler lambda
 * captures this, so the page must outlive the ribbon buttons that call it. The backup, restore and
 * check commands first pass localDatabases, which refuses them when the data module is shared. The
 * settings and about commands do nothing until setForms has supplied their forms.
 */
#include "servicepage.h"
#include "backupwindows.h"
#include "dialogs.h"
#include "formabout.h"
#include "formgetreader.h"
#include "formsettings.h"
#include "sections/core/calculation.h"
#include "store/tdm.h"
#include <QDir>
#include <QFileInfo>
#include <QStyle>
#include <QUrl>

namespace kal {

// The page has no content of its own; all of its work is in the ribbon commands.
ServicePage::ServicePage(Workspace *ws) : Page(ws, QStringLiteral("pageEmpty")) {}

QList<RibbonGroup> ServicePage::ribbonGroups()
{
    using SP = QStyle;
    // There are two groups. The update command has an empty handler, so the builder creates it
    // disabled.
    return {{QStringLiteral("Сервис"),
             {Command{"sB_Settings", QStringLiteral("Настройки"), QStringLiteral("Настройки"), SP::SP_FileDialogListView,
                      [this] { sB_SettingsClick(); }},
              Command{"sB_UpdateProgram", QStringLiteral("Обновление"), QStringLiteral("Обновление"),
                      SP::SP_BrowserReload, {}},
              Command{"sB_About", QStringLiteral("О программе"), QStringLiteral("О программе..."),
                      SP::SP_MessageBoxInformation, [this] { sB_AboutClick(); }},
              Command{"sB_Help", QStringLiteral("Справка"), QStringLiteral("Справка"), SP::SP_DialogHelpButton,
                      [this] { sB_HelpClick(); }},
              Command{"sSB_openKalvora", QStringLiteral("Сайт\r\nKalvora"),
                      QStringLiteral("Открыть сайт технической поддержки Kalvora"), SP::SP_ComputerIcon,
                      [this] { sSB_openKalvoraClick(); }}}},
            {QStringLiteral("База данных"),
             {Command{"sB_Backup", QStringLiteral("Резервная\r\nкопия…"),
                      QStringLiteral("Сохранить резервную копию базы данных в файл"), SP::SP_DialogSaveButton,
                      [this] { sB_BackupClick(); }},
              Command{"sB_Restore", QStringLiteral("Восстановить\r\nиз копии…"),
                      QStringLiteral("Восстановить базу данных из автоматической или другой резервной копии"),
                      SP::SP_ArrowBack, [this] { sB_RestoreClick(); }},
              Command{"sB_CheckDb", QStringLiteral("Проверить\r\nбазу данных"),
                      QStringLiteral("Проверить файлы базы данных и связи данных"), SP::SP_DialogApplyButton,
                      [this] { sB_CheckDbClick(); }}}}};
}

// The databases on a server are the administrator's: copies, restores and checks are made
// there, with the command line.
bool ServicePage::localDatabases()
{
    // With local databases the check passes silently. A shared setup is refused, and the message
    // names the connection's server.
    if (!m_ws->dm()->isShared())
        return true;
    Dlg::refuse(QStringLiteral("Программа работает с базами данных на сервере %1. Резервные копии, восстановление и "
                               "проверку баз на сервере выполняет его администратор.")
                    .arg(m_ws->dm()->connection().serverName()));
    return false;
}

void ServicePage::sB_BackupClick()
{
    if (localDatabases())
        backupToFile(m_ws);
}

void ServicePage::sB_RestoreClick()
{
    if (!localDatabases())
        return;
    // The restore dialog lives on the stack with the owner window as its parent. Only an accepted
    // restore reopens the organisation manager.
    TFormRestore dlg(m_ws, m_ws->owner());
    if (Dlg::exec(&dlg) == QDialog::Accepted)
        openManagerAfterRestore(m_ws);
}

void ServicePage::sB_CheckDbClick()
{
    if (!localDatabases())
        return;
    TFormDbCheck dlg(m_ws, m_ws->owner());
    // If runChecks returns false, the dialog is never shown. The manager is reopened only when the
    // dialog is then accepted.
    if (dlg.runChecks() && Dlg::exec(&dlg) == QDialog::Accepted)
        openManagerAfterRestore(m_ws); // the file was made anew through a backup
}

void ServicePage::sB_SettingsClick()
{
    // Without a settings form from setForms, the command does nothing.
    if (!m_settings)
        return;
    // The rule is read before the dialog and compared afterwards; only a change leads on to the
    // recalculation question.
    const int before = m_ws->state().nitricOxideRule;
    Dlg::exec(m_settings);
    const WorkingState &st = m_ws->state();
    if (st.nitricOxideRule == before)
        return;
    // If the user cancels, the new rule stays in force but nothing is recalculated. Without an
    // open year (negative idYear) nothing is recalculated either.
    if (!Dlg::askOkCancel(QStringLiteral("Правила рассчета были изменены. Произвести перерасчет разделов 1, 3, 5 в "
                                         "соответствии с выбранными правилами?")))
        return;
    // Sections 1, 3 and 5 depend on the rule; they are recomputed together or not at all.
    if (st.idYear >= 0)
        calcSections(*m_ws->dm(), st.idYear, st.nitricOxideRule, Section1 | Section3 | Section5);
}

void ServicePage::sB_AboutClick()
{
    if (!m_about)
        return;
    // The versions are passed in on every showing, so the form always shows the working state's
    // current values.
    m_about->setVersions(m_ws->state().programVersion, m_ws->state().baseVersion);
    Dlg::exec(m_about);
}

void ServicePage::sB_HelpClick()
{
    // The help document is looked for in the program folder, and its absence is reported before
    // anything is opened.
    const QString path = QDir(m_ws->programFolder()).filePath(helpFileName());
    if (!QFileInfo::exists(path)) {
        Dlg::error(QStringLiteral("Файл справки не найден."));
        return;
    }
    // When the system cannot open the document, a form about getting a reader is shown instead.
    if (!Dlg::openUrl(QUrl::fromLocalFile(path))) {
        TFormGetReader reader(m_ws->owner());
        Dlg::exec(&reader);
    }
}

void ServicePage::sSB_openKalvoraClick()
{
    // A failure to open the site's address is reported as a missing browser.
    if (!Dlg::openUrl(QUrl(siteUrl())))
        Dlg::error(QStringLiteral("Не удалось открыть сайт %1: в системе не найден браузер.").arg(siteUrl()));
}

} // namespace kal
