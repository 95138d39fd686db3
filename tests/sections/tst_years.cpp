// Reporting years, the section tables with their fixed rows, clearing and the lock.
#include "organisations/formaddyear.h"
#include "organisations/formchooseorg.h"
#include "organisations/formyears.h"
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include "sections/core/sectiontables.h"
#include "sections/sectionspage.h"
#include "shell/dialogs.h"
#include "shell/mainform.h"
#include "store/sql.h"
#include "grid/tablemodel.h"
#include "store/dberror.h"
#include "inventory/core/inventory.h"
#include "organisations/core/requisites.h"
#include "testutil.h"
#include <QListView>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using namespace kal;
using namespace kal::test;

class TestYears : public QObject {
    Q_OBJECT

    static int rows(Gui &g, const char *table)
    {
        return g.value(QStringLiteral("select count(*) from \"%1\" where ID_YEAR = ?").arg(QString::fromLatin1(table)),
                       {g.mf()->state().idYear})
            .toInt();
    }

private slots:
    // Runs once before all slots. init then runs before each test, so every test starts from the
    // state that test::reset leaves.
    void initTestCase() { initTestEnvironment(); }
    void init() { test::reset(); }

    void newYearGetsItsFixedRows()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        QCOMPARE(g.addYear("2016"), QString());
        QCOMPARE(g.mf()->state().yearText, QStringLiteral("2016"));
        QCOMPARE(g.mf()->yearLabelText(), QStringLiteral(" Текущий год: 2016"));
        // A new year gets nine fixed rows in section 1, three in section 3, five in section 5 and
        // two in the urgent table. Sections 2 and 4 start empty.
        QCOMPARE(rows(g, "2TP_S1"), 9);
        QCOMPARE(rows(g, "2TP_S2"), 0);
        QCOMPARE(rows(g, "2TP_S3"), 3);
        QCOMPARE(rows(g, "2TP_S4"), 0);
        QCOMPARE(rows(g, "2TP_S5"), 5);
        QCOMPARE(rows(g, "2TP_EXPRESS"), 2);
        const int year = g.mf()->state().idYear;
        QCOMPARE(g.value("select M_NAME from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = 104", {year}).toString(),
                 QStringLiteral("  из них:\n    диоксид серы"));
        QCOMPARE(g.value("select M_NAME from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = 106", {year}).toString(),
                 QStringLiteral("    оксиды азота (в пересчете на N02)"));
        // Six of section 1's nine fixed rows carry NotApplicable in both norm columns. Together
        // with the three rows that clearingAndTheLock finds at 0 after clearing, that gives 6 + 3
        // = 9.
        QCOMPARE(g.value("select count(*) from \"2TP_S1\" where ID_YEAR = ? and STANDART_PDV = ? and STANDART_VSV = ?",
                         {year, NotApplicable, NotApplicable}).toInt(), 6);
        // list() is the Firebird aggregate that joins values with the given separator. The inner
        // ordered select makes the result compare as "101,103" regardless of storage order.
        QCOMPARE(g.value("select list(\"ROW\", ',') from (select \"ROW\" from \"2TP_EXPRESS\" where ID_YEAR = ? order by 1)",
                         {year}).toString(), QStringLiteral("101,103"));
        QCOMPARE(g.value("select M_NAME from \"2TP_S5\" where ID_YEAR = ? and \"ROW\" = 504", {year}).toString(),
                 QStringLiteral("Оксиды азота (в пересчете на NO2)"));

        // the grid: the mark is blank, grey and read-only; the norm columns are hidden
        TableModel *s1 = g.mf()->sectionsPage()->sectionModels[0];
        const int pdv = s1->columnOf("STANDART_PDV");
        QVERIFY(g.mf()->sectionsPage()->DBGridEhS[0]->isColumnHidden(pdv));
        QCOMPARE(s1->data(s1->index(0, pdv)).toString(), QString());
        // A NotApplicable mark shows as blank text on a grey background of 204,204,204.
        QCOMPARE(s1->data(s1->index(0, pdv), Qt::BackgroundRole).value<QBrush>().color(), QColor(204, 204, 204));
        // Unchecking the button and calling unlockSections directly avoids the button click.
        // Elsewhere in this file that click's unlock warning needs a queued Ok.
        g.button("sB_LockForm")->setChecked(false);
        g.mf()->unlockSections();
        QVERIFY(!s1->isCellEditable(0, pdv));
        // Model row 3 is row 104, since fixed rows are numbered from 101 (104 % 100 - 1 = 3). Its
        // norm is a real number and displays with a comma and three decimals.
        QVERIFY(s1->isCellEditable(3, pdv)); // row 104 has a real norm
        QCOMPARE(s1->data(s1->index(3, pdv)).toString(), QStringLiteral("0,000"));
    }

    void reopeningKeepsValuesAndRepairsIncompleteTables()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2015");
        g.addYear("2016");
        const int y2016 = g.mf()->state().idYear;
        // Values are set straight in the database, before the reopen, to see which tables the
        // reopen rebuilds and which it keeps.
        execSql(g.db(), "update \"2TP_S1\" set OUT_NOT_CLEAN_ALL = 12.5 where ID_YEAR = ? and \"ROW\" = 104", {y2016});
        execSql(g.db(), "update \"2TP_S3\" set FACT_OUT = 3 where ID_YEAR = ?", {y2016});
        // a year whose section 1 lost a row gets all nine anew; section 3 keeps its values
        execSql(g.db(), "delete from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = 109", {y2016});
        g.mf()->openCurrentYear();
        // Row 109 was missing, so section 1 is rebuilt with all nine rows. The 12.5 in row 104 is
        // lost and the sum is 0. Section 3 was complete: its three rows at 3 each keep a sum of 9.
        QCOMPARE(rows(g, "2TP_S1"), 9);
        QCOMPARE(g.value("select sum(OUT_NOT_CLEAN_ALL) from \"2TP_S1\" where ID_YEAR = ?", {y2016}).toDouble(), 0.0);
        QCOMPARE(g.value("select sum(FACT_OUT) from \"2TP_S3\" where ID_YEAR = ?", {y2016}).toDouble(), 9.0);
        // With section 1 now complete, a second reopen must leave its values alone, so the 7 in
        // row 105 survives.
        execSql(g.db(), "update \"2TP_S1\" set OUT_NOT_CLEAN_ALL = 7 where ID_YEAR = ? and \"ROW\" = 105", {y2016});
        g.mf()->openCurrentYear();
        QCOMPARE(g.value("select OUT_NOT_CLEAN_ALL from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = 105", {y2016}).toDouble(), 7.0);
        QCOMPARE(g.mf()->sectionsPage()->sectionModels[0]->rowCount(), 9);
    }

    void addYearRefusals()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Первая"));
        const QString range = QStringLiteral("Указанный год выходит за границы допустимого диапазона [2005-2050]");
        // 2004 is just below the range, 2051 just above it, and 0 is far below. Each is refused
        // with a critical box captioned "Сообщение".
        for (const char *y : {"2004", "2051", "0"}) {
            QCOMPARE(g.addYear(y), range);
            QCOMPARE(test::shown().last().caption, QStringLiteral("Сообщение"));
            QCOMPARE(test::shown().last().icon, QMessageBox::Critical);
        }
        // Both bounds are inclusive: 2005 and 2050 are accepted.
        QCOMPARE(g.addYear("2005"), QString());
        QCOMPARE(g.addYear("2050"), QString());
        QCOMPARE(g.addYear("2016"), QString());
        QCOMPARE(g.addYear("2016"), QStringLiteral("Указанный год уже есть в списках для данной организации"));
        // After a duplicate refusal the dialog's field keeps the typed year.
        QCOMPARE(g.program->addYear->EditNameNewYear->text(), QStringLiteral("2016")); // the text stays
        // another organisation may have 2016
        g.addAndChoose(QStringLiteral("Вторая"));
        QCOMPARE(g.addYear("2016"), QString());
        // The duplicate check is per organisation, so YEARS holds one 2016 row for each of the two
        // organisations.
        QCOMPARE(g.value("select count(*) from YEARS where \"YEAR\" = 2016").toInt(), 2);
    }

    void addYearCopiesRequisites()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        // The doubled quote is SQL's escape for a single quote. The stored address therefore holds
        // one apostrophe, which the comparison below expects.
        execSql(g.db(), "update ORGANIZATIONS set ADDRESS = 'ул. О''Нила, 1', OKPO = '123', COMPILEDFORMNAME = 'Иванов', "
                        "COMPILEDFORMPOST = 'Эколог', COMPILERPHONE = '+7', EMAIL = 'eco@mail.ru'");
        // The second argument asks for the organisation's requisites to be copied into the new
        // year.
        g.addYear("2016", true);
        // SQL's || yields NULL if any operand is NULL. Getting the full string proves that all six
        // columns were copied.
        QCOMPARE(g.value("select ADDRESS || OKPO || COMPILEDFORMNAME || COMPILEDFORMPOST || COMPILERPHONE || EMAIL from YEARS "
                         "where \"YEAR\" = 2016").toString(),
                 QStringLiteral("ул. О'Нила, 1123ИвановЭколог+7eco@mail.ru"));
        QCOMPARE(g.mf()->periodPage()->yearEmail->text(), QStringLiteral("eco@mail.ru"));
        // The document date is not among the copied requisites and stays NULL.
        QVERIFY(g.value("select DOCUMENTDATE from YEARS where \"YEAR\" = 2016").isNull());
        g.addYear("2017", false);
        // coalesce returns NULL only when both ADDRESS and EMAIL are NULL, so nothing was copied
        // when copying was declined.
        QVERIFY(g.value("select coalesce(ADDRESS, EMAIL) from YEARS where \"YEAR\" = 2017").isNull());
        QCOMPARE(g.mf()->periodPage()->yearAddress->text(), QString());
    }

    void chooseAndDeleteYears()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        for (const char *y : {"2016", "2014", "2015"})
            g.addYear(y);
        // Years were added as 2016, 2014, 2015. The last one added becomes current, not the
        // latest.
        QCOMPARE(g.mf()->state().yearText, QStringLiteral("2015")); // the new year is current
        QVERIFY(g.button("sB_changeYear")->isEnabled());

        // choose 2016 in the dialog
        test::onNextDialog([](QDialog *d) {
            auto *f = static_cast<TFormChooseYear *>(d);
            // The list is ordered by year ascending here, so index 2 of 2014, 2015, 2016 is 2016.
            f->DBLookupListYears->setCurrentIndex(f->DBLookupListYears->model()->index(2, 0));
            f->sB_chooseClick();
            return f->result();
        });
        g.mf()->periodPage()->DBLookupListOrgYearsMouseDown(); // the year-list shortcut
        QCOMPARE(g.mf()->state().yearText, QStringLiteral("2016"));

        // "Закрыть", Esc or the close box after highlighting another year leave the current one
        enum Way { CloseButton, Escape, CloseBox };
        // Six runs: each of three ways to leave the choose dialog and the delete dialog. Every run
        // highlights index 0 (2014) first, and 2016 must stay current afterwards.
        for (bool deleting : {false, true})
            for (Way way : {CloseButton, Escape, CloseBox}) {
                test::onNextDialog([deleting, way](QDialog *d) {
                    QListView *list = d->findChild<QListView *>("DBLookupListYears");
                    list->setCurrentIndex(list->model()->index(0, 0));
                    // The dialog is shown before Esc or close() so that the key event and the
                    // close act on a visible window.
                    d->show();
                    if (way == Escape)
                        QTest::keyClick(d, Qt::Key_Escape);
                    else if (way == CloseBox)
                        d->close();
                    else if (deleting)
                        static_cast<TFormDeleteYear *>(d)->sB_closeClick();
                    else
                        static_cast<TFormChooseYear *>(d)->sB_cancelClick();
                    return d->result();
                });
                g.button(deleting ? "b_delYear" : "sB_changeYear")->click();
                QCOMPARE(g.mf()->state().yearText, QStringLiteral("2016"));
                // Besides the state's year text, the organisation's year dataset must still sit on
                // 2016.
                QCOMPARE(g.dm()->DataSetOrgYears->fieldValue("YEAR").toInt(), 2016);
            }
        // Esc in the add-year dialog clears its field as "Закрыть" does
        g.program->addYear->EditNameNewYear->setText(QStringLiteral("2017"));
        g.program->addYear->show();
        QTest::keyClick(g.program->addYear, Qt::Key_Escape);
        QVERIFY(g.program->addYear->EditNameNewYear->text().isEmpty());

        // deleting 2016 (current) makes 2014 current; Cancel to the second question keeps everything
        auto deleteHighlighted = [&](int row, QList<QMessageBox::StandardButton> answers) {
            for (auto a : answers)
                test::answerNext(a);
            test::onNextDialog([row](QDialog *d) {
                auto *f = static_cast<TFormDeleteYear *>(d);
                f->DBLookupListYears->setCurrentIndex(f->DBLookupListYears->model()->index(row, 0));
                f->sB_deleteClick();
                return f->result();
            });
            g.button("b_delYear")->click();
        };
        // Ok to the first question and Cancel to the second leaves all three years.
        deleteHighlighted(2, {QMessageBox::Ok, QMessageBox::Cancel});
        QCOMPARE(g.value("select count(*) from YEARS").toInt(), 3);
        deleteHighlighted(2, {QMessageBox::Ok, QMessageBox::Ok});
        QCOMPARE(g.mf()->state().yearText, QStringLiteral("2014"));
        QCOMPARE(g.mf()->statusText(), QStringLiteral("Год удален"));
        // 2014 and 2015 remain, each with nine section 1 rows: 2 × 9 = 18. This shows that
        // deleting a year removes its section rows.
        QCOMPARE(g.value("select count(*) from \"2TP_S1\"").toInt(), 18);

        // deleting 2014 while 2015 is chosen: the earliest remaining year, 2015; the questions
        // name the year highlighted, not the current one
        test::reset();
        deleteHighlighted(0, {QMessageBox::Ok, QMessageBox::Ok});
        QCOMPARE(g.mf()->state().yearText, QStringLiteral("2015"));
        QCOMPARE(test::shown().size(), 2);
        QCOMPARE(test::shown().at(0).text,
                 QStringLiteral("Удалить 2014 год организации «Организация» со всеми данными этого года?"));
        QCOMPARE(test::shown().at(1).text,
                 QStringLiteral("При удалении года будут автоматически удалены все расчетные данные. Вы действительно "
                                "хотите удалить 2014 год организации «Организация»?"));
        // With 2015 as the only year left, choosing a year is disabled.
        QVERIFY(!g.button("sB_changeYear")->isEnabled());
        // the only year: no current year, commands disabled, year text blank
        deleteHighlighted(0, {QMessageBox::Ok, QMessageBox::Ok});
        // Once the last year is deleted, idYear becomes -1 and the year label keeps its prefix
        // with nothing after it.
        QCOMPARE(g.mf()->state().idYear, -1);
        QVERIFY(!g.button("b_delYear")->isEnabled());
        QVERIFY(!g.button("sB_changeYear")->isEnabled());
        QCOMPARE(g.mf()->yearLabelText(), QStringLiteral(" Текущий год: "));
        QCOMPARE(g.value("select count(*) from \"2TP_S1\"").toInt(), 0);
    }

    void choosingAnOrganisationOpensItsLatestYear()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        g.addYear("2014");
        // Choosing the organisation again opens 2016, the latest year, even though 2014 was added
        // after it.
        g.program->chooseOrg->sBB_chooseClick();
        QCOMPARE(g.mf()->state().yearText, QStringLiteral("2016"));
    }

    // A figure typed into a section cell and not yet committed is written before the lock
    // reloads the tables; section 5 takes numbers as people type them.
    void openEditorCommittedBeforeTheLock()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        const qint64 year = g.mf()->state().idYear;
        TMF *mf = g.mf();
        // The window is shown at a fixed size so that the grid and its cell editor are visible
        // widgets. The editor search below only accepts visible ones.
        mf->resize(1280, 800);
        mf->setWindowOpacity(1.0);
        mf->show();
        mf->selectRibbonTab(5);
        // The Ok answers the unlock warning that the lock click raises.
        test::answerNext(QMessageBox::Ok);
        g.button("sB_LockForm")->click(); // unlocked
        QVERIFY(!mf->isLocked());
        SectionsPage *page = mf->sectionsPage();
        struct Case {
            int section;
            int row;
            const char *field;
            const char *table;
            QString typed;
            double value;
        };
        const QList<Case> cases = {
            {5, 501, "OUT_AIR_FROM_FUEL", "2TP_S5", QStringLiteral("2 500"), 2500.0},
            {1, 104, "IN_WASTE_ALL", "2TP_S1", QStringLiteral("7.5"), 7.5},
        };
        for (const Case &c : cases) {
            page->showSection(c.section);
            TableModel *model = page->sectionModels[c.section - 1];
            QTableView *grid = page->DBGridEhS[c.section - 1];
            // Fixed rows are numbered from 101 in each section, so row % 100 - 1 gives the model
            // row: 501 → 0, 104 → 3.
            const QModelIndex cell = model->index(c.row % 100 - 1, model->columnOf(QString::fromLatin1(c.field)));
            grid->setCurrentIndex(cell);
            grid->edit(cell);
            QLineEdit *editor = nullptr;
            // Takes the last visible QLineEdit under the viewport as the open cell editor. Hidden
            // editors left from earlier edits are skipped.
            for (QLineEdit *e : grid->viewport()->findChildren<QLineEdit *>())
                if (e->isVisible())
                    editor = e;
            QVERIFY(editor);
            editor->selectAll();
            // The section 5 case types "2 500" with a space, and the stored value must be 2500.
            QTest::keyClicks(editor, c.typed);
            // Section 1 leaves the editor open and clicks the lock, so the typed 7.5 must be
            // committed by the lock itself. Section 5 commits with Tab.
            if (c.section == 1) {
                g.button("sB_LockForm")->click(); // the lock with the editor still open
                QVERIFY(mf->isLocked());
            } else {
                QTest::keyClick(editor, Qt::Key_Tab);
            }
            QCOMPARE(g.value(QStringLiteral("select %1 from \"%2\" where ID_YEAR = ? and \"ROW\" = ?")
                                 .arg(QString::fromLatin1(c.field), QString::fromLatin1(c.table)),
                             {year, c.row})
                         .toDouble(),
                     c.value);
        }
    }

    void clearingAndTheLock()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        const int year = g.mf()->state().idYear;
        // inventory: code 2902 under two names, code 703 present, 322 and 410 absent
        execSql(g.db(), "insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) values (1, ?, 'П')", {year});
        execSql(g.db(), "insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME) values (1, 1, 'И')");
        execSql(g.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL, SET_NORM_PDV) "
                        "values (?, 1, 703, 'Бенз/а/пирен', 0.5, 1)", {year});
        execSql(g.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) values (?, 1, 703, 'Бенз/а/пирен', 0.25)", {year});
        execSql(g.db(), "update \"2TP_S1\" set OUT_NOT_CLEAN_ALL = 5, STANDART_PDV = 9 where ID_YEAR = ?", {year});

        // the lock refuses sections 1, 2, 3 and 5
        QVERIFY(g.mf()->isLocked());
        for (int n : {1, 2, 3, 5}) {
            test::reset();
            // Each pass sets the current year again after test::reset, so the clear command acts
            // on this test's year.
            g.mf()->state().idYear = year;
            g.mf()->sectionsPage()->showSection(n);
            g.button("sB_clearSTable")->click();
            QCOMPARE(lastMessage(), QStringLiteral("Форма защищена от внесения изменений вручную. Для редактирования "
                                                   "данных снимите защиту."));
        }
        // a figure typed into a protected cell is not taken, and the status bar says why
        {
            SectionsPage *page = g.mf()->sectionsPage();
            page->showSection(1);
            QTableView *grid = page->DBGridEhS[0];
            TableModel *model = page->sectionModels[0];
            grid->setCurrentIndex(model->index(0, model->columnOf("OUT_NOT_CLEAN_ALL")));
            const double before = g.value("select sum(OUT_NOT_CLEAN_ALL) from \"2TP_S1\" where ID_YEAR = ?", {year}).toDouble();
            // The key goes to the grid, not an editor. Under the lock it must neither change the
            // data nor move the current cell.
            QTest::keyClicks(grid, "7");
            QCOMPARE(g.mf()->statusText(), QStringLiteral("Форма защищена от внесения изменений вручную. Для редактирования "
                                                          "данных снимите защиту."));
            QCOMPARE(grid->currentIndex().row(), 0); // the key moved nothing either
            QCOMPARE(g.value("select sum(OUT_NOT_CLEAN_ALL) from \"2TP_S1\" where ID_YEAR = ?", {year}).toDouble(), before);
        }
        // section 4 and the urgent table are allowed (Cancel changes nothing)
        execSql(g.db(), "insert into \"2TP_S4\" (ID_YEAR, ACTION_NAME) values (?, 'Фильтр')", {year});
        g.mf()->sectionsPage()->showSection(4);
        // Section 4 may be cleared under the lock, but it still asks first. Cancel keeps its one
        // row and Ok removes it.
        test::answerNext(QMessageBox::Cancel);
        g.button("sB_clearSTable")->click();
        QCOMPARE(lastMessage(), QStringLiteral("Очистить данные выбранного раздела?"));
        QCOMPARE(rows(g, "2TP_S4"), 1);
        test::answerNext(QMessageBox::Ok);
        g.button("sB_clearSTable")->click();
        QCOMPARE(rows(g, "2TP_S4"), 0);
        execSql(g.db(), "update \"2TP_EXPRESS\" set EMISSIONS = 4 where ID_YEAR = ?", {year});
        test::answerNext(QMessageBox::Ok);
        g.button("sB_clearExpressTable")->click();
        QCOMPARE(g.value("select sum(EMISSIONS) from \"2TP_EXPRESS\" where ID_YEAR = ?", {year}).toDouble(), 0.0);
        // Clearing the urgent table zeroes EMISSIONS but keeps its two fixed rows.
        QCOMPARE(rows(g, "2TP_EXPRESS"), 2);

        // unlocked: clearing section 1 restores the marks and zeros
        test::answerNext(QMessageBox::Ok);
        g.button("sB_LockForm")->click();
        QVERIFY(!g.mf()->isLocked());
        g.mf()->sectionsPage()->showSection(1);
        test::answerNext(QMessageBox::Ok);
        g.button("sB_clearSTable")->click();
        // After clearing, the six NotApplicable marks come back and the other three norms are 0,
        // making up all nine rows.
        QCOMPARE(g.value("select sum(OUT_NOT_CLEAN_ALL) from \"2TP_S1\" where ID_YEAR = ?", {year}).toDouble(), 0.0);
        QCOMPARE(g.value("select count(*) from \"2TP_S1\" where ID_YEAR = ? and STANDART_PDV = ?", {year, NotApplicable}).toInt(), 6);
        QCOMPARE(g.value("select count(*) from \"2TP_S1\" where ID_YEAR = ? and STANDART_PDV = 0", {year}).toInt(), 3);

        // section 2 is rebuilt from the required list: sums for the present code, reference names for the rest
        g.mf()->sectionsPage()->showSection(2);
        test::answerNext(QMessageBox::Ok);
        g.button("sB_clearSTable")->click();
        TableModel *s2 = g.mf()->sectionsPage()->sectionModels[1];
        // Rebuilding section 2 gives one row for each required code (703, 322, 410), numbered from
        // 201.
        QCOMPARE(s2->rowCount(), 3);
        QCOMPARE(s2->data(s2->index(0, 0)).toString(), QStringLiteral("201"));
        QCOMPARE(s2->data(s2->index(0, 1)).toString(), QStringLiteral("703"));
        // Code 703's two inventory records sum to 0.5 + 0.25 = 0.75, shown with a comma and three
        // decimals.
        QCOMPARE(s2->data(s2->index(0, 3)).toString(), QStringLiteral("0,750"));
        QCOMPARE(s2->data(s2->index(1, 1)).toString(), QStringLiteral("322"));
        QCOMPARE(s2->data(s2->index(2, 0)).toString(), QStringLiteral("203"));
        // Row 322 has no inventory record, yet its name is filled from the reference data.
        QVERIFY(!s2->data(s2->index(1, 2)).toString().isEmpty());
        // a required row is never deleted; deleting another renumbers the rows after it
        WorkingCopy *c2 = g.dm()->MemTableEh2tp_S2;
        c2->setCurrentRow(0);
        // Removing a required row throws DbError and the row count stays at 3.
        QVERIFY_THROWS_EXCEPTION(DbError, c2->remove());
        QCOMPARE(s2->rowCount(), 3);
        execSql(g.db(), "insert into \"2TP_S2\" (ID_YEAR, M_CODE, M_NAME) values (?, '123', 'Железа оксид')", {year});
        execSql(g.db(), "insert into \"2TP_S2\" (ID_YEAR, M_CODE, M_NAME) values (?, '2902', 'Взвешенные')", {year});
        // Rows inserted directly into the table appear in the working copy only after reopen.
        c2->reopen();
        c2->setCurrentRow(3);
        // Removing the fourth of five rows leaves four. The row now fourth, code 2902, is
        // renumbered to 204.
        c2->remove();
        QCOMPARE(s2->rowCount(), 4);
        QCOMPARE(s2->data(s2->index(3, 1)).toString(), QStringLiteral("2902"));
        QCOMPARE(s2->data(s2->index(3, 0)).toString(), QStringLiteral("204"));

        // the lock protects the columns; the unlock warning's Cancel keeps it on
        TableModel *s5 = g.mf()->sectionsPage()->sectionModels[4];
        // Section 5's column is editable while unlocked and read-only once locked.
        QVERIFY(s5->isCellEditable(0, s5->columnOf("OUT_AIR_FROM_FUEL")));
        g.button("sB_LockForm")->click();
        QVERIFY(g.mf()->isLocked());
        QVERIFY(!s5->isCellEditable(0, s5->columnOf("OUT_AIR_FROM_FUEL")));
        // The row-number column of section 4 is read-only whatever the lock state.
        QVERIFY(g.mf()->sectionsPage()->sectionModels[3]->isCellEditable(0, 0) == false); // row numbers never
        // Cancel to the unlock warning leaves the form locked.
        test::answerNext(QMessageBox::Cancel);
        g.button("sB_LockForm")->click();
        QVERIFY(g.mf()->isLocked());
    }

    void sectionFourRowsWithTheLockOn()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        QVERIFY(g.mf()->isLocked());
        g.mf()->sectionsPage()->showSection(4);
        // Adding rows to section 4 is allowed under the lock. The second add saves the first row,
        // so two rows numbered 401 and 402 exist.
        g.button("sB_addSMaterial")->click();
        g.button("sB_addSMaterial")->click(); // the first row is saved before the second
        TableModel *s4 = g.mf()->sectionsPage()->sectionModels[3];
        QCOMPARE(s4->rowCount(), 2);
        QCOMPARE(s4->data(s4->index(1, 0)).toString(), QStringLiteral("402"));
        QVERIFY(s4->setData(s4->index(1, s4->columnOf("ACTION_NAME")), QStringLiteral("Замена циклонов «ЦН-15»")));
        QVERIFY(s4->setData(s4->index(1, s4->columnOf("ACTION_GROUP")), 7));
        QVERIFY(s4->setData(s4->index(1, s4->columnOf("MEANS_TO_ACTION_FOR_YEAR")), QStringLiteral("12,34")));
        // The amount is stored and shown with one decimal, so "12,34" reads back as "12,3".
        QCOMPARE(s4->data(s4->index(1, s4->columnOf("MEANS_TO_ACTION_FOR_YEAR"))).toString(), QStringLiteral("12,3"));
        // A group number displays as its number followed by the group's description.
        QCOMPARE(s4->data(s4->index(1, s4->columnOf("ACTION_GROUP"))).toString(),
                 QStringLiteral("7 - повышение эффективности существующих очистных установок (включая их модернизацию, "
                                "реконструкцию и ремонт)"));
        // The first added row, left untouched, was saved with ACTION_GROUP 3 and ACTION_BALL 0.
        QCOMPARE(g.value("select count(*) from \"2TP_S4\" where ACTION_GROUP = 3 and ACTION_BALL = 0").toInt(), 1);
        QCOMPARE(g.value("select ACTION_GROUP from \"2TP_S4\" where ACTION_NAME starting 'Замена'").toInt(), 7);
        g.dm()->MemTableEh2tp_S4->setCurrentRow(0);
        test::answerNext(QMessageBox::Ok);
        g.button("sB_delSMaterial")->click();
        QCOMPARE(lastMessage(), QStringLiteral("Удалить запись?"));
        QCOMPARE(s4->rowCount(), 1);
        // After row 0 is deleted, the remaining row is renumbered 401, and the table holds one
        // row.
        QCOMPARE(s4->data(s4->index(0, 0)).toString(), QStringLiteral("401"));
        QCOMPARE(g.value("select count(*) from \"2TP_S4\"").toInt(), 1);
    }

    // A new year carries the nearest earlier year's sites, sources and substances with their
    // norms, the facts at 0; a failure carries nothing and adds no year.
    void carryingTheInventoryOver()
    {
        Store s;
        const qint64 y2015 = s.addOrgAndYear(QStringLiteral("ООО «Перенос»"), 2015);
        const qint64 org = s.state.idOrg;
        // A 2013 year is added so that the source year for carrying is the nearest earlier one,
        // 2015, not just any earlier year.
        QSqlQuery y16 = execSql(s.db(), "insert into YEARS (ID_ORG, \"YEAR\") values (?, 2013) returning \"_ID_YEAR\"", {org});
        y16.next(); // an older year: the nearest earlier one is carried, not this
        qint64 sites[2], sources[3];
        for (int i : {0, 1}) {
            sites[i] = addSite(s.db(), y2015, QStringLiteral("Площадка %1").arg(i + 1));
            updateSite(s.db(), sites[i], QStringLiteral("Площадка %1").arg(i + 1), QStringLiteral("Адрес"));
        }
        // Three sources: two on site 0 and one on site 1. Only source 1 has type 1, which is why
        // one carried source of type 1 is expected below.
        for (auto [i, site, type, group] : {std::tuple{0, 0, 0, 1}, std::tuple{1, 0, 1, 0}, std::tuple{2, 1, 0, 0}}) {
            sources[i] = addSource(s.db(), sites[site], QStringLiteral("ИЗА-%1").arg(i + 1));
            updateSource(s.db(), sources[i], QStringLiteral("ИЗА-%1").arg(i + 1), type, group);
        }
        // Ten substances with codes 300 to 309, spread over the three sources by i % 3 (4, 3, 3).
        // Their PDV norms run from 10 to 19.
        for (int i = 0; i < 10; ++i)
            execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, IS_HARD, IS_LOS, IS_HYDROCARBON, "
                            "SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_PDV, OUT_FACT_ALL, GAS_ALL) "
                            "values (?, ?, ?, 'Вещество', 'T', 'F', 'F', ?, 1, 5, 5, 3)",
                    {y2015, sources[i % 3], 300 + i, 10.0 + i});
        auto count = [&](const char *sql, qint64 year) { return scalar(s.db(), QString::fromUtf8(sql), {year}).toInt(); };

        // a failure in the middle: nothing carried, no year added
        execSql(s.db(), "create exception E_CARRY 'Отказ переноса'");
        // The trigger raises an exception when code 309 is inserted, and code 309 is one of the
        // carried substances. This makes the carry fail partway through.
        execSql(s.db(), "create trigger T_CARRY for MATTERS before insert as begin if (new.CODE = 309) then exception E_CARRY; end");
        qint64 id = -1;
        QVERIFY_THROWS_EXCEPTION(DbError, addYear(s.db(), org, "2016", false, &id, true));
        // After the failure, no 2016 year exists and OBJECTSNV still holds only the two 2015
        // sites, so nothing partial was left behind.
        QCOMPARE(scalar(s.db(), "select count(*) from YEARS where \"YEAR\" = 2016").toInt(), 0);
        QCOMPARE(scalar(s.db(), "select count(*) from OBJECTSNV").toInt(), 2);
        execSql(s.db(), "drop trigger T_CARRY");

        CarriedOver carried;
        // With the trigger gone, the same call succeeds. The CarriedOver counts report 2 sites, 3
        // sources and 10 substances.
        QCOMPARE(addYear(s.db(), org, "2016", false, &id, true, &carried), AddYearResult::Added);
        QCOMPARE(carried.sites, 2);
        QCOMPARE(carried.sources, 3);
        QCOMPARE(carried.substances, 10);
        QCOMPARE(count("select count(*) from OBJECTSNV where ID_YEAR = ? and ADDRESS = 'Адрес'", id), 2);
        QCOMPARE(count("select count(*) from POLLUTERS p join OBJECTSNV o on o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV "
                       "where o.ID_YEAR = ? and p.\"TYPE\" = 1", id), 1);
        QCOMPARE(count("select count(*) from MATTERS where ID_YEAR = ? and IS_HARD = 'T' and SET_NORM_VSV = 1", id), 10);
        // Norms are carried: 10 + 11 + … + 19 = 145.
        QCOMPARE(scalar(s.db(), "select sum(SET_NORM_PDV) from MATTERS where ID_YEAR = ?", {id}).toDouble(), 145.0);
        // Facts are not carried: every OUT_FACT_ALL, OUT_FACT_PDV and GAS_ALL of the new year is
        // 0.
        QCOMPARE(count("select count(*) from MATTERS where ID_YEAR = ? and (OUT_FACT_ALL <> 0 or OUT_FACT_PDV <> 0 "
                       "or GAS_ALL <> 0)", id), 0);
        // the new records hang on the new year's sources
        QCOMPARE(count("select count(*) from MATTERS m join POLLUTERS p on p.\"_ID_POLLUTER\" = m.ID_POLLUTER "
                       "join OBJECTSNV o on o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV where m.ID_YEAR = ? and o.ID_YEAR = m.ID_YEAR",
                       id), 10);
        // The carry copies and leaves the 2015 substances in place.
        QCOMPARE(count("select count(*) from MATTERS where ID_YEAR = ?", y2015), 10); // the old year untouched
    }

    // The add-year dialog offers the carry-over, on, once the organisation has a year.
    void addYearDialogOffersTheCarryOver()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        // With no year yet there is nothing to carry, so the option is disabled.
        g.program->addYear->refreshCarryOver();
        QVERIFY(!g.program->addYear->sCheckCarryOver->isEnabled());
        g.addYear("2015");
        // Gives 2015 a site, so a later year has something to carry. The option is then offered
        // and checked.
        execSql(g.db(), "insert into OBJECTSNV (ID_YEAR, NAME) values (?, 'Площадка')", {g.mf()->state().idYear});
        g.program->addYear->refreshCarryOver();
        QVERIFY(g.program->addYear->sCheckCarryOver->isChecked());
        g.addYear("2016");
        QCOMPARE(g.value("select count(*) from OBJECTSNV o join YEARS y on y.\"_ID_YEAR\" = o.ID_YEAR where y.\"YEAR\" = 2016")
                     .toInt(),
                 1);
        QVERIFY(g.mf()->statusText().startsWith(QStringLiteral("Год добавлен; перенесено промплощадок: 1")));
        // a year before every other has nothing to carry from: not offered, and a year whose
        // earlier year is empty says so
        QCheckBox *carry = g.program->addYear->sCheckCarryOver;
        // Typing the year re-evaluates the option. 2014 precedes every existing year, so the
        // option is disabled and unchecked. 2017 has earlier years, so it is enabled and checked
        // again.
        g.program->addYear->EditNameNewYear->setText(QStringLiteral("2014"));
        QVERIFY(!carry->isEnabled() && !carry->isChecked());
        g.program->addYear->EditNameNewYear->setText(QStringLiteral("2017"));
        QVERIFY(carry->isEnabled() && carry->isChecked());
        carry->setChecked(false); // the officer's choice stays while the year is typed
        g.program->addYear->EditNameNewYear->setText(QStringLiteral("2018"));
        QVERIFY(carry->isEnabled() && !carry->isChecked());
        g.addYear("2014");
        // Adding 2014 with nothing to carry from reports only that the year was added.
        QCOMPARE(g.mf()->statusText(), QStringLiteral("Год добавлен"));
        execSql(g.db(), "delete from OBJECTSNV");
        g.program->addYear->EditNameNewYear->setText(QStringLiteral("2019"));
        // Once all sites are deleted the option is still checked for 2019. The status then
        // explains that the earlier year had no sites.
        QVERIFY(carry->isChecked());
        g.addYear("2019");
        QCOMPARE(g.mf()->statusText(), QStringLiteral("Год добавлен; переносить было нечего: в предыдущем году нет промплощадок"));
    }

    void codeUnderTwoNamesGivesTwoRows()
    {
        Store s;
        const int year = s.addOrgAndYear();
        // Section 2 starts empty, and two inventory records share code 410 under different names.
        execSql(s.db(), "delete from \"2TP_S2\"");
        execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) values (?, 1, 410, 'Метан', 1)", {year});
        execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) values (?, 1, 410, 'Метан (CH4)', 2)", {year});
        openSection2(*s.dm, true);
        QCOMPARE(scalar(s.db(), "select count(*) from \"2TP_S2\" where M_CODE = '410'").toInt(), 2);
        // Code 410 gives two rows, one per name. Together with the other required codes 703 and
        // 322, that makes four rows.
        QCOMPARE(s.dm->MemTableEh2tp_S2->rowCount(), 4);
    }
};

// QTEST_MAIN supplies main() and runs every private slot. The .moc include is needed because this
// Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(TestYears)
#include "tst_years.moc"
