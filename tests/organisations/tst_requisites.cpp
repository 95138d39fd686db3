// The organisation manager in the window, and the organisation and year requisites dialogs.
#include "organisations/formaddyear.h"
#include "organisations/formchooseorg.h"
#include "organisations/formorg.h"
#include "shell/dialogs.h"
#include "shell/mainform.h"
#include "store/sql.h"
#include "testutil.h"
#include "organisations/datefield.h"
#include <QCalendarWidget>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace kal;
using namespace kal::test;

// Widget tests drive the dialogs by calling their handlers and by queuing message-box answers and
// dialog callbacks through test::answerNext and test::onNextDialog; each test builds its own Gui.
class TestRequisites : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }
    // Every test starts from a reset, so the messages checked through test::shown() and
    // lastMessage() are only those of that test.
    void init() { test::reset(); }

    void addingOrganisations()
    {
        Gui g;
        TFormAddOrg *add = g.program->addOrg;
        // -1 is not a dialog result, so an unchanged -1 shows that applying an empty name neither
        // accepted nor rejected the dialog.
        add->setResult(-1);
        add->EditNameNewOrg->setText(QString());
        add->b_applyAddOrgClick();
        QCOMPARE(add->result(), -1); // empty: nothing happens, the dialog stays
        QCOMPARE(g.value("select count(*) from ORGANIZATIONS").toInt(), 0);
        QCOMPARE(add->EditNameNewOrg->maxLength(), 150);

        add->EditNameNewOrg->setText(QStringLiteral("   "));
        // Blanks alone count as a name: three spaces are stored as typed without trimming, and the
        // field is cleared for the next entry.
        add->b_applyAddOrgClick(); // blanks only are accepted
        QCOMPARE(add->result(), int(QDialog::Accepted));
        QCOMPARE(add->EditNameNewOrg->text(), QString());
        QCOMPARE(g.value("select NAME from ORGANIZATIONS").toString(), QStringLiteral("   "));

        // two organisations of one name: the one just added is highlighted
        const QString name = QStringLiteral("ООО \"Рога и копыта\" — д'Артаньян");
        for (int i = 0; i < 2; ++i) {
            add->EditNameNewOrg->setText(name);
            add->b_applyAddOrgClick();
        }
        // The rows are the blank name and the two copies, so row 2 (zero-based) is the second
        // copy, the one just added.
        QCOMPARE(g.dm()->DataSetOrg->currentRow(), 2);
        QCOMPARE(g.program->chooseOrg->sLabelFullName->text(), name);
        QCOMPARE(g.program->chooseOrg->DBLookupListBoxOrg->currentIndex().row(), 2);
        QCOMPARE(g.mf()->statusText(), QStringLiteral("Организация добавлена"));
        // Adding changes the highlighted row in the manager only, and the window still has no
        // chosen organisation.
        QVERIFY(g.mf()->isHiddenMarker()); // added, not chosen
    }

    void chooseAndDeleteInTheManager()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Первая"));
        QVERIFY(!g.mf()->isHiddenMarker());
        QCOMPARE(g.mf()->windowTitle(), QStringLiteral("Kalvora Форма 2-ТП (воздух) - [Первая]"));
        g.addYear("2016");
        g.program->addOrg->EditNameNewOrg->setText(QStringLiteral("Вторая"));
        g.program->addOrg->b_applyAddOrgClick();
        g.program->addOrg->EditNameNewOrg->setText(QStringLiteral("Третья"));
        g.program->addOrg->b_applyAddOrgClick();

        // deleting the last row highlights the one before; No deletes nothing; the question names it
        test::answerNext(QMessageBox::No);
        // Answering No leaves all three rows; the question quotes the highlighted name, which is
        // the last one added.
        g.program->chooseOrg->b_delOrgNameClick();
        QCOMPARE(g.value("select count(*) from ORGANIZATIONS").toInt(), 3);
        QCOMPARE(lastMessage(), QStringLiteral("Вы действительно хотите удалить организацию «Третья» со всеми ее "
                                               "отчетными годами и данными?"));
        test::answerNext(QMessageBox::Yes);
        g.program->chooseOrg->b_delOrgNameClick();
        // Deleting the last row moves the highlight to the row before it.
        QCOMPARE(g.dm()->DataSetOrg->fieldValue("NAME").toString(), QStringLiteral("Вторая"));
        QCOMPARE(g.program->chooseOrg->sLabelFullName->text(), QStringLiteral("Вторая"));
        // The deleted organisation was only highlighted, so the chosen one and its year stay in
        // the title and the year label.
        QCOMPARE(g.mf()->windowTitle(), QStringLiteral("Kalvora Форма 2-ТП (воздух) - [Первая]")); // not current
        QCOMPARE(g.mf()->yearLabelText(), QStringLiteral(" Текущий год: 2016"));

        // deleting the current organisation blanks the main window, its status bar included
        g.dm()->DataSetOrg->setCurrentRow(0);
        test::answerNext(QMessageBox::Yes);
        g.program->chooseOrg->b_delOrgNameClick();
        QCOMPARE(g.mf()->windowTitle(), QStringLiteral("Kalvora Форма 2-ТП (воздух)"));
        QCOMPARE(g.mf()->state().idOrg, -1);
        QCOMPARE(g.mf()->state().idYear, -1);
        QCOMPARE(g.mf()->organisationPage()->orgName->text(), QString());
        QCOMPARE(g.mf()->yearLabelText(), QStringLiteral(" Текущий год: "));
        QVERIFY(!g.button("sBB_Edit")->isEnabled());
        // The year and its form rows went with the organisation, and no other organisation had
        // any.
        QCOMPARE(g.value("select count(*) from YEARS").toInt(), 0);
        QCOMPARE(g.value("select count(*) from \"2TP_S1\"").toInt(), 0);

        // the only organisation deleted: the list is empty, choose and delete are off, Enter
        // adds one, and called all the same they do nothing
        TFormChooseOrg *manager = g.program->chooseOrg;
        QVERIFY(manager->sBB_choose->isEnabled() && manager->b_delOrgName->isEnabled());
        test::answerNext(QMessageBox::Yes);
        g.program->chooseOrg->b_delOrgNameClick();
        QCOMPARE(g.dm()->DataSetOrg->rowCount(), 0);
        QVERIFY(!manager->sBB_choose->isEnabled() && !manager->b_delOrgName->isEnabled());
        QVERIFY(manager->b_addOrgName->isDefault());
        test::reset();
        // With the list empty, both handlers are called directly past their disabled buttons, and
        // they must show no message at all.
        g.program->chooseOrg->b_delOrgNameClick();
        g.program->chooseOrg->sBB_chooseClick();
        QVERIFY(test::shown().isEmpty());
    }

    void organisationDialogQuestion()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Старое имя"));
        // Each call queues the answer to the save question and a callback that fills the dialog
        // with the same faulty values and applies them; the callback's return value is the
        // dialog's result.
        auto edit = [&](QMessageBox::StandardButton answer) {
            test::answerNext(answer);
            test::onNextDialog([](QDialog *d) {
                auto *f = static_cast<TFormOrg *>(d);
                f->OrgNameEdit->setText(QStringLiteral("АО «Новое» 'имя'"));
                f->OrgInnEdit->setText(QStringLiteral("12345"));
                f->OrgKppEdit->setText(QStringLiteral("770701001"));
                f->OrgAdrEdit->setText(QStringLiteral("г. Москва, ул. О'Коннора"));
                f->EditCompilEmail->setText(QStringLiteral("eco@mail"));
                f->sb_applyClick();
                return f->result();
            });
            g.button("sBB_Edit")->click();
        };
        edit(QMessageBox::No);
        // Every faulty field gets one line that starts with the field's label, and the question
        // follows after a blank line; the КПП line defers to the ИНН because the ИНН has 5 digits.
        QCOMPARE(lastMessage(), QStringLiteral("Обнаружены следующие ошибки:\n"
                                               "Поле «ИНН организации»: ИНН должен содержать 10 цифр у организации или "
                                               "12 цифр у индивидуального предпринимателя (введено цифр: 5)\n"
                                               "Поле «КПП организации»: КПП проверяется по ИНН — сначала исправьте ИНН "
                                               "(10 или 12 цифр)\n"
                                               "Поле «E-mail»: после знака «@» нужно имя домена с точкой, например "
                                               "mail.ru\n\nСохранить изменения?"));
        QCOMPARE(test::shown().last().icon, QMessageBox::Warning);
        // Answering No stores none of the fields, not even the valid name.
        QCOMPARE(g.value("select NAME from ORGANIZATIONS").toString(), QStringLiteral("Старое имя"));
        edit(QMessageBox::Yes);
        // Answering Yes stores the values as typed, faults included, and the window pages show
        // them; the ИНН also appears on the period page.
        QCOMPARE(g.value("select NAME from ORGANIZATIONS").toString(), QStringLiteral("АО «Новое» 'имя'"));
        QCOMPARE(g.mf()->windowTitle(), QStringLiteral("Kalvora Форма 2-ТП (воздух) - [АО «Новое» 'имя']"));
        QCOMPARE(g.mf()->organisationPage()->orgAddress->text(), QStringLiteral("г. Москва, ул. О'Коннора"));
        QCOMPARE(g.mf()->periodPage()->yearOrgInn->text(), QStringLiteral("12345"));
        QCOMPARE(g.mf()->organisationPage()->orgEmail->text(), QStringLiteral("eco@mail"));

        // valid values save without a question; an empty name disables "Применить"
        test::reset();
        test::onNextDialog([](QDialog *d) {
            auto *f = static_cast<TFormOrg *>(d);
            f->OrgInnEdit->setText(QStringLiteral("7707083893"));
            f->OrgKppEdit->setText(QStringLiteral("770701001"));
            f->EditCompilEmail->setText(QStringLiteral("eco@zavod.ru"));
            // Clearing the name must disable "Применить"; -5 is no dialog result, so if the button
            // stayed enabled the callback gives -5 instead of the dialog's result.
            f->OrgNameEdit->clear();
            const bool disabled = !f->sb_apply->isEnabled();
            f->OrgNameEdit->setText(QStringLiteral("АО"));
            f->sb_applyClick();
            return disabled ? f->result() : -5;
        });
        g.button("sBB_Edit")->click();
        QVERIFY(test::shown().isEmpty());
        QCOMPARE(g.value("select INN || ' ' || EMAIL from ORGANIZATIONS").toString(),
                 QStringLiteral("7707083893 eco@zavod.ru"));
        QCOMPARE(g.mf()->organisationPage()->orgEmail->text(), QStringLiteral("eco@zavod.ru"));
    }

    void yearDialog()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.button("sBB_YearEdit")->click();
        // The year dialog refuses to open until a year is chosen.
        QCOMPARE(lastMessage(), QStringLiteral("Не выбран год отчетности."));
        execSql(g.db(), "update ORGANIZATIONS set ADDRESS = 'Адрес орг', OKPO = '1', COMPILEDFORMPOST = 'Инженер', "
                        "COMPILEDFORMNAME = 'Петров', COMPILERPHONE = '2', EMAIL = 'petrov@zavod.ru'");
        // The requisites were changed behind the dataset, so it is reopened and the organisation
        // chosen again before the year is added.
        g.dm()->DataSetOrg->reopen();
        g.program->chooseOrg->sBB_chooseClick();
        g.addYear("2016", false);
        const int year = g.mf()->state().idYear;
        // A stored date, so that the blank date set below can be seen to keep it.
        execSql(g.db(), "update YEARS set DOCUMENTDATE = '2017-02-01' where \"_ID_YEAR\" = ?", {year});

        // a blank date keeps the stored one; problems are asked about
        test::answerNext(QMessageBox::Yes);
        QDate pageShown;
        test::onNextDialog([&pageShown](QDialog *d) {
            auto *f = static_cast<TFormOrgYear *>(d);
            f->setDate(QDate());
            // the blank date's calendar opens on the current month when it drops down
            f->show();
            QTest::mouseClick(f->sYearDocDate->findChild<QToolButton *>(), Qt::LeftButton);
            QCalendarWidget *c = f->sYearDocDate->calendarWidget();
            // The page is recorded only if the calendar actually opened; after Escape it is
            // dropped again unless the calendar closed and the date stayed blank, so any of these
            // failures makes the comparison after the click fail.
            pageShown = c->isVisible() ? QDate(c->yearShown(), c->monthShown(), 1) : QDate();
            QTest::keyClick(c, Qt::Key_Escape); // closes the calendar, the date stays blank
            pageShown = c->isVisible() || f->date().isValid() ? QDate() : pageShown;
            f->OrgYearAdrEdit->setText(QStringLiteral("Цех \"А\""));
            f->EditYearCompilEmail->setText(QStringLiteral("petrov zavod.ru"));
            f->sb_applyClick();
            return f->result();
        });
        g.button("sBB_YearEdit")->click();
        QCOMPARE(pageShown, QDate(QDate::currentDate().year(), QDate::currentDate().month(), 1));
        // The year's own ОКПО is reported empty even though the organisation's is set, so the year
        // dialog checks its own fields.
        QVERIFY(lastMessage().contains(QStringLiteral("\nПоле «Код организации по ОКПО»: не заполнено\n")));
        QVERIFY(lastMessage().contains(QStringLiteral("\nПоле «E-mail»: адрес не должен содержать пробелов\n")));
        QCOMPARE(g.mf()->periodPage()->yearEmail->text(), QStringLiteral("petrov zavod.ru")); // Yes saves it as typed
        // The blank date left the stored 2017-02-01 in place, and the page shows it as dd.MM.yyyy.
        QCOMPARE(g.value("select DOCUMENTDATE from YEARS where \"_ID_YEAR\" = ?", {year}).toDate(), QDate(2017, 2, 1));
        QCOMPARE(g.mf()->periodPage()->yearAddress->text(), QStringLiteral("Цех \"А\""));
        QCOMPARE(g.mf()->periodPage()->yearDate->text(), QStringLiteral("01.02.2017"));

        // filling from the organisation, then "Отмена": nothing stored
        test::answerNext(QMessageBox::Ok);
        QString filled;
        test::onNextDialog([&](QDialog *d) {
            auto *f = static_cast<TFormOrgYear *>(d);
            f->sB_fillYearFromOrgClick();
            filled = f->EditYearCompilName->text() + QLatin1Char(' ') + f->EditYearCompilEmail->text();
            return int(QDialog::Rejected);
        });
        g.button("sBB_YearEdit")->click();
        QCOMPARE(filled, QStringLiteral("Петров petrov@zavod.ru"));
        // Rejecting after filling stores nothing: the compiler's name is still NULL, which
        // coalesce turns into an empty string.
        QCOMPARE(g.value("select coalesce(COMPILEDFORMNAME, '') from YEARS where \"_ID_YEAR\" = ?", {year}).toString(), QString());

        // filled, dated and applied: stored, no question
        test::reset();
        test::answerNext(QMessageBox::Ok);
        test::onNextDialog([](QDialog *d) {
            auto *f = static_cast<TFormOrgYear *>(d);
            f->sB_fillYearFromOrgClick();
            // chosen in the calendar (F4 opens it, Enter takes the day)
            f->show();
            f->sYearDocDate->setFocus();
            QTest::keyClick(f->sYearDocDate, Qt::Key_F4);
            QCalendarWidget *c = f->sYearDocDate->calendarWidget();
            c->setSelectedDate(QDate(2017, 3, 15));
            QTest::keyClick(c->findChild<QTableView *>(), Qt::Key_Return);
            // -5 means the calendar did not close on Return or did not write the chosen day into
            // the field.
            if (c->isVisible() || f->sYearDocDate->text() != QStringLiteral("15.03.2017"))
                return -5;
            f->sb_applyClick();
            return f->result();
        });
        g.button("sBB_YearEdit")->click();
        // With every field filled and a date chosen, the save asks nothing.
        QCOMPARE(test::shown().size(), 1); // only the fill question
        QCOMPARE(g.value("select COMPILEDFORMPOST || '/' || COMPILEDFORMNAME || '/' || EMAIL from YEARS where \"_ID_YEAR\" = ?",
                         {year})
                     .toString(), QStringLiteral("Инженер/Петров/petrov@zavod.ru"));
        QCOMPARE(g.mf()->periodPage()->yearEmail->text(), QStringLiteral("petrov@zavod.ru"));
        QCOMPARE(g.value("select DOCUMENTDATE from YEARS where \"_ID_YEAR\" = ?", {year}).toDate(), QDate(2017, 3, 15));
    }

    // The date of filling typed by hand: a date is stored written out in full, anything else is
    // refused with the reason and the dialog stays with the text as typed.
    void typedDocumentDate_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("stored");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("in full") << "15.03.2017" << QDate(2017, 3, 15) << "";
        // Single-digit day and month are accepted, and leaving the field writes them out as
        // 01.03.2017.
        QTest::newRow("short day and month") << "1.3.2017" << QDate(2017, 3, 1) << "";
        QTest::newRow("keypad commas") << "15,03,2017" << QDate(2017, 3, 15) << "";
        QTest::newRow("first allowed day") << "01.01.2000" << QDate(2000, 1, 1) << "";
        // A refused date leaves the stored 2016-12-30, set by the test, unchanged in the database.
        QTest::newRow("no such day") << "31.02.2017" << QDate(2016, 12, 30)
                                     << "Поле «Дата заполнения»: даты «31.02.2017» не существует: проверьте день и месяц.";
        QTest::newRow("before 2000") << "31.12.1999" << QDate(2016, 12, 30)
                                     << "Поле «Дата заполнения»: дата не может быть раньше 01.01.2000.";
        QTest::newRow("no separators") << "15032017" << QDate(2016, 12, 30)
                                       << "Поле «Дата заполнения»: «15032017» не является датой: введите ее в виде "
                                          "ДД.ММ.ГГГГ, например 20.01.2017, или выберите в календаре.";
        QTest::newRow("in words") << "15 марта 2017" << QDate(2016, 12, 30)
                                  << "Поле «Дата заполнения»: «15 марта 2017» не является датой: введите ее в виде "
                                     "ДД.ММ.ГГГГ, например 20.01.2017, или выберите в календаре.";
        QTest::newRow("two-digit year") << "15.03.17" << QDate(2016, 12, 30)
                                        << "Поле «Дата заполнения»: «15.03.17» не является датой: введите ее в виде "
                                           "ДД.ММ.ГГГГ, например 20.01.2017, или выберите в календаре.";
    }

    void typedDocumentDate()
    {
        QFETCH(QString, typed);
        QFETCH(QDate, stored);
        QFETCH(QString, refusal);
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        const int year = g.mf()->state().idYear;
        execSql(g.db(), "update YEARS set DOCUMENTDATE = '2016-12-30'");
        test::reset();
        // The year's requisites are empty, so an accepted date still meets the save question,
        // answered Yes here.
        test::answerNext(QMessageBox::Yes); // the empty requisites
        QString left;
        int result = -1;
        test::onNextDialog([&](QDialog *d) {
            auto *f = static_cast<TFormOrgYear *>(d);
            f->show();
            f->activateWindow();
            // Typing and Tab need the dialog to be the active window; if it never becomes active
            // the callback gives -5, and the checks below fail.
            if (!QTest::qWaitForWindowActive(f))
                return -5;
            f->sYearDocDate->clear();
            f->sYearDocDate->setFocus();
            f->sYearDocDate->insert(typed);
            // Leaving the field by Tab is what makes the dialog rewrite an accepted date in full,
            // before apply reads it.
            QTest::keyClick(f->sYearDocDate, Qt::Key_Tab); // leaving the field
            f->sb_applyClick();
            left = f->sYearDocDate->text();
            result = f->result();
            return result;
        });
        g.button("sBB_YearEdit")->click();
        QCOMPARE(g.value("select DOCUMENTDATE from YEARS where \"_ID_YEAR\" = ?", {year}).toDate(), stored);
        if (refusal.isEmpty()) {
            QCOMPARE(result, int(QDialog::Accepted));
            QCOMPARE(left, stored.toString(QStringLiteral("dd.MM.yyyy"))); // written out in full on leaving
            QCOMPARE(g.mf()->periodPage()->yearDate->text(), left);
        } else {
            // 0 means apply neither accepted nor closed the dialog, so it stays open with the
            // refusal.
            QCOMPARE(result, 0); // the dialog stays
            QCOMPARE(test::shown().first().text, refusal);
            QCOMPARE(test::shown().first().caption, QStringLiteral("Ошибка"));
            QCOMPARE(left, typed); // nothing lost
            // The date refusal is the only message, so the date is checked before the requisites
            // question is asked.
            QCOMPARE(test::shown().size(), 1); // refused before the requisites question
        }
    }

    // What the pages and the year dialog only show looks read-only and can be copied.
    void shownFieldsLookReadOnly()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("ООО «Показ»"));
        execSql(g.db(), "update ORGANIZATIONS set INN = '7707083893', EMAIL = 'eco@zavod.ru'");
        g.program->chooseOrg->sBB_chooseClick();
        g.addYear("2016");
        QList<QLineEdit *> fields = g.mf()->organisationPage()->findChildren<QLineEdit *>();
        fields += g.mf()->periodPage()->findChildren<QLineEdit *>();
        // 9 fields on the organisation page and 10 on the period page; the count guards against a
        // field left out of the check.
        QCOMPARE(fields.size(), 9 + 10);
        QString dialogFault;
        test::onNextDialog([&](QDialog *d) {
            auto *f = static_cast<TFormOrgYear *>(d);
            for (QLineEdit *e : {f->OrgNameEdit, f->OrgInnEdit, f->OrgKppEdit})
                dialogFault += shownOnlyFault(e);
            // The organisation's fields in the year dialog are shown only, but the year's own
            // address and date must stay editable.
            if (f->OrgYearAdrEdit->isReadOnly() || f->sYearDocDate->isReadOnly())
                dialogFault += QStringLiteral("the year's own fields are read-only");
            return int(QDialog::Rejected);
        });
        g.button("sBB_YearEdit")->click();
        QCOMPARE(dialogFault, QString());
        for (QLineEdit *e : fields)
            QCOMPARE(shownOnlyFault(e), QString());
        QCOMPARE(shownOnlyFault(g.mf()->organisationPage()->orgInn), QString());
        // After the check on orgInn the clipboard is expected to hold its ИНН, 7707083893.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("7707083893"));
    }

    void longYearPostNeverReachesTheDatabaseAsAnError()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        const QString post = QString(200, QChar(u'д'));
        execSql(g.db(), "update ORGANIZATIONS set COMPILEDFORMPOST = ?", {post});
        g.dm()->DataSetOrg->reopen();
        g.program->chooseOrg->sBB_chooseClick(); // shows the new post
        g.addYear("2016", true);
        // The organisation's 200-character post reaches the year already cut to 150 characters,
        // the length the year field allows, so the insert raises no error.
        QCOMPARE(g.value("select char_length(COMPILEDFORMPOST) from YEARS").toInt(), 150);
        test::answerNext(QMessageBox::Ok);
        QString typed;
        int maxLength = 0;
        test::onNextDialog([&](QDialog *d) {
            auto *f = static_cast<TFormOrgYear *>(d);
            maxLength = f->EditYearCompilPost->maxLength();
            f->sB_fillYearFromOrgClick();
            typed = f->EditYearCompilPost->text();
            return int(QDialog::Rejected);
        });
        g.button("sBB_YearEdit")->click();
        QCOMPARE(maxLength, 150);
        QCOMPARE(typed.size(), 150);
        // Cutting the post to 150 characters is announced with a warning (answered Ok above), not
        // done silently.
        QCOMPARE(test::shown().last().caption, QStringLiteral("Предупреждение")); // said, not silent
    }
};

// Widgets are created here, so this test needs a full GUI application.
QTEST_MAIN(TestRequisites)
#include "tst_requisites.moc"
