#include "startup.h"
#include "application.h"
#include "formabout.h"
#include "formsettings.h"
#include "mainform.h"
#include "organisations/formaddyear.h"
#include "organisations/formchooseorg.h"
#include "organisations/orgpages.h"
#include "servicepage.h"
#include "output/formexport.h"
#include "sections/formdetails1.h"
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
    const QString folder = QCoreApplication::applicationDirPath();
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
        QCoreApplication::setApplicationName(QStringLiteral("Kalvora. 2-ТП (воздух)"));
        QGuiApplication::setApplicationDisplayName(QString());
        Program program(folder);
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        splash->close();
        delete splash;
        program.mf->doFirstShow();
        if (program.mf->isHiddenMarker())
            return 0; // the manager was left without a choice
        rc = app.exec();
    } catch (const std::exception &e) {
        KalvoraApplication::showError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    return rc;
}

} // namespace kal
