#include "startup.h"
#include "application.h"
#include "formabout.h"
#include "formsettings.h"
#include "mainform.h"
#include "organisations/formaddyear.h"
#include "organisations/formchooseorg.h"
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
    dm = std::make_unique<TDM>(nullptr);
    creationOrder << QStringLiteral("TDM");
    mf = new TMF(dm.get(), programFolder);
    creationOrder << QStringLiteral("TMF");
    addOrg = new TFormAddOrg(mf, mf);
    chooseOrg = new TFormChooseOrg(mf, addOrg, mf);
    creationOrder << QStringLiteral("TFormChooseOrg") << QStringLiteral("TFormAddOrg") << QStringLiteral("TFormAbout");
    settings = new TFormSettings(&mf->state(), programFolder, mf);
    creationOrder << QStringLiteral("TFormSettings");
    addYear = new TFormAddYear(mf, mf);
    creationOrder << QStringLiteral("TFormAddYear");
    detailS1 = new TFormDetailS1(mf);
    creationOrder << QStringLiteral("TFormDetailS1");
    update = new TFormUpdate(mf);
    creationOrder << QStringLiteral("TFormUpdate");
    exportForm = new TFormExport(mf);
    creationOrder << QStringLiteral("TFormExport");
    mf->setChooseOrg(chooseOrg);
    mf->setSettingsForm(settings);
    mf->setAddYearForm(addYear);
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
