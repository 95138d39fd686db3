#pragma once
#include "page.h"

namespace kal {

class TFormAbout;
class TFormSettings;

// The "Сервис" tab: an empty page with the settings, about, help and site commands, and the
// backups, restore and check of the database.
class ServicePage : public Page {
    Q_OBJECT
public:
    explicit ServicePage(Workspace *ws);
    QList<RibbonGroup> ribbonGroups() override;
    void setForms(TFormAbout *about, TFormSettings *settings)
    {
        m_about = about;
        m_settings = settings;
    }

    void sB_SettingsClick();
    void sB_AboutClick();
    void sB_HelpClick();
    void sSB_openKalvoraClick();
    bool localDatabases();
    void sB_BackupClick();
    void sB_RestoreClick();
    void sB_CheckDbClick();

    // The maker's site and support address, and the help document beside the program.
    static QString siteUrl() { return QStringLiteral("https://kalvora-soft.example.org"); }
    static QString supportMail() { return QStringLiteral("support@kalvora-soft.example.org"); }
    static QString helpFileName() { return QStringLiteral("Руководство по Kalvora-2ТП (воздух).pdf"); }

private:
    TFormAbout *m_about = nullptr;
    TFormSettings *m_settings = nullptr;
};

} // namespace kal
