// Quarterly data: the quarter's grid, clearing a quarter, and the roll-up into the annual
// inventory.
#include "inventory/core/inventory.h"
#include "quarterly/core/quarterly.h"
#include "store/dberror.h"
#include "store/sql.h"
#include "testutil.h"
#include <QToolButton>
#include <QtTest>

using namespace kal;
using namespace kal::test;

namespace {

// Quarterly rows of a year, each a site, a source and a substance, keys by the generators.
struct QuarterlyWriter {
    // The connection every insert goes through. Each row is stamped with `year`, so the struct
    // writes into a single reporting year only.
    QSqlDatabase db;
    qint64 year;
    // Inserts a quarterly site for the given quarter and returns its generated key through
    // `returning`. When no address is passed, a fixed default is used. The key is what `source()`
    // needs as its parent.
    qint64 site(int quarter, const QString &name, const QString &address = QStringLiteral("Адрес"))
    {
        QSqlQuery q = execSql(db, "insert into OBJECTSNV_Q (ID_YEAR, QUARTER, NAME, ADDRESS) values (?, ?, ?, ?) "
                                  "returning \"_ID_OBJECTNV_Q\"",
                              {year, quarter, name, address});
        // Moves onto the single row that `returning` yields. Without this step, `value(0)` would
        // not read the key.
        q.next();
        return q.value(0).toLongLong();
    }
    // Adds a quarterly source under the site key and returns the source's generated key. A source
    // belongs to one site, which in turn belongs to one quarter.
    qint64 source(qint64 site, const QString &name)
    {
        QSqlQuery q = execSql(db, "insert into POLLUTERS_Q (ID_OBJECTNV_Q, NAME) values (?, ?) returning \"_ID_POLLUTER_Q\"",
                              {site, name});
        q.next();
        return q.value(0).toLongLong();
    }
    // Writes one quarterly substance row. SET_NORM_PDV is always 1, and IS_LOS and IS_HYDROCARBON
    // are always 'F'. The name is built from the code, so 301 becomes "Вещество 301". `hard` is
    // passed through as the IS_HARD flag text. Because every row carries a norm of 1, two quarters
    // of code 337 add up to the 2.0 checked after the roll-up.
    void matter(int quarter, qint64 source, int code, double all, const char *hard = "F", double pdv = 0)
    {
        execSql(db, "insert into MATTERS_Q (ID_YEAR, QUARTER, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL, OUT_FACT_PDV, "
                    "SET_NORM_PDV, IS_HARD, IS_LOS, IS_HYDROCARBON) values (?, ?, ?, ?, ?, ?, ?, 1, ?, 'F', 'F')",
                {year, quarter, source, code, QStringLiteral("Вещество %1").arg(code), all, pdv, QString::fromLatin1(hard)});
    }
};

} // namespace

// Covers three things: summing a year's quarterly rows into the annual MATTERS/OBJECTSNV/POLLUTERS
// tables, the wording of the roll-up's question, and the quarter page's grid and commands.
class TestQuarterly : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }
    // Runs before every test function, so each one starts from the reset test state rather than
    // from the data of the previous one.
    void init() { test::reset(); }

    // Any DbError thrown by a step not wrapped in QVERIFY_THROWS_EXCEPTION becomes a test failure
    // carrying the database's message, not an uncaught exception.
    void rollUp()
    {
        try {
            rollUpCases();
        } catch (const DbError &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

private:
    // Site А gets a source in all four quarters. Code 301 appears only in quarters 1 and 2, so the
    // annual figure is 0.1234 + 0.2 = 0.3234. Code 330 is written on two sources of А in quarter 1
    // and sums to 1 + 2 = 3 in a single record. Code 2902 differs in its hard flag, which keeps it
    // as two records.
    void rollUpCases()
    {
        Store s;
        const qint64 year = s.addOrgAndYear();
        QuarterlyWriter w{s.db(), year};
        for (int q = 1; q <= 4; ++q) {
            const qint64 a = w.site(q, QStringLiteral("Площадка «А»"), QStringLiteral("Адрес А"));
            const qint64 src = w.source(a, QStringLiteral("Труба 1"));
            // Only the first two quarters carry code 301. Quarters 3 and 4 still create site А and
            // its source without any substance.
            if (q <= 2)
                w.matter(q, src, 301, q == 1 ? 0.1234 : 0.2);
            if (q == 1) { // two sources of one site with one pollutant: one record
                w.matter(q, src, 330, 1);
                w.matter(q, w.source(a, QStringLiteral("Труба 2")), 330, 2);
                w.matter(q, src, 2902, 5, "T"); // the same code with other flags: a record of its own
                w.matter(q, src, 2902, 7, "F");
            }
        }
        // Site Б is created afresh in quarters 3 and 4 with the default address, each time with
        // 337 at 10. The roll-up has to merge both quarters' sites by name.
        for (int q = 3; q <= 4; ++q)
            w.matter(q, w.source(w.site(q, QStringLiteral("Площадка 'Б'")), QStringLiteral("Труба")), 337, 10);
        // an annual site of the same name is reused with its address; its old substances go
        const qint64 annual = scalar(s.db(), "select gen_id(GEN_OBJECTSNV_ID, 1) from RDB$DATABASE").toLongLong();
        // This site's name uses different quotation marks from the quarterly Б. The checks after
        // the roll-up find the single-quoted Б still carrying "Старый адрес".
        execSql(s.db(), "insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME, ADDRESS) values (?, ?, 'Площадка \"Б\"', 'x')",
                {annual, year});
        // This is the annual Б that matches by name, keyed at annual + 1000. It keeps its address,
        // so the roll-up counts only А as added.
        execSql(s.db(), "insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME, ADDRESS) values (?, ?, ?, 'Старый адрес')",
                {annual + 1000, year, QStringLiteral("Площадка 'Б'")});
        // An old source with an old substance, code 123. After the roll-up the substance is gone
        // while the source remains, as the two counts near the end assert.
        execSql(s.db(), "insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME) values (?, ?, 'Старый источник')",
                {annual + 1000, annual + 1000});
        execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) values (?, ?, 123, 'x', 9)",
                {year, annual + 1000});
        // The number of quarterly rows is taken now, so the test can show that neither roll-up
        // consumes the quarters.
        const int quarterly = scalar(s.db(), "select count(*) from MATTERS_Q").toInt();

        // made to fail halfway: nothing changes
        execSql(s.db(), "create exception E_ROLL 'Отказ свода'");
        // Any insert of code 337 into MATTERS raises E_ROLL, so the roll-up fails after it has
        // started writing.
        execSql(s.db(), "create trigger T_ROLL for MATTERS before insert as begin if (new.CODE = 337) then exception E_ROLL; end");
        QVERIFY_THROWS_EXCEPTION(DbError, rollUpQuarters(s.db(), year));
        // Code 123 is still there and there are still two annual sites. Together these show that
        // the deletions and site inserts already made were undone along with the failed insert.
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS where CODE = 123").toInt(), 1);
        QCOMPARE(scalar(s.db(), "select count(*) from OBJECTSNV").toInt(), 2);
        // The trigger has to go before the real roll-up, or that call would throw as well.
        execSql(s.db(), "drop trigger T_ROLL");

        const RollUpResult r = rollUpQuarters(s.db(), year);
        QCOMPARE(r.groups, 2);
        // А is added because no annual site has its name. Б is matched to the existing annual
        // site, so it does not count as added.
        QCOMPARE(r.sitesAdded, 1); // А is new; Б existed
        // Runs a one-value query with the year as its only parameter and returns the result as
        // text.
        auto text = [&](const char *sql) { return scalar(s.db(), QString::fromUtf8(sql), {year}).toString(); };
        // The grouping yields exactly one source name per site. The quarterly names "Труба 1",
        // "Труба 2" and "Труба" do not carry over; each site's records sit under the single source
        // named in the expected text.
        QCOMPARE(text("select list(x.s || ':' || x.p, '; ') from (select o.NAME, p.NAME from MATTERS m "
                      "join POLLUTERS p on p.\"_ID_POLLUTER\" = m.ID_POLLUTER join OBJECTSNV o on o.\"_ID_OBJECTNV\" = "
                      "p.ID_OBJECTNV where m.ID_YEAR = ? group by o.NAME, p.NAME order by p.NAME) x(s, p)"),
                 QStringLiteral("Площадка «А»:Источник загрязнения 1; Площадка 'Б':Источник загрязнения 2"));
        // The sum is compared as text, so it must read exactly 0.3234 with no binary remainder.
        QCOMPARE(text("select OUT_FACT_ALL from MATTERS where ID_YEAR = ? and CODE = 301"), QStringLiteral("0.3234"));
        QCOMPARE(scalar(s.db(), "select OUT_FACT_ALL from MATTERS where ID_YEAR = ? and CODE = 330", {year}).toDouble(), 3.0);
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS where ID_YEAR = ? and CODE = 2902", {year}).toInt(), 2);
        QCOMPARE(scalar(s.db(), "select SET_NORM_PDV from MATTERS where ID_YEAR = ? and CODE = 337", {year}).toDouble(), 2.0);
        // The quarterly rows set no GAS_ALL, and the annual record keeps it null rather than
        // writing 0.
        QVERIFY(scalar(s.db(), "select GAS_ALL from MATTERS where ID_YEAR = ? and CODE = 337", {year}).isNull());
        QCOMPARE(text("select ADDRESS from OBJECTSNV where ID_YEAR = ? and NAME = 'Площадка ''Б'''"),
                 QStringLiteral("Старый адрес"));
        QCOMPARE(text("select ADDRESS from OBJECTSNV where ID_YEAR = ? and NAME = 'Площадка «А»'"),
                 QStringLiteral("Адрес А"));
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS where CODE = 123").toInt(), 0);
        QCOMPARE(scalar(s.db(), "select count(*) from POLLUTERS where NAME = 'Старый источник'").toInt(), 1);
        // The roll-up reads the quarters without deleting them. This is what allows the second run
        // below.
        QCOMPARE(scalar(s.db(), "select count(*) from MATTERS_Q").toInt(), quarterly); // the quarters stay
        // again with the same quarters: the same records
        const QString before = text("select list(CODE || '/' || OUT_FACT_ALL) from (select CODE, OUT_FACT_ALL from MATTERS "
                                    "where ID_YEAR = ? order by CODE, OUT_FACT_ALL)");
        // Running it again over unchanged quarters has to reproduce the same code/amount list, not
        // add to it.
        rollUpQuarters(s.db(), year);
        QCOMPARE(text("select list(CODE || '/' || OUT_FACT_ALL) from (select CODE, OUT_FACT_ALL from MATTERS "
                      "where ID_YEAR = ? order by CODE, OUT_FACT_ALL)"),
                 before);
    }

private slots:
    // Every column goes to its own column, summed exactly (a tiny benz(a)pyrene is not lost
    // to the three decimals shown); one site name with two addresses is one site, summed once.
    void rollUpMapping()
    {
        Store s;
        const qint64 year = s.addOrgAndYear();
        QuarterlyWriter w{s.db(), year};
        const QString insert = "insert into MATTERS_Q (ID_YEAR, QUARTER, ID_POLLUTER, CODE, NAME, SET_NORM_PDV, SET_NORM_VSV, "
                               "OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV, IS_HARD, IS_LOS, IS_HYDROCARBON) "
                               "values (?, ?, ?, ?, 'x', ?, ?, ?, ?, ?, ?, 'T', 'F', 'F')";
        // Both quarters use the site name "Цех" at different addresses. The annual site takes
        // quarter 1's address, "ул. Мира, 1".
        const qint64 first = w.source(w.site(1, QStringLiteral("Цех"), QStringLiteral("ул. Мира, 1")), QStringLiteral("Труба"));
        const qint64 second = w.source(w.site(2, QStringLiteral("Цех"), QStringLiteral("ул. Мира, 3")), QStringLiteral("Труба"));
        // The parameters follow the column order in `insert`: year, quarter, source, code,
        // SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV.
        // Quarter 2 below is ten times quarter 1, so each column's sum is 11 times quarter 1.
        execSql(s.db(), insert, {year, 1, first, 2902, 1.0, 2.0, 6.0, 3.0, 2.0, 1.0});
        execSql(s.db(), insert, {year, 2, second, 2902, 10.0, 20.0, 60.0, 30.0, 20.0, 10.0});
        // Each quarter holds 0.0000059 of code 703. The annual sum is 0.0000118, which would read
        // as 0 if it were rounded to three decimals.
        execSql(s.db(), insert, {year, 1, first, 703, 0.0, 0.0, 0.0000059, 0.0000059, 0.0, 0.0});
        execSql(s.db(), insert, {year, 2, second, 703, 0.0, 0.0, 0.0000059, 0.0000059, 0.0, 0.0});
        const RollUpResult r = rollUpQuarters(s.db(), year);
        QCOMPARE(r.groups, 1);
        QCOMPARE(scalar(s.db(), "select count(*) from OBJECTSNV where ID_YEAR = ?", {year}).toInt(), 1);
        QCOMPARE(scalar(s.db(), "select ADDRESS from OBJECTSNV where ID_YEAR = ?", {year}).toString(),
                 QStringLiteral("ул. Мира, 1"));
        QSqlQuery q = execSql(s.db(), "select SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, "
                                      "OUT_FACT_SLV from MATTERS where ID_YEAR = ? and CODE = 2902", {year});
        QVERIFY(q.next());
        // The columns are checked in select order: 1+10, 2+20, 6+60, 3+30, 2+20, 1+10.
        for (auto [column, expected] : {std::pair{0, 11.0}, {1, 22.0}, {2, 66.0}, {3, 33.0}, {4, 22.0}, {5, 11.0}})
            QCOMPARE(q.value(column).toDouble(), expected);
        QVERIFY(!q.next()); // one record, not one per address
        QCOMPARE(scalar(s.db(), "select OUT_FACT_ALL from MATTERS where ID_YEAR = ? and CODE = 703", {year}).toDouble(),
                 0.0000118);

        // the question says what a second roll-up replaces: records of a site the quarters do not
        // hold and the cleaning figures typed by hand
        execSql(s.db(), "update MATTERS set GAS_ALL = 1 where ID_YEAR = ? and CODE = 2902", {year});
        // This site exists only in the annual inventory. Its 2908 record is the one the question
        // counts as belonging to a site absent from the quarters.
        const qint64 other = insertSource(s.db(), insertSite(s.db(), year, QStringLiteral("Склад"), QString()),
                                          QStringLiteral("Ворота"), 1, 0);
        execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) values (?, ?, 2908, 'x', 1)",
                {year, other});
        // The year now holds three records (2902, 703 and 2908), one of them on "Склад". GAS_ALL
        // set by hand on 2902 is what makes the question mention the cleaning data.
        QCOMPARE(rollUpQuestion(rollUpImpact(s.db(), year)),
                 QStringLiteral("Будут заменены все 3 записи веществ года, в том числе 1 запись объектов, которых нет в "
                                "квартальных данных, и данные о газоочистке. Продолжить?"));
    }

    // The quarter's grid, the quarter buttons, clearing a quarter and the roll-up command.
    void quarterPageAndCommands()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        const qint64 year = g.mf()->state().idYear;
        QuarterlyPage *page = g.mf()->quarterlyPage();

        // no quarterly data: the roll-up refuses
        g.button("sSB_MakeTable2TP")->click();
        // With no quarterly rows, the roll-up stops at this error, shown with the critical icon.
        QCOMPARE(lastMessage(), QStringLiteral("Невозможно произвести расчет, поскольку квартальные данные отсутствуют."));
        QCOMPARE(test::shown().last().icon, QMessageBox::Critical);

        QuarterlyWriter w{g.db(), year};
        // Quarter 1 gets code 301 with 1, and quarter 2 gets code 330 with 2. Each quarter has its
        // own site and source.
        for (int q : {1, 2})
            w.matter(q, w.source(w.site(q, QStringLiteral("Площадка")), QStringLiteral("Труба")), q == 1 ? 301 : 330, q);
        QVERIFY(hasQuarterlyData(g.db(), year));
        // The year is reopened so the quarter grid reloads the rows just written behind its back.
        g.mf()->openCurrentYear();
        // Collects the first column of every grid row, including site and source headers, so the
        // test sees the tree as shown.
        auto shown = [page] {
            QStringList rows;
            for (int r = 0; r < page->quarterModel->rowCount(); ++r)
                rows << page->quarterModel->index(r, 0).data().toString();
            return rows;
        };
        // Only quarter 1 is shown at first: the site header, the source header, then the 301 row.
        QCOMPARE(shown(), QStringList({"▾ Промплощадка: Площадка", "▾ Труба", "301"}));
        // figures shown as in the annual grid; typing is answered with how quarters change
        execSql(g.db(), "update MATTERS_Q set SET_NORM_PDV = 0.0000031 where QUARTER = 1");
        // After the direct update, reopening is what makes the grid show the new norm.
        g.mf()->openCurrentYear();
        // The value is shown with a decimal comma and all seven decimals, not cut to three.
        QCOMPARE(page->quarterModel->index(2, 2).data().toString(), QStringLiteral("0,0000031"));
        g.mf()->selectRibbonTab(3);
        page->DBGridEhMatters_Q->setCurrentIndex(page->quarterModel->index(2, 2));
        // A typed key does not change the cell. Instead the status bar shows QuarterlyEditHint and
        // the value stays 0,0000031.
        QTest::keyClick(page->DBGridEhMatters_Q, Qt::Key_5);
        QCOMPARE(g.mf()->statusText(), QuarterlyEditHint);
        QCOMPARE(page->quarterModel->index(2, 2).data().toString(), QStringLiteral("0,0000031"));
        // The quarter button sets the state's quarter to 2 and reloads the grid, so the last row
        // becomes 330.
        g.button("sSB_Q2")->click();
        QCOMPARE(g.mf()->state().quarter, 2);
        QCOMPARE(shown().last(), QStringLiteral("330"));

        // clearing quarter 2 leaves quarter 1 and the annual inventory
        test::answerNext(QMessageBox::Ok);
        // The Ok answer queued before this click confirms the clearing question checked next.
        g.button("sSB_clearMatterQ")->click();
        QCOMPARE(lastMessage(), QStringLiteral("Очистить таблицу веществ за текущий квартал?"));
        QVERIFY(shown().isEmpty());
        // Clearing removes quarter 2's sites as well as its substances, while quarter 1's single
        // row remains.
        QCOMPARE(g.value("select count(*) from OBJECTSNV_Q where QUARTER = 2").toInt(), 0);
        QCOMPARE(g.value("select count(*) from MATTERS_Q where QUARTER = 1").toInt(), 1);
        QVERIFY(hasQuarterlyData(g.db(), year)); // quarter 1 still holds one

        // the roll-up asks, then fills the annual inventory and shows it
        test::answerNext(QMessageBox::Cancel);
        // The Cancel answer queued above refuses the roll-up question, so MATTERS stays empty.
        g.button("sSB_MakeTable2TP")->click();
        QCOMPARE(g.value("select count(*) from MATTERS").toInt(), 0);
        test::answerNext(QMessageBox::Ok);
        // Confirmed with Ok, the two quarters sum into a single annual record. Of the two original
        // rows, only quarter 1's 301 is left after the clearing.
        g.button("sSB_MakeTable2TP")->click();
        QCOMPARE(g.value("select count(*) from MATTERS").toInt(), 1);
        // After the roll-up, the window switches to page 3, and the annual table's working copy
        // holds the new record.
        QCOMPARE(g.mf()->centralPage(), 3);
        QCOMPARE(g.dm()->MemTableEhMatters->rowCount(), 1);
    }
};

QTEST_MAIN(TestQuarterly)
#include "tst_quarterly.moc"
