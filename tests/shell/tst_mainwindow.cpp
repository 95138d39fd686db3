// Start-up order, the hidden main window, navigation, refusals, settings, help, about and exit.
#include "organisations/formchooseorg.h"
#include "shell/application.h"
#include "shell/core/settingsfile.h"
#include "shell/dialogs.h"
#include "shell/formabout.h"
#include "shell/formsettings.h"
#include "shell/mainform.h"
#include "shell/splash.h"
#include "shell/startup.h"
#include "store/sql.h"
#include "testutil.h"
#include "version.h"
#include <QListView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QRegularExpression>
#include <QDoubleSpinBox>
#include <QtTest>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <QMenu>
#include <QStackedWidget>

using namespace kal;
using namespace kal::test;

// Qt Test fixture whose private slots are run in order by QTest, each between init and cleanup.
// The tests that need a running program call start(), and each test leaves its program and folder
// for cleanup to destroy.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramFolder> folder;
    // Made on the path of folder; cleanup resets it before the folder, so the program is gone
    // before its folder is removed.
    std::unique_ptr<Program> program;

    // Shortcut through the program's main window pointer, used by nearly every check below.
    TMF *mf() { return program->mf; }
    // findChild returns nullptr when no child has that object name, so a misspelt name makes the
    // test crash at the call instead of failing a comparison.
    QToolButton *button(const char *name) { return mf()->findChild<QToolButton *>(QString::fromLatin1(name)); }
    // Text of the most recent entry in test::shown(), or an empty string when nothing was shown,
    // so a comparison with an expected message fails instead of reading past an empty list.
    static QString lastText() { return test::shown().isEmpty() ? QString() : test::shown().last().text; }

    // A running program whose manager has connected.
    void start()
    {
        // A new folder for every test, made before the program because the program is built on its
        // path.
        folder = std::make_unique<ProgramFolder>();
        program = std::make_unique<Program>(folder->path());
        program->chooseOrg->FormShow();
    }

    // An organisation chosen through the manager, with an optional year row.
    void chooseOrganisation(const QString &name, bool withYear)
    {
        // The organisation is added through the add form's own apply handler, the same path a user
        // takes.
        program->addOrg->EditNameNewOrg->setText(name);
        program->addOrg->b_applyAddOrgClick();
        // The year row is inserted straight into YEARS for the current organisation row, before
        // the choice below is confirmed, so it already exists when the organisation is chosen.
        if (withYear)
            execSql(mf()->dm()->ConnectionData(), "insert into YEARS (ID_ORG, \"YEAR\") values (?, 2016)",
                    {mf()->dm()->DataSetOrg->fieldValue("_ID_ORG")});
        // Confirming the choice is what takes the main window out of its hidden state (see
        // chooseAddAndExit).
        program->chooseOrg->sBB_chooseClick();
    }

private slots:
    void initTestCase() { initTestEnvironment(); }
    // Runs before every test, so the message list and queued answers of one test do not leak into
    // the next.
    void init() { test::reset(); }
    void cleanup()
    {
        // Order matters: program first, then the folder it was made on.
        program.reset();
        folder.reset();
    }

    void startUpOrderAndHiddenWindow()
    {
        start();
        // The long-lived windows, as the main window's children in the order they were made
        // (the data module came before the window, which is made on it).
        QStringList made;
        // Only children whose object name starts with "TForm" are kept, so other children of the
        // window do not disturb the order compared below.
        for (QObject *c : mf()->children())
            if (c->objectName().startsWith(QLatin1String("TForm")))
                made << c->objectName();
        QCOMPARE(made, QStringList({"TFormChooseOrg", "TFormAddOrg", "TFormAbout", "TFormSettings", "TFormAddYear",
                                    "TFormDetailS1", "TFormUpdate", "TFormExport"}));
        QCOMPARE(mf()->dm(), program->dm.get());
        QVERIFY(mf()->isHiddenMarker());
        QVERIFY(!mf()->isVisible());
        QVERIFY(program->chooseOrg->wasShown());
        QVERIFY(mf()->dm()->DataSetOrg->isOpen());
        QCOMPARE(mf()->state().programVersion, QStringLiteral(KALVORA_VERSION));
        QCOMPARE(mf()->state().baseVersion, QStringLiteral("2026.12"));
        // -1 is the start value of idOrg while no organisation has been chosen.
        QCOMPARE(mf()->state().idOrg, -1);
        QVERIFY(!button("sBB_Edit")->isEnabled());
        // the always-disabled commands
        for (const char *n : {"sRB_ImportFromKalvora",
                              "sRB_ImportFromXML", "sB_UpdateProgram"})
            QVERIFY2(!button(n)->isEnabled(), n);
        // The menu's second action is expected to be disabled from the start.
        QVERIFY(!mf()->menu()->actions().at(1)->isEnabled());
        QCOMPARE(mf()->centralPage(), 0);
        // The ribbon starts on tab 1 while the central area shows page 0; navigation shows that
        // tab k maps to page k - 1.
        QCOMPARE(mf()->ribbonTabs()->currentIndex(), 1);
        // the trace switch is off: no Log.txt is written
        QVERIFY(!QFile::exists(folder->file("Log.txt")));
    }

    void leavingTheManagerWithoutChoiceEndsTheProgram()
    {
        start();
        // Closing the manager with nothing chosen must not reach the exit question that closing
        // the visible window asks.
        program->chooseOrg->sBB_closeClick();
        QVERIFY(!mf()->isVisible());
        QVERIFY(mf()->isHiddenMarker());
        QVERIFY(test::shown().isEmpty()); // no exit question
    }

    void failedConnectionKeepsTheManagerEmpty()
    {
        folder = std::make_unique<ProgramFolder>();
        // The data file is removed before the program is constructed, since the connection is made
        // while the program starts.
        QFile::remove(folder->file(DataFileName));
        program = std::make_unique<Program>(folder->path());
        program->chooseOrg->FormShow();
        // the connection message, and the cause on a second line
        QCOMPARE(lastText(), QStringLiteral("Не удалось установить соединение с базой данных. Проверьте правильность "
                                            "имени и типа файла.\nФайл «2TP_AIR_DATA.FDB» не найден в папке программы."));
        QCOMPARE(test::shown().last().caption, QStringLiteral("Ошибка"));
        // With no connection, both the choose and add buttons are disabled and the list stays
        // empty.
        QVERIFY(!program->chooseOrg->sBB_choose->isEnabled());
        QVERIFY(!program->chooseOrg->b_addOrgName->isEnabled());
        QCOMPARE(program->chooseOrg->DBLookupListBoxOrg->model()->rowCount(), 0);
        // Called directly, bypassing the disabled button, to show the handler itself also does
        // nothing.
        program->chooseOrg->sBB_chooseClick(); // nothing happens
        QVERIFY(mf()->isHiddenMarker());
    }

    void splashFadesInAndTraceLines()
    {
        TFormSplash splash(QStringLiteral("1.2.3.4"));
        QCOMPARE(splash.picture().size(), QSize(600, 400));
        QVERIFY(splash.picture().hasAlphaChannel());
        QList<int> alphas;
        // Eighteen ticks: alpha is 15 after the first tick and 255 by the seventeenth (index 16),
        // where it stays while fading has stopped.
        for (int i = 0; i < 18; ++i) {
            splash.tick();
            alphas << splash.alpha();
        }
        QCOMPARE(alphas.first(), 15);
        QCOMPARE(alphas[16], 255);
        QCOMPARE(alphas[17], 255);
        QVERIFY(!splash.isFading());

        QTemporaryDir dir;
        TraceLog log;
        log.setFolder(dir.path());
        // Writes made while the log is disabled leave no file behind, even with a folder set.
        log.write(QStringLiteral(">TMF::TMF")); // off: nothing written
        QVERIFY(!QFile::exists(log.path()));
        log.setEnabled(true);
        log.separator();
        log.write(QStringLiteral("<MF::TMF"));
        QFile f(log.path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        // The file is split on '\n', so each written line is expected to end in one space before
        // the break; the separator is 70 dashes.
        QCOMPARE(lines[0], QByteArray(70, '-') + ' ');
        QVERIFY(lines[1].endsWith("<MF::TMF "));
    }

    void navigation()
    {
        start();
        // Ribbon tabs 1 to 7 map to central pages 0 to 6.
        for (int k = 1; k <= 7; ++k) {
            mf()->selectRibbonTab(k);
            QCOMPARE(mf()->centralPage(), k - 1);
        }
        QCOMPARE(mf()->findChild<QStackedWidget *>("sCentralArea")->currentWidget()->objectName(), QStringLiteral("pageEmpty")); // "Сервис"
        mf()->selectRibbonTab(3);
        // Tab 0 opens the menu, so neither the page nor the selected tab may change.
        mf()->selectRibbonTab(0); // the menu tab changes nothing
        QCOMPARE(mf()->centralPage(), 2);
        QCOMPARE(mf()->ribbonTabs()->currentIndex(), 3);

        // section buttons refuse without a year and leave the page
        button("sSB_S3")->click();
        QCOMPARE(lastText(), QStringLiteral("Не выбран год отчетности."));
        QCOMPARE(test::shown().last().icon, QMessageBox::Warning);
        QCOMPARE(mf()->sectionsPage()->sectionShown() - 1, 0);
        QVERIFY(button("sSB_S1")->isChecked());

        // with a year, each button opens the page of its caption's number
        mf()->state().idYear = 1;
        // Out of order, so each button is shown to open its own section rather than the next or
        // the previous one.
        for (int n : {4, 2, 5, 1, 3}) {
            QToolButton *b = button(QStringLiteral("sSB_S%1").arg(n).toLatin1().constData());
            QCOMPARE(b->text(), QString::number(n));
            b->click();
            QCOMPARE(mf()->sectionsPage()->sectionShown() - 1, n - 1);
            // The add and delete buttons for substances are enabled only on sections 2 and 4.
            const bool records = n == 2 || n == 4;
            QCOMPARE(button("sB_addSMaterial")->isEnabled(), records);
            QCOMPARE(button("sB_delSMaterial")->isEnabled(), records);
            QVERIFY(mf()->sectionsPage()->sSectionLabel->text().startsWith(QStringLiteral("  Раздел %1: ").arg(n)));
        }
        QVERIFY(button("sSB_S2")->toolTip().startsWith(QStringLiteral("<b>Раздел 2</b> <br>")));
        QCOMPARE(button("b_addYear")->text(), QStringLiteral("Добавить\nгод"));

        // the quarter is kept as chosen
        button("sSB_Q3")->click();
        QCOMPARE(mf()->state().quarter, 3);
    }

    void refusalsWithoutOrganisationOrYear()
    {
        start();
        for (const char *n : {"b_addYear", "b_delYear", "sBB_YearEdit"}) {
            test::reset();
            // These buttons start disabled; they are enabled by force so the click reaches the
            // handler and its refusal.
            mf()->findChild<QToolButton *>(QString::fromLatin1(n))->setEnabled(true);
            // test::reset above clears the list for each button, so lastText is that button's own
            // message.
            button(n)->click();
            QCOMPARE(lastText(), QStringLiteral("Не выбрана организация."));
            QCOMPARE(test::shown().last().caption, QStringLiteral("Ошибка"));
        }
        QVERIFY(!button("sB_DelMaterial")->isEnabled()); // enabled only while there are substances
        for (const char *n : {"sB_objectsNV", "sB_AddMaterial", "sB_ClearMaterial",
                              "sB_CompleteSections", "sB_clearSTable", "sB_clearExpressTable", "sSB_clearMatterQ"}) {
            test::reset();
            button(n)->click();
            // QVERIFY2 names the button whose message differs, which QCOMPARE inside a loop would
            // not.
            QVERIFY2(lastText() == QStringLiteral("Не выбран год отчетности."), n);
        }
    }

    void chooseAddAndExit()
    {
        start();
        // A name holding both kinds of quote checks that the title and the organisation label show
        // it unchanged.
        chooseOrganisation(QStringLiteral("ООО \"Завод 'Искра'\""), false);
        QVERIFY(!mf()->isHiddenMarker());
        QCOMPARE(mf()->windowTitle(), QStringLiteral("Kalvora Форма 2-ТП (воздух) - [ООО \"Завод 'Искра'\"]"));
        QCOMPARE(mf()->statusText(), QStringLiteral("Организация добавлена"));
        QCOMPARE(mf()->organisationPage()->orgName->text(), QStringLiteral("ООО \"Завод 'Искра'\""));
        QVERIFY(button("sBB_Edit")->isEnabled());
        QCOMPARE(mf()->state().idYear, -1); // no years yet
        // the year list shortcut does nothing while "Установить год" is disabled
        QVERIFY(!button("sB_changeYear")->isEnabled());
        // The handler is called directly; with "Установить год" disabled it must show nothing.
        mf()->periodPage()->DBLookupListOrgYearsMouseDown();
        QVERIFY(test::shown().isEmpty());

        // exit: Cancel keeps the window, OK ends
        test::answerNext(QMessageBox::Cancel);
        QVERIFY(!mf()->close());
        QCOMPARE(lastText(), QStringLiteral("Завершить работу программы?"));
        QVERIFY(mf()->isVisible());
        test::answerNext(QMessageBox::Ok);
        QVERIFY(mf()->close());
    }

    // Rows: a missing file, a missing key, an unknown number and text all give index 1 and rule 1;
    // 0 gives 0 and 0; -3 gives -1 and -1.
    void settingsFile_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("rule");
        QTest::newRow("no file") << QString() << 1 << 1;
        QTest::newRow("no key") << "[2TP_Form_Air]\nother=1\n" << 1 << 1;
        QTest::newRow("0") << "[2TP_Form_Air]\ncalcNitricOxide=0\n" << 0 << 0;
        QTest::newRow("7") << "[2TP_Form_Air]\ncalcNitricOxide=7\n" << 1 << 1;
        QTest::newRow("abc") << "[2TP_Form_Air]\ncalcNitricOxide=abc\n" << 1 << 1;
        QTest::newRow("-3") << "[2TP_Form_Air]\ncalcNitricOxide=-3\n" << -1 << -1;
    }

    void settingsFile()
    {
        QFETCH(QString, content);
        QFETCH(int, index);
        QFETCH(int, rule);
        QTemporaryDir dir;
        // A null content stands for the "no file" row: settings.ini is then not written at all.
        if (!content.isNull()) {
            QFile f(dir.filePath("settings.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content.toUtf8());
        }
        WorkingState st;
        // The dialog reads the file in its constructor and puts the rule into the shared
        // WorkingState.
        TFormSettings dlg(&st, dir.path());
        QCOMPARE(dlg.selectedIndex(), index);
        QCOMPARE(st.nitricOxideRule, rule);
    }

    // The threshold of the comparison with another year: read from settings.ini (20 % when
    // absent or no number from 0 to 1000), shown by the dialog, written by it.
    void changeThreshold_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<double>("threshold");
        QTest::newRow("no file") << QString() << 20.0;
        QTest::newRow("a point") << "[2TP_Form_Air]\ncompareThreshold=12.5\n" << 12.5;
        // Quoted because an unquoted comma makes QSettings read the value as a list; quoted, it
        // stays the one string "7,5".
        QTest::newRow("a comma") << "[2TP_Form_Air]\ncompareThreshold=\"7,5\"\n" << 7.5;
        QTest::newRow("zero") << "[2TP_Form_Air]\ncompareThreshold=0\n" << 0.0;
        QTest::newRow("no number") << "[2TP_Form_Air]\ncompareThreshold=abc\n" << 20.0;
        QTest::newRow("negative") << "[2TP_Form_Air]\ncompareThreshold=-5\n" << 20.0;
        QTest::newRow("too big") << "[2TP_Form_Air]\ncompareThreshold=5000\n" << 20.0;
    }

    void changeThreshold()
    {
        QFETCH(QString, content);
        QFETCH(double, threshold);
        QTemporaryDir dir;
        if (!content.isNull()) {
            QFile f(dir.filePath("settings.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content.toUtf8());
        }
        WorkingState st;
        TFormSettings dlg(&st, dir.path());
        QCOMPARE(st.changeThreshold, threshold);
        QCOMPARE(dlg.sE_changeThreshold->value(), threshold);
        dlg.sE_changeThreshold->setValue(35.5);
        // Applying writes the threshold to the state and to settings.ini, whose reloaded value
        // must match.
        dlg.sB_applyClick();
        QCOMPARE(st.changeThreshold, 35.5);
        QCOMPARE(loadChangeThreshold(dir.path()), 35.5);
        // Only the threshold was changed; the rule read back must equal the one the state already
        // had.
        QCOMPARE(loadNitricOxideSetting(dir.path()).rule, st.nitricOxideRule); // the rule kept as it was
    }

    void settingsApplyAndCancel()
    {
        start();
        const QString ini = folder->file("settings.ini");
        {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Other]\nkeep=yes\n");
        }
        // The dialog object belongs to the program and is reused each time the settings button is
        // pressed.
        TFormSettings *s = program->settings;
        // change and cancel: nothing asked, nothing written
        test::onNextDialog([](QDialog *d) {
            auto *f = static_cast<TFormSettings *>(d);
            f->itemSum->setChecked(true);
            f->sB_cancelClick();
            return f->result();
        });
        button("sB_Settings")->click();
        QVERIFY(test::shown().isEmpty());
        QCOMPARE(mf()->state().nitricOxideRule, 1);
        QCOMPARE(loadNitricOxideSetting(folder->path()).rule, 1);
        // Cancel discards the change for the state and the file, but the reused dialog still shows
        // the checked item (index 0).
        QCOMPARE(s->selectedIndex(), 0); // the dialog keeps the changed item

        // apply it: written
        test::onNextDialog([](QDialog *d) {
            static_cast<TFormSettings *>(d)->sB_applyClick();
            return d->result();
        });
        button("sB_Settings")->click();
        QCOMPARE(mf()->state().nitricOxideRule, 0);
        QCOMPARE(loadNitricOxideSetting(folder->path()).rule, 0);
        QSettings check(ini, QSettings::IniFormat);
        QCOMPARE(check.value("Other/keep").toString(), QStringLiteral("yes"));
        // the rule changed: the recalculation is offered once
        QCOMPARE(test::shown().size(), 1);
        QCOMPARE(lastText(), QStringLiteral("Правила рассчета были изменены. Произвести перерасчет разделов 1, 3, 5 в "
                                            "соответствии с выбранными правилами?"));
        // applied again unchanged: nothing asked
        test::reset();
        test::onNextDialog([](QDialog *d) {
            static_cast<TFormSettings *>(d)->sB_applyClick();
            return d->result();
        });
        button("sB_Settings")->click();
        QVERIFY(test::shown().isEmpty());

    }

    void settingsWriteFailureKeepsDialogOpen()
    {
        QTemporaryDir dir;
        // A folder named settings.ini makes writing the file fail.
        QVERIFY(QDir(dir.path()).mkdir("settings.ini")); // a folder where the file should be
        WorkingState st;
        TFormSettings dlg(&st, dir.path());
        dlg.itemSum->setChecked(true);
        // -1 differs from both QDialog::Rejected (0) and QDialog::Accepted (1), so it shows that
        // apply neither accepted nor rejected the dialog.
        dlg.setResult(-1);
        dlg.sB_applyClick();
        QCOMPARE(test::shown().size(), 1);
        QCOMPARE(test::shown().last().caption, QStringLiteral("Ошибка"));
        QCOMPARE(st.nitricOxideRule, 1);
        QCOMPARE(dlg.result(), -1); // not closed
    }

    // The manual is built beside the program with its pictures of the real windows.
    void manualIsBuilt()
    {
        // The manual is looked for in the bin folder beside the test's own folder.
        QFile pdf(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/") + ServicePage::helpFileName());
        QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(pdf.fileName()));
        const QByteArray bytes = pdf.readAll();
        QVERIFY(bytes.startsWith("%PDF"));
        // At least ten embedded images and, by the first /Count in the file, at least four pages.
        QVERIFY(bytes.count("/Subtype /Image") >= 10);
        const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("/Count (\\d+)")).match(QString::fromLatin1(bytes));
        QVERIFY(pages.hasMatch() && pages.captured(1).toInt() >= 4);
    }

    void helpAndAbout()
    {
        start();
        button("sB_Help")->click();
        // With no help file in the program folder the button reports it as a critical error.
        QCOMPARE(lastText(), QStringLiteral("Файл справки не найден."));
        QCOMPARE(test::shown().last().icon, QMessageBox::Critical);

        // Only a PDF header is written; the file just has to exist for the help button to try to
        // open it.
        QFile pdf(folder->file(ServicePage::helpFileName()));
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF-1.4\n");
        pdf.close();
        QUrl opened;
        test::onOpenUrl([&](const QUrl &u) {
            opened = u;
            return true;
        });
        test::reset();
        test::onOpenUrl([&](const QUrl &u) {
            opened = u;
            return true;
        });
        button("sB_Help")->click();
        QCOMPARE(opened.toLocalFile(), folder->file(ServicePage::helpFileName()));
        QVERIFY(test::shown().isEmpty());

        // no viewer for PDF: the reader prompt
        test::onOpenUrl([](const QUrl &) { return false; });
        QString shown;
        test::onNextDialog([&](QDialog *d) {
            shown = d->objectName();
            return int(QDialog::Accepted);
        });
        button("sB_Help")->click();
        QCOMPARE(shown, QStringLiteral("TFormGetReader"));

        QString programVersion, baseVersion;
        // The About dialog's labels are read from inside the hook, while the dialog exists.
        test::onNextDialog([&](QDialog *d) {
            programVersion = d->findChild<QLabel *>("programVersion")->text();
            baseVersion = d->findChild<QLabel *>("baseVersion")->text();
            return int(QDialog::Accepted);
        });
        button("sB_About")->click();
        QCOMPARE(programVersion, QStringLiteral(KALVORA_VERSION));
        QCOMPARE(baseVersion, QStringLiteral("2026.12"));

        test::onOpenUrl([&](const QUrl &u) {
            opened = u;
            return true;
        });
        button("sSB_openKalvora")->click();
        QCOMPARE(opened.toString(), ServicePage::siteUrl());
        // The same button with no browser reports the site's address in its message.
        test::onOpenUrl([](const QUrl &) { return false; }); // no browser: said
        button("sSB_openKalvora")->click();
        QCOMPARE(lastMessage(), QStringLiteral("Не удалось открыть сайт %1: в системе не найден браузер.").arg(ServicePage::siteUrl()));
    }

    // A logout (SIGTERM, SIGHUP) or Ctrl+C (SIGINT) ends the running program cleanly, with
    // its databases detached and intact.
    void sessionEndEndsTheProgram()
    {
        // The built program, next to the test in the bin folder.
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-2tp-air");
        // Each run owns its folder and process, so the three programs run at once without sharing
        // files.
        struct Run {
            int signal;
            std::unique_ptr<ProgramFolder> folder = std::make_unique<ProgramFolder>();
            std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        };
        std::vector<Run> runs;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            runs.push_back(Run{sig});
        for (Run &r : runs) {
            // Each copy runs from its own folder, so each attaches its own databases.
            QVERIFY(QFile::copy(program, r.folder->file(QStringLiteral("kalvora-2tp-air"))));
            QFile::setPermissions(r.folder->file(QStringLiteral("kalvora-2tp-air")),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The offscreen platform lets the program start without a display.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            // In the sanitizer build the leak check of a program ended by a signal cannot stop
            // the engine's threads ("Tracer caught signal"); leaks are checked in-process.
            env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
            r.process->setProcessEnvironment(env);
            r.process->start(r.folder->file(QStringLiteral("kalvora-2tp-air")), {});
            QVERIFY(r.process->waitForStarted());
        }
        // One wait for all three runs, since they were started together.
        QThread::sleep(6); // past the splash: the manager is up and the databases attached
        for (Run &r : runs) {
            QCOMPARE(r.process->state(), QProcess::Running);
            ::kill(pid_t(r.process->processId()), r.signal);
        }
        for (Run &r : runs) {
            // On failure the message names the signal of the run that did not end within 20 s.
            QVERIFY2(r.process->waitForFinished(20000), qPrintable(QString::number(r.signal)));
            QCOMPARE(r.process->exitStatus(), QProcess::NormalExit);
            // A non-zero exit shows the last 3000 bytes of the program's error output.
            QVERIFY2(r.process->exitCode() == 0, r.process->readAllStandardError().right(3000).constData());
            WorkingState st;
            TDM dm(&st);
            // A new connection to the folder's data after the exit shows the databases were left
            // usable.
            QVERIFY(dm.connectToBase(r.folder->path(), QStringLiteral("1.0.0.0")).ok);
        }
    }

    // A scroll bar's handle stands where the view is and looks like a handle: darker than
    // its groove, at the left while the grid shows its left edge.
    void scrollBarHandleShowsThePosition()
    {
        start();
        mf()->resize(900, 600);
        // The window is made fully opaque and shown so the grab below paints the real scroll bar.
        mf()->setWindowOpacity(1.0);
        mf()->show();
        mf()->selectRibbonTab(5);
        QTableView *grid = mf()->sectionsPage()->DBGridEhS[0];
        QScrollBar *bar = grid->horizontalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // At value 0 the grid shows its left edge, so the handle should stand at the left.
        bar->setValue(0);
        const QImage image = bar->grab().toImage();
        // The style option is rebuilt from the bar's own range and steps so that the style reports
        // the handle where it paints it.
        QStyleOptionSlider opt;
        opt.initFrom(bar);
        opt.orientation = Qt::Horizontal;
        opt.minimum = bar->minimum();
        opt.maximum = bar->maximum();
        opt.sliderPosition = opt.sliderValue = bar->value();
        opt.pageStep = bar->pageStep();
        opt.singleStep = bar->singleStep();
        const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
        // At value 0 the handle must start within the left quarter of the bar.
        QVERIFY(handle.left() < bar->width() / 4);
        const int y = bar->height() / 2;
        const int handleGray = qGray(image.pixel(handle.center().x(), y));
        // The groove is sampled halfway between the handle's right edge and the bar's end, on the
        // middle row.
        const int grooveGray = qGray(image.pixel((handle.right() + bar->width()) / 2, y));
        // The handle must be more than 30 gray levels darker: 100 against 140 passes (130 < 140),
        // 115 against 140 fails.
        QVERIFY2(handleGray + 30 < grooveGray, qPrintable(QStringLiteral("%1 %2").arg(handleGray).arg(grooveGray)));
    }

    // The standard buttons and dialogs speak Russian.
    void russianStandardTexts()
    {
        // Returns whether the Russian translations were installed; the buttons below depend on it.
        QVERIFY(KalvoraApplication::installRussianTranslations());
        QMessageBox box(QMessageBox::Question, QStringLiteral("Сообщение"), QStringLiteral("?"),
                        QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
        // Ampersands are mnemonic markers in button texts, so they are removed before comparing.
        QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Отмена"));
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
    }

    void unlockWarning()
    {
        start();
        QToolButton *lock = button("sB_LockForm");
        // The lock starts switched on.
        QVERIFY(lock->isChecked());
        test::answerNext(QMessageBox::Cancel);
        // Unlocking asks with a warning; Cancel leaves the lock on.
        lock->click();
        QVERIFY(lock->isChecked());
        QCOMPARE(test::shown().last().caption, QStringLiteral("Предупреждение"));
        test::answerNext(QMessageBox::Ok);
        lock->click();
        QVERIFY(!lock->isChecked());
        QCOMPARE(lock->text(), QStringLiteral("Блокировка\nвыключена"));
        // Switching the lock back on needs no queued answer.
        lock->click();
        QVERIFY(lock->isChecked());
        QCOMPARE(lock->text(), QStringLiteral("Блокировка\nвключена"));
    }
};

// Creates the application, then runs the private slots in declaration order.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
