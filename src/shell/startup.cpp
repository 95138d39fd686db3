#include "startup.h"
#include "application.h"
#include "backupwindows.h"
#include "formabout.h"
#include "formsettings.h"
#include "mainform.h"
#include "organisations/formaddyear.h"
#include "organisations/formchooseorg.h"
#include "organisations/orgpages.h"
#include "servicepage.h"
#include "sections/sectionspage.h"
#include "output/formexport.h"
#include "output/reportcommands.h"
#include "sections/formdetails1.h"
#include "core/termination.h"
#include "splash.h"
#include "store/firebirdenv.h"
#include "store/tdm.h"
#include "version.h"
#include <QElapsedTimer>
#include <QThread>

namespace kal {

Program::Program(const QString &programFolder)
{
    // The start-up order: the data module, the main window, then the long-lived dialogs.
    dm = std::make_unique<TDM>(nullptr);
    mf = new TMF(dm.get(), programFolder);
    chooseOrg = new TFormChooseOrg(mf, mf);
    addOrg = new TFormAddOrg(mf, mf);
    about = new TFormAbout(mf);
    settings = new TFormSettings(&mf->state(), programFolder, mf);
    addYear = new TFormAddYear(mf, mf);
    detailS1 = new TFormDetailS1(mf);
    update = new TFormUpdate(mf);
    exportForm = new TFormExport(mf);
    chooseOrg->setAddOrg(addOrg);
    mf->setChooseOrg(chooseOrg);
    mf->periodPage()->setAddYearForm(addYear);
    mf->servicePage()->setForms(about, settings);
    TMF *window = mf;
    dm->setBeforeServiceRefresh([window] { return autoCopyBefore(window, QStringLiteral("перед обновлением справочника")); });
    detailS1->setWorkspace(mf);
    mf->sectionsPage()->setDetailForm(detailS1);
    mf->reportCommands()->setExportForm(exportForm);
}

Program::~Program()
{
    delete mf; // owns the dialogs
    dm.reset();
}

int runProgram(int argc, char **argv)
{
    ensureFirebirdLock();
    KalvoraApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    app.installRussianTranslations();
    const QString folder = QCoreApplication::applicationDirPath();
    // A logout or kill ends the program as its exit does: what is stored stays stored, the
    // databases are detached as the data module goes, and the program ends with status 0.
    TerminationWatch watch;
    QObject::connect(&watch, &TerminationWatch::terminate, &app, [] {
        TDM::shutdownEngine();
        QCoreApplication::exit(0);
    });
    int rc = 0;
    try {
        auto *splash = new TFormSplash(QStringLiteral(KALVORA_VERSION));
        splash->show();
        QElapsedTimer t0;
        t0.start();
        while (t0.elapsed() < 3000) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        if (TerminationWatch::requested()) {
            delete splash;
            return 0;
        }
        QCoreApplication::setApplicationName(QStringLiteral("Kalvora. 2-ТП (воздух)"));
        QGuiApplication::setApplicationDisplayName(QString());
        Program program(folder);
        QObject::connect(program.dm.get(), &TDM::attached, &watch, &TerminationWatch::arm);
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        splash->close();
        delete splash;
        program.mf->doFirstShow();
        if (program.mf->isHiddenMarker() || TerminationWatch::requested())
            return 0; // the manager was left without a choice, or the session ended
        rc = app.exec();
    } catch (const std::exception &e) {
        // The session ended the program and stopped the engine: what failed after that is
        // no error of the user's work.
        if (TerminationWatch::requested())
            return 0;
        KalvoraApplication::showError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    return rc;
}

} // namespace kal
