// The "Сервис" tab's backups: the automatic copies the program takes by itself, the restore
// window, the check of the database and the number of copies kept.
#include "organisations/formchooseorg.h"
#include "organisations/formyears.h"
#include "shell/formsettings.h"
#include "shell/backupwindows.h"
#include "shell/core/settingsfile.h"
#include "shell/formsettings.h"
#include "store/autobackup.h"
#include "store/sql.h"
#include "testutil.h"
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace kal;
using namespace kal::test;

// Each slot builds a fresh Gui over its own folder and drives the service page's backup, restore
// and check buttons. Dialog handlers and message-box answers are queued before the click that
// shows them.
class TestBackupWindows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }
    // Qt calls init() before every test slot, so reset() runs ahead of each Gui a slot builds.
    void init() { reset(); }

    // The officer deletes the wrong organisation and takes this morning's state back from the
    // restore window: no file to look for, the organisation with its year is back, the
    // program works on the restored file.
    void deleteThenRestoreFromTheWindow()
    {
        // Building the Gui already leaves one daily copy in the folder, so every later count in
        // this slot starts from 1.
        Gui g;
        QList<AutoCopy> copies = autoCopies(g.folder.path());
        QCOMPARE(copies.size(), 1); // the day's copy, made as the manager connected
        QVERIFY(copies[0].daily);
        g.addAndChoose(QStringLiteral("ООО «Ромашка»"));
        g.addYear(QStringLiteral("2016"));
        // A second organisation is added through the add form, so the copy taken before the
        // deletion holds both: "ООО «Ромашка» (2016); АО «Лютик»", as column 3 is later expected
        // to show.
        g.program->addOrg->EditNameNewOrg->setText(QStringLiteral("АО «Лютик»"));
        g.program->addOrg->b_applyAddOrgClick();
        // Row 0 is selected so the deletion removes «Ромашка», the organisation named in the copy
        // reason. The Yes answer is queued first because the confirmation appears inside the
        // click.
        g.dm()->DataSetOrg->setCurrentRow(0);
        answerNext(QMessageBox::Yes);
        g.program->chooseOrg->b_delOrgNameClick();
        QCOMPARE(g.value(QStringLiteral("select count(*) from ORGANIZATIONS")).toInt(), 1);
        copies = autoCopies(g.folder.path());
        QCOMPARE(copies.size(), 2);
        // copies[0] is the newest copy, so the pre-deletion copy comes ahead of the daily one.
        QCOMPARE(copies[0].reason, QStringLiteral("перед удалением организации «ООО «Ромашка»»"));

        int rows = 0;
        QStringList first;
        // Both handlers are queued before sB_RestoreClick, because the restore window and then the
        // reopened organisation manager both open inside that one call.
        onNextDialog([&](QDialog *d) {
            auto *f = qobject_cast<TFormRestore *>(d);
            rows = f->copiesList->topLevelItemCount();
            // Columns 0 to 3 of the top row are date, size, reason and contents, each compared
            // below.
            for (int c = 0; c < 4; ++c)
                first << f->copiesList->topLevelItem(0)->text(c);
            // The restore takes the top row, which is the newest copy; the final message carrying
            // first[0]'s date confirms this.
            f->sB_restoreClick();
            return f->result();
        });
        answerNext(QMessageBox::Ok); // replace the current database
        bool managerOpened = false;
        onNextDialog([&](QDialog *d) {
            managerOpened = d == static_cast<QDialog *>(g.program->chooseOrg);
            // Rejecting the manager leaves no organisation chosen, which is why idOrg is -1 below.
            return int(QDialog::Rejected);
        });
        g.mf()->servicePage()->sB_RestoreClick();

        QCOMPARE(rows, 2);
        // The date is shown to the minute, so a copy made at 09:05:30 shows as 09:05.
        QCOMPARE(first[0], copies[0].made.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
        QVERIFY2(first[1].endsWith(QStringLiteral(" КБ")), qPrintable(first[1]));
        QCOMPARE(first[2], copies[0].reason);
        QCOMPARE(first[3], QStringLiteral("ООО «Ромашка» (2016); АО «Лютик»"));
        // The second-to-last shown box is the replace confirmation; the last is the success
        // message that lastMessage() reads.
        QCOMPARE(shown()[shown().size() - 2].text,
                 QStringLiteral("Заменить текущую базу данных копией от %1 (перед удалением организации «ООО «Ромашка»»)?\n\n"
                                "В копии: ООО «Ромашка» (2016); АО «Лютик».\n\nТекущая база данных будет сохранена в "
                                "автоматическую копию и в файл «2TP_AIR_DATA.FDB.before-restore».")
                     .arg(first[0]));
        // With Cancel as the default button, a stray Enter keeps the current database.
        QCOMPARE(shown()[shown().size() - 2].defaultButton, QMessageBox::Cancel); // Enter replaces nothing
        QVERIFY2(lastMessage().startsWith(QStringLiteral("База данных восстановлена из копии от %1 (").arg(first[0])),
                 qPrintable(lastMessage()));
        QVERIFY(managerOpened);
        QCOMPARE(g.value(QStringLiteral("select count(*) from ORGANIZATIONS")).toInt(), 2);
        QCOMPARE(g.value(QStringLiteral("select \"YEAR\" from YEARS")).toInt(), 2016);
        QCOMPARE(g.dm()->DataSetOrg->rowCount(), 2);
        QCOMPARE(g.mf()->state().idOrg, -1);
        QVERIFY(QFile::exists(g.folder.file(QStringLiteral("2TP_AIR_DATA.FDB.before-restore"))));
        copies = autoCopies(g.folder.path());
        // Three copies now exist: the daily copy, the pre-deletion copy, and the database just
        // replaced, which held only «Лютик».
        QCOMPARE(copies.size(), 3);
        QCOMPARE(copies[0].contents.summary(), QStringLiteral("АО «Лютик»")); // the state that was replaced
        QCOMPARE(copies[0].reason, QStringLiteral("перед восстановлением копии от %1").arg(first[0]));
        // The program goes on with the restored file.
        g.dm()->DataSetOrg->setCurrentRow(0);
        // Choosing row 0 after the restore proves the program reads the restored file; the row
        // maps to the lowest _ID_ORG.
        g.program->chooseOrg->sBB_chooseClick();
        QCOMPARE(g.mf()->state().idOrg, g.value(QStringLiteral("select min(\"_ID_ORG\") from ORGANIZATIONS")).toInt());
    }

    // A backup that is not this program's is refused in the window; the database stays.
    void foreignBackupRefused()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("ООО «Ромашка»"));
        const QString other = g.folder.file(QStringLiteral("справочник.fbk"));
        // The file named by ServiceFileName is backed up into a .fbk. It is a valid backup, but
        // not of the data database, so the restore window must refuse it.
        backupDatabase(g.folder.file(ServiceFileName), other, {}, false);
        // pickFileNext answers the file dialog that sB_otherFileClick opens inside the handler.
        pickFileNext(other);
        onNextDialog([&](QDialog *d) {
            qobject_cast<TFormRestore *>(d)->sB_otherFileClick();
            return int(QDialog::Rejected);
        });
        g.mf()->servicePage()->sB_RestoreClick();
        QCOMPARE(lastMessage(), QStringLiteral("«справочник.fbk» — резервная копия базы данных другой программы, а не базы "
                                               "данных Kalvora 2-ТП (воздух). Ничего не изменено."));
        QCOMPARE(g.mf()->state().idOrg, g.value(QStringLiteral("select \"_ID_ORG\" from ORGANIZATIONS")).toInt());
        // A refused file must leave no «.restoring» file behind, as well as no change to the
        // chosen organisation.
        QVERIFY(!QFile::exists(g.folder.file(QStringLiteral("2TP_AIR_DATA.FDB.restoring"))));
    }

    // The check says a healthy file is healthy; a generator behind its keys is named and its
    // repair offered and made.
    void checkWindow()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("ООО «Ромашка»"));
        g.addYear(QStringLiteral("2016"));
        QString verdict, report;
        bool offered = true;
        // look is reused for both checks. If the generator repair button is visible, it clicks it
        // and appends the new verdict after an arrow, so one string carries the verdict before and
        // after the repair.
        auto look = [&](QDialog *d) {
            auto *f = qobject_cast<TFormDbCheck *>(d);
            verdict = f->verdict->text();
            report = f->report->toPlainText();
            // isVisibleTo(f) tests visibility relative to the form itself, which holds whether or
            // not the dialog is on screen.
            offered = f->sB_generators->isVisibleTo(f);
            if (offered) {
                f->sB_generatorsClick();
                verdict += QStringLiteral(" → ") + f->verdict->text();
            }
            return int(QDialog::Rejected);
        };
        onNextDialog(look);
        g.mf()->servicePage()->sB_CheckDbClick();
        QCOMPARE(verdict, QStringLiteral("База данных в порядке: повреждений и нарушений не найдено."));
        QCOMPARE(report, QStringLiteral("Файл «2TP_AIR_DATA.FDB»: повреждений не найдено.\nФайл «2TP_AIR_SERVICE.FDB»: "
                                        "повреждений не найдено.\nСвязи данных: нарушений не найдено."));
        QVERIFY(!offered);

        // Restarting GEN_YEARS_ID at 0 puts the generator behind the key of the existing 2016 row,
        // the single remark the second check should report.
        execSql(g.db(), QStringLiteral("alter sequence GEN_YEARS_ID restart with 0"));
        onNextDialog(look);
        g.mf()->servicePage()->sB_CheckDbClick();
        QVERIFY(offered);
        QVERIFY2(report.contains(QStringLiteral("  • Счетчик ключей таблицы YEARS отстал от ее строк")), qPrintable(report));
        QVERIFY2(verdict.startsWith(QStringLiteral("Найдено замечаний: 1.")), qPrintable(verdict));
        QVERIFY2(verdict.endsWith(QStringLiteral("→ База данных в порядке: повреждений и нарушений не найдено.")),
                 qPrintable(verdict));
        // Adding 2017 after the repair succeeds, with two YEARS rows, so the repaired generator
        // hands out a key not already taken.
        g.addYear(QStringLiteral("2017"), false);
        QCOMPARE(g.value(QStringLiteral("select count(*) from YEARS")).toInt(), 2);
    }

    // The number of copies kept: 20 unless set, saved by the settings dialog, and obeyed.
    void copiesKept()
    {
        Gui g;
        QCOMPARE(g.program->settings->sE_backupsKept->value(), 20);
        g.program->settings->sE_backupsKept->setValue(2);
        g.program->settings->sB_applyClick();
        // The limit is written to the ini file under Backups/kept, and loadBackupsKept reads the
        // same value back.
        QCOMPARE(QSettings(settingsPath(g.folder.path()), QSettings::IniFormat).value(QStringLiteral("Backups/kept")).toInt(), 2);
        QCOMPARE(loadBackupsKept(g.folder.path()), 2);
        g.addAndChoose(QStringLiteral("Первая"));
        g.addYear(QStringLiteral("2016"));
        g.addYear(QStringLiteral("2017"));
        // Each pass deletes one year: the handler confirms in the delete-year form, and two Ok
        // answers are queued for the boxes that the click raises.
        for (int i = 0; i < 2; ++i) {
            onNextDialog([](QDialog *d) {
                auto *f = static_cast<TFormDeleteYear *>(d);
                f->sB_deleteClick();
                return f->result();
            });
            answerNext(QMessageBox::Ok);
            answerNext(QMessageBox::Ok);
            g.button("b_delYear")->click();
        }
        QCOMPARE(g.value(QStringLiteral("select count(*) from YEARS")).toInt(), 0);
        const QList<AutoCopy> copies = autoCopies(g.folder.path());
        // Three copies were made (the daily one and two pre-deletion ones), but the limit is 2, so
        // the oldest, the daily copy, is gone. copies[1] is the copy taken before the first
        // deletion, which still holds both years.
        QCOMPARE(copies.size(), 2);
        QVERIFY2(copies[0].reason.startsWith(QStringLiteral("перед удалением: ")), qPrintable(copies[0].reason));
        QCOMPARE(copies[1].contents.summary(), QStringLiteral("Первая (2016, 2017)"));
    }
};

// QTEST_MAIN supplies main, which creates the application and runs the slots. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestBackupWindows)
#include "tst_backupwindows.moc"
