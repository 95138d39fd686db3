/*
 * Checks the 2-ТП form calculation in three ways. First, the section functions are fed CalcInput
 * values built from `rec` records and a nitric-oxide rule, and the FormTable or FormLine cells
 * they return are read through `text`, which prints "-" for any cell without a figure. Second,
 * `readCalcInput` is run on a year written directly to the database. Third, GUI commands fill,
 * lock, edit and detail the sections of a Gui whose message-box answers are queued with
 * `answerNext` before the click that raises them. The last test drives the command-line tool as a
 * separate process against a program folder.
 */
#include "output/core/formcheck.h"
#include "output/core/reportdata.h"
#include "sections/core/calculation.h"
#include "sections/formdetails1.h"
#include "sections/formmaterials2.h"
#include "inventory/referencepicker.h"
#include <QLabel>
#include <QLineEdit>
#include "shell/formsettings.h"
#include "sections/core/sectiontables.h"
#include "store/sql.h"
#include "testutil.h"
#include <QProcess>
#include <QToolButton>
#include <QtTest>

using namespace kal;
using namespace kal::test;

namespace {

// A record of the reporting year on an organised technology source.
CalcRecord rec(int code, double out, double gasAll = 0, double gasCatch = 0)
{
    // Every field is set so each case only has to change what it is about. The defaults are source
    // 1, known, organised (type 0), group 0, and a site in the year. Amounts are zero apart from
    // `out` and the cleaning figures, and only code 2902 is marked hard.
    CalcRecord r;
    r.code = code;
    r.name = QStringLiteral("Вещество %1").arg(code);
    r.source = 1;
    r.sourceKnown = true;
    r.sourceType = 0;
    r.sourceGroup = 0;
    r.siteInYear = true;
    r.outFactAll = out;
    r.gasAll = gasAll;
    r.gasCatch = gasCatch;
    r.gasUtil = 0.0;
    r.normPdv = 0.0;
    r.normVsv = 0.0;
    r.hard = code == 2902;
    return r;
}

// Figures print with 12 significant digits, so 15.3 reads "15.3" and binary noise beyond that is
// dropped. Any other cell state prints "-".
QString text(const FormCell &c) { return c.isFigure() ? QString::number(c.value, 'g', 12) : QStringLiteral("-"); }

// The six figures of a section 1 row (columns 2 to 7), as text.
QString row1Text(const FormTable &t, int n)
{
    QStringList cells;
    // Columns 2 to 7 are the six figures named in section1_data. Column 8 and beyond, the norms,
    // are checked separately.
    for (int c = 2; c <= 7; ++c)
        cells << text(t.cell(n, c));
    return cells.join(QLatin1Char(' '));
}

// An organisation with the year 2016 chosen, one site and one source (organised, group
// as given); returns the year's key.
qint64 yearWithSource(Gui &g, int group = 0)
{
    // The site and source get fixed keys of 1, so MATTERS rows can name polluter 1. The function
    // expects a fresh Gui, because a second call would repeat those keys.
    g.addAndChoose(QStringLiteral("Организация"));
    g.addYear("2016");
    const qint64 year = g.mf()->state().idYear;
    // The site takes the year's key so its records count as being on a site of the year.
    execSql(g.db(), "insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) values (1, ?, 'П')", {year});
    execSql(g.db(), "insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") values (1, 1, 'И', 0, ?)",
            {group});
    return year;
}

} // namespace

class TestCalculation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }

    // Section 1 under both rules: each case a set of records, a row, and its six figures
    // (без очистки всего, от организованных, поступило, уловлено, утилизировано, выброшено).
    void section1_data()
    {
        // Each case gives records, a rule and a row, and expects the six figures of that row,
        // space-separated, as `row1Text` prints them.
        QTest::addColumn<QVector<CalcRecord>>("records");
        QTest::addColumn<int>("rule");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("figures");
        const QVector<CalcRecord> none;
        // In an empty year under rule 1, rows 101, 103 and 109 show 0 for columns 2–3 and "-" for
        // the cleaning columns. Row 106 shows 0 throughout, as rows 101 and 103 do under rule 0.
        QTest::newRow("empty year, rule 1, row 101") << none << 1 << 101 << "0 0 - - - -";
        QTest::newRow("empty year, rule 1, row 103") << none << 1 << 103 << "0 0 - - - -";
        QTest::newRow("empty year, rule 1, row 106") << none << 1 << 106 << "0 0 0 0 0 0";
        QTest::newRow("empty year, rule 1, row 109") << none << 1 << 109 << "0 0 - - - -";
        QTest::newRow("empty year, rule 0, row 101") << none << 0 << 101 << "0 0 0 0 0 0";
        QTest::newRow("empty year, rule 0, row 103") << none << 0 << 103 << "0 0 0 0 0 0";
        // Emitted 10, entered for cleaning 4, caught 3. Without cleaning is 10 − 4 + 3 = 9, which
        // is also the organised figure. Nothing is recorded as utilised, and 10 is emitted.
        QTest::newRow("cleaning figures") << QVector<CalcRecord>{rec(330, 10, 4, 3)} << 1 << 104 << "9 9 4 3 0 10";
        // gases without a solid substance: rows 103 and 109 follow row 101
        const QVector<CalcRecord> gases{rec(330, 5), rec(337, 2), rec(1555, 1)};
        QTest::newRow("gases without solids, row 102") << gases << 1 << 102 << "0 0 - - - -";
        // Row 103 sums all three non-solid gases: 5 + 2 + 1 = 8. Row 109 holds only 1555's figure
        // of 1.
        QTest::newRow("gases without solids, row 103") << gases << 1 << 103 << "8 8 0 0 0 8";
        QTest::newRow("gases without solids, row 109") << gases << 1 << 109 << "1 1 0 0 0 1";
        // a fugitive source and a missing one count without cleaning, not among the organised
        CalcRecord fugitive = rec(330, 4);
        fugitive.sourceType = 1;
        CalcRecord lost = rec(330, 2);
        lost.sourceKnown = false;
        lost.sourceType = -1;
        // The total is 1 + 4 + 2 = 7, but only the organised record's 1 appears in column 3.
        QTest::newRow("fugitive and missing sources") << QVector<CalcRecord>{rec(330, 1), fugitive, lost} << 1 << 104
                                                       << "7 1 0 0 0 7";
        // nitrogen monoxide 10, no dioxide
        const QVector<CalcRecord> no{rec(304, 10), rec(2902, 1)};
        // Under rule 0, NO counts in row 106 scaled: 10 gives 15.3. Row 101 adds 2902's 1 to give
        // 16.3, and row 109 keeps nothing. Under rule 1, row 106 is 0, row 101 is the plain 10 + 1
        // = 11, and NO's 10 lands in row 109.
        QTest::newRow("NO, rule 0, row 106") << no << 0 << 106 << "15.3 15.3 0 0 0 15.3";
        QTest::newRow("NO, rule 0, row 101") << no << 0 << 101 << "16.3 16.3 0 0 0 16.3";
        QTest::newRow("NO, rule 0, row 109") << no << 0 << 109 << "0 0 0 0 0 0";
        QTest::newRow("NO, rule 1, row 106") << no << 1 << 106 << "0 0 0 0 0 0";
        QTest::newRow("NO, rule 1, row 101") << no << 1 << 101 << "11 11 0 0 0 11";
        QTest::newRow("NO, rule 1, row 109") << no << 1 << 109 << "10 10 0 0 0 10";
        // the remainder of row 109 keeps no binary leftover (0.406 − 0.406 is -2.2e-16 unrounded)
        QTest::newRow("no leftover in row 109") << QVector<CalcRecord>{rec(301, 0.3), rec(304, 0.2)} << 0 << 109
                                                << "0 0 0 0 0 0";
        // a substance in two groups counts in both rows and is subtracted twice
        CalcRecord both = rec(1728, 3);
        both.hydrocarbon = both.los = true;
        // A record flagged as both hydrocarbon and LOS shows its 3 in both rows 107 and 108. Row
        // 109 takes it off twice, giving −3.
        QTest::newRow("two groups, row 107") << QVector<CalcRecord>{both} << 1 << 107 << "3 3 0 0 0 3";
        QTest::newRow("two groups, row 108") << QVector<CalcRecord>{both} << 1 << 108 << "3 3 0 0 0 3";
        QTest::newRow("two groups, row 109") << QVector<CalcRecord>{both} << 1 << 109 << "-3 -3 0 0 0 -3";
        // a record of another year counts nowhere in section 1
        CalcRecord other = rec(330, 50);
        other.inYear = false;
        // `inYear` false keeps the record out of every section 1 figure, so row 104 reads as if
        // the year were empty.
        QTest::newRow("other year") << QVector<CalcRecord>{other} << 1 << 104 << "0 0 - - - -";
    }

    void section1()
    {
        QFETCH(QVector<CalcRecord>, records);
        QFETCH(int, rule);
        QFETCH(int, row);
        QFETCH(QString, figures);
        CalcInput in;
        in.records = records;
        in.nitricOxideRule = rule;
        // Both the rule and the records travel in the CalcInput. `computeSection1` reads nothing
        // else that this test sets.
        QCOMPARE(row1Text(computeSection1(in), row), figures);
    }

    void section1Norms()
    {
        CalcInput in;
        const FormTable rows = computeSection1(in);
        // In an empty year, rows 104 and 105 leave their norm columns empty, while row 106 holds 0
        // and rows 101, 103 and 109 are marked not applicable.
        QCOMPARE(rows.cell(104, 8).state, FormCell::Empty); // empty year: no value…
        QCOMPARE(rows.cell(105, 9).state, FormCell::Empty);
        QCOMPARE(text(rows.cell(106, 8)), QStringLiteral("0")); // …but 0 in row 106
        for (int row : {101, 103, 109})
            QCOMPARE(rows.cell(row, 8).state, FormCell::NotApplicable);
        CalcRecord no = rec(304, 1);
        no.normPdv = 10.0;
        in.records = {no};
        in.nitricOxideRule = 0;
        // Under rule 0, NO's norm is scaled like its emission, so a norm of 10 becomes 15.3 in row
        // 106, column 8.
        QCOMPARE(computeSection1(in).cell(106, 8).value, 15.3);
    }

    void section3_data()
    {
        QTest::addColumn<QVector<CalcRecord>>("records");
        QTest::addColumn<int>("rule");
        // Each of the three lines is printed as number of sources / organised sources / permitted
        // / actual.
        QTest::addColumn<QString>("rows"); // per row: sources/organised/permitted/actual
        // Builds a record on a chosen source and source type with its own PDV and VSV norms.
        // Everything else comes from `rec`.
        auto src = [](qint64 id, int type, int code, double pdv, double vsv, double out) {
            CalcRecord r = rec(code, out);
            r.source = id;
            r.sourceType = type;
            r.normPdv = pdv;
            r.normVsv = vsv;
            return r;
        };
        QTest::newRow("no records") << QVector<CalcRecord>{} << 1 << "0/0/0/0 0/0/0/0 0/0/0/0";
        QTest::newRow("temporary norm 0 and positive")
            << QVector<CalcRecord>{src(1, 0, 330, 2, 0, 1), src(2, 0, 330, 3, 4, 5)} << 1 << "2/2/9/6 1/1/2/1 1/1/7/5";
        QTest::newRow("fugitive source") << QVector<CalcRecord>{src(1, 1, 330, 1, 0, 1)} << 1 << "1/0/1/1 1/0/1/1 0/0/0/0";
        // Under rule 0 the NO norm is scaled to 15.3, under rule 1 it stays 10. The emission is 0
        // either way.
        QTest::newRow("NO under rule 0") << QVector<CalcRecord>{src(1, 0, 304, 10, 0, 0)} << 0
                                         << "1/1/15.3/0 1/1/15.3/0 0/0/0/0";
        QTest::newRow("NO under rule 1") << QVector<CalcRecord>{src(1, 0, 304, 10, 0, 0)} << 1 << "1/1/10/0 1/1/10/0 0/0/0/0";
    }

    void section3()
    {
        QFETCH(QVector<CalcRecord>, records);
        QFETCH(int, rule);
        QFETCH(QString, rows);
        CalcInput in;
        in.records = records;
        in.nitricOxideRule = rule;
        QStringList got;
        for (const FormLine &r : computeSection3(in).lines)
            got << QStringLiteral("%1/%2/%3/%4").arg(text(r.cell(1)), text(r.cell(2)), text(r.cell(3)), text(r.cell(4)));
        QCOMPARE(got.join(QLatin1Char(' ')), rows);
    }

    void section5()
    {
        CalcRecord methane = rec(410, 7);
        methane.hydrocarbon = true;
        CalcRecord benzene = rec(602, 2);
        benzene.los = true;
        CalcRecord energyNo2 = rec(301, 3);
        energyNo2.sourceGroup = 1;
        CalcRecord energyNo = rec(304, 10);
        energyNo.sourceGroup = 1;
        CalcRecord otherYear = rec(2902, 4); // the record's year differs, its site's does not
        otherYear.inYear = false;
        CalcRecord otherSite = rec(2902, 100); // a record of the year on another year's site
        otherSite.siteInYear = false;
        CalcInput in;
        in.records = {methane, benzene, energyNo2, energyNo, otherYear, otherSite};
        // Only the nitric-oxide rule changes between the two passes. The same six records are used
        // in both.
        for (int rule : {0, 1}) {
            in.nitricOxideRule = rule;
            const FormTable rows = computeSection5(in); // column 3 fuel, 4 other processes
            // The other-year 2902 record (4) counts in row 501 because its site belongs to the
            // year. The other-site 2902 record (100) does not.
            QCOMPARE(text(rows.cell(501, 4)), QStringLiteral("4"));   // 501 by the site's year
            QCOMPARE(text(rows.cell(501, 3)), QStringLiteral("-"));   // no solid among energy
            QCOMPARE(text(rows.cell(504, 4)), QStringLiteral("0"));   // 504 holds 0 where nothing is
            // Both energy records are group 1. Under rule 0 this gives 3 + 10 × 1.53 = 18.3, and
            // under rule 1 only NO2's 3.
            QCOMPARE(text(rows.cell(504, 3)), rule == 0 ? QStringLiteral("18.3") : QStringLiteral("3"));
            // Benzene's 2 is all of row 505, since methane's 7 stays out even though it is flagged
            // as a hydrocarbon.
            QCOMPARE(text(rows.cell(505, 4)), QStringLiteral("2"));   // 505 without methane
        }
    }

    void section2()
    {
        CalcInput in;
        // The required codes come first, in this order, even when no record carries them, as 703
        // and 337 do here with 0.
        in.required = {703, 2902, 337};      // by priority
        in.specific = {342, 621, 621};       // 621 listed twice
        in.excluded = {342, 1555, 330};
        in.referenceNames = {{703, QStringLiteral("Бенз/а/пирен")}, {337, QStringLiteral("Углерода оксид")},
                             {2902, QStringLiteral("Взвешенные вещества")}};
        CalcRecord a = rec(2902, 1), b = rec(2902, 2), c = rec(621, 3), d = rec(342, 4), e = rec(1555, 5),
                   f = rec(330, 6), g = rec(123, 7), h = rec(8, 8);
        b.name = QStringLiteral("Пыль неорганическая 'А'");
        a.name = QStringLiteral("Взвешенные вещества");
        // The records are given in reverse, so the expected order comes from the calculation and
        // not from the input order.
        in.records = {h, g, f, e, d, c, b, a};
        QStringList got;
        for (const FormLine &r : computeSection2(in).lines)
            got << QStringLiteral("%1 %2 %3").arg(r.code, r.texts.value(QStringLiteral("M_NAME"), QStringLiteral("-")),
                                                  text(r.cell(2)));
        // Required substances come first, each taking its reference name, and 2902's two records
        // keep their own names and amounts. Then come the specific codes (342 is listed although
        // it is also excluded), then the remaining codes 8 and 123. The excluded 1555 and 330 do
        // not appear.
        QCOMPARE(got, QStringList({"703 Бенз/а/пирен 0", "2902 Взвешенные вещества 1",
                                   "2902 Пыль неорганическая 'А' 2", "337 Углерода оксид 0", "342 Вещество 342 4",
                                   "621 Вещество 621 6", "8 Вещество 8 8", "123 Вещество 123 7"}));
    }

    // What the database gives the calculation for a year, against figures computed by hand:
    // a record of another year on this year's site counts in section 5 only (by its site's
    // year), one of this year on another year's site in sections 1 and 3 only; a fugitive
    // source counts without cleaning but not among the organised; a missing source only in
    // section 1's totals.
    void readingAYear()
    {
        Store s;
        const qint64 year = s.addOrgAndYear(QStringLiteral("О"), 2016);
        // A second year, 2015, of the same organisation, so records and sites can belong to
        // different years of one organisation.
        const qint64 other = scalar(s.db(), "insert into YEARS (ID_ORG, \"YEAR\") values ((select ID_ORG from YEARS where "
                                            "\"_ID_YEAR\" = ?), 2015) returning \"_ID_YEAR\"",
                                    {year})
                                 .toLongLong();
        auto site = [&](qint64 y) {
            return scalar(s.db(), "insert into OBJECTSNV (ID_YEAR, NAME) values (?, 'П') returning \"_ID_OBJECTNV\"", {y})
                .toLongLong();
        };
        auto source = [&](qint64 site, int type, int group) {
            return scalar(s.db(), "insert into POLLUTERS (ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") values (?, 'И', ?, ?) "
                                  "returning \"_ID_POLLUTER\"",
                          {site, type, group})
                .toLongLong();
        };
        const qint64 here = site(year), there = site(other);
        // The organised and fugitive sources sit on this year's site. The fugitive one is in group
        // 1, which puts its figures in section 5's fuel column.
        const qint64 organised = source(here, 0, 0), fugitive = source(here, 1, 1), elsewhere = source(there, 0, 0);
        auto record = [&](qint64 y, qint64 src, int code, double out, double gas = 0, double caught = 0) {
            execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL, GAS_ALL, GAS_TO_CLEAN_CATCH, "
                            "SET_NORM_PDV, IS_HARD, IS_LOS, IS_HYDROCARBON) values (?, ?, ?, 'x', ?, ?, ?, 1, 'F', 'F', 'F')",
                    {y, src, code, out, gas, caught});
        };
        record(year, organised, 330, 10, 4, 3);
        record(year, fugitive, 330, 5);
        // Key 999999 names no source, so the record's source counts as missing.
        record(year, 999999, 330, 2);      // its source is gone
        record(other, organised, 337, 7);  // another year's record on this year's site
        record(year, elsewhere, 337, 4);   // this year's record on another year's site
        // The input is read under rule 1 through the service connection, then all sections are
        // computed from it.
        const YearForm f = computeSections(readCalcInput(s.db(), s.dm->ConnectionService(), year, 1));
        // Row 104 (330): the total is 10 + 5 + 2 = 17. Without cleaning is 17 − 4 + 3 = 16, and
        // organised is 10 − 4 + 3 = 9. The other-year 337 record stays out.
        QCOMPARE(row1Text(f.table(1), 104), QStringLiteral("16 9 4 3 - 17")); // nothing utilised is recorded
        QCOMPARE(row1Text(f.table(1), 105), QStringLiteral("4 4 0 0 - 4"));
        // Each of the three 330 records carries a norm of 1, so row 104's norm column sums to 3.
        QCOMPARE(text(f.table(1).cell(104, 8)), QStringLiteral("3"));
        // Fuel holds the fugitive group 1 record's 5. Other processes hold the organised record's
        // 10. The 337 row gets 7, from the other-year record on this year's site.
        QCOMPARE(text(f.table(5).cell(502, 3)), QStringLiteral("5"));  // fuel: the fugitive energy source
        QCOMPARE(text(f.table(5).cell(502, 4)), QStringLiteral("10")); // other processes
        QCOMPARE(text(f.table(5).cell(503, 3)), QStringLiteral("-"));
        QCOMPARE(text(f.table(5).cell(503, 4)), QStringLiteral("7"));
        QStringList s3;
        for (const FormLine &l : f.table(3).lines)
            s3 << QStringLiteral("%1/%2/%3/%4").arg(text(l.cell(1)), text(l.cell(2)), text(l.cell(3)), text(l.cell(4)));
        // Three sources carry records of the year: organised, fugitive and elsewhere. Two of them
        // are organised. Permitted is 3 norms of 1, and actual is 10 + 5 + 4 = 19. The record with
        // no source is not counted.
        QCOMPARE(s3.join(QLatin1Char(' ')), QStringLiteral("3/2/3/19 3/2/3/19 0/0/0/0"));
        // Table 0 sums every record of the year, missing source included: 10 + 5 + 2 + 4 = 21. The
        // 2015 record's 7 is not among them.
        QCOMPARE(text(f.table(0).cell(101, 1)), QStringLiteral("21")); // the urgent table over the year's records
    }

    // The fill through the form's command: every section written, section 4 emptied, the
    // lock on and section 1 shown; a failure in the middle leaves every section as it was.
    void fillIsAllOrNothing()
    {
        Gui g;
        // Group 1 puts the organised source's figures in section 5's fuel column, which is checked
        // after the fill.
        const qint64 year = yearWithSource(g, 1);
        execSql(g.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL, GAS_ALL, GAS_TO_CLEAN_CATCH, "
                        "SET_NORM_PDV, SET_NORM_VSV, IS_HARD) values (?, 1, 2902, 'Взвешенные', 10, 4, 3, 12, 0, 'T')",
                {year});
        execSql(g.db(), "insert into \"2TP_S4\" (ID_YEAR, ACTION_NAME) values (?, 'Фильтр')", {year});
        // The year starts marked as changed by hand, so the fill can be shown resetting the mark
        // to F.
        execSql(g.db(), "update YEARS set \"2TP_S1_CHANGED\" = 'T' where \"_ID_YEAR\" = ?", {year});
        auto figure = [&](const char *sql) { return g.value(QString::fromUtf8(sql), {year}).toDouble(); };

        // a failure in the middle: nothing changes
        execSql(g.db(), "create exception E_TEST 'Проверка отказа'");
        // Any update of section 3 raises E_TEST, so the fill fails after it has begun.
        execSql(g.db(), "create trigger T_FAIL for \"2TP_S3\" before update as begin exception E_TEST; end");
        test::answerNext(QMessageBox::Ok);
        // The queued Ok answers the fill's question. The failure message then carries the
        // exception text.
        g.button("sB_CompleteSections")->click();
        QVERIFY(lastMessage().contains(QStringLiteral("Проверка отказа")));
        // Section 1 still holds 0, section 2 is still empty, section 4 still has its row and the
        // mark is still T. Together these show the whole fill was undone.
        QCOMPARE(figure("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and M_CODE = '0002'"), 0.0);
        QCOMPARE(figure("select count(*) from \"2TP_S2\" where ID_YEAR = ?"), 0.0);
        QCOMPARE(figure("select count(*) from \"2TP_S4\" where ID_YEAR = ?"), 1.0);
        QCOMPARE(g.value("select \"2TP_S1_CHANGED\" from YEARS where \"_ID_YEAR\" = ?", {year}).toString(),
                 QStringLiteral("T"));
        execSql(g.db(), "drop trigger T_FAIL");

        // cleaning that contradicts the total (14 entered, 3 caught, 10 emitted in all) would
        // make section 1 negative: the record is named and nothing changes
        execSql(g.db(), "update MATTERS set GAS_ALL = 14 where ID_YEAR = ?", {year});
        // With 14 entered and 3 caught, 14 − 3 = 11 exceeds the total of 10. The fill names the
        // record by its site and source and stops before writing anything.
        test::answerNext(QMessageBox::Ok);
        g.button("sB_CompleteSections")->click();
        QCOMPARE(lastMessage(),
                 QStringLiteral("Форма не заполнена: в записях о веществах газопылеочистка противоречит выбросу, и в "
                                "разделе 1 получились бы отрицательные выбросы. Исправьте ячейки, отмеченные в таблице "
                                "веществ красным:\n• «%1», код 2902: Поступило на очистку за вычетом уловленного больше "
                                "выброса всего")
                     .arg(g.value("select o.NAME || '» / «' || p.NAME from POLLUTERS p join OBJECTSNV o on "
                                  "o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV where p.\"_ID_POLLUTER\" = 1")
                              .toString()));
        QCOMPARE(figure("select count(*) from \"2TP_S4\" where ID_YEAR = ?"), 1.0);
        QCOMPARE(figure("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and M_CODE = '0002'"), 0.0);
        // The entered figure is set back to 4, so the next fills pass the cleaning check.
        execSql(g.db(), "update MATTERS set GAS_ALL = 4 where ID_YEAR = ?", {year});

        // Cancel fills nothing; OK fills every section
        g.mf()->selectRibbonTab(4);
        // Ok answers the unlock question. The successful fill then turns the lock back on.
        test::answerNext(QMessageBox::Ok);
        g.button("sB_LockForm")->click(); // unlocked: the fill locks again
        test::answerNext(QMessageBox::Cancel);
        g.button("sB_CompleteSections")->click();
        QCOMPARE(figure("select count(*) from \"2TP_S4\" where ID_YEAR = ?"), 1.0);
        test::answerNext(QMessageBox::Ok);
        // After the Cancel above left section 4 as it was, this fill runs. Section 1 row 0002 gets
        // the total of 10, and row 0001 gets 10 − 4 + 3 = 9 without cleaning.
        g.button("sB_CompleteSections")->click();
        QCOMPARE(figure("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and M_CODE = '0002'"), 10.0);
        QCOMPARE(figure("select OUT_NOT_CLEAN_ALL from \"2TP_S1\" where ID_YEAR = ? and M_CODE = '0001'"), 9.0);
        // the three required substances (703, 322, 410) with zeros, then the emitted 2902
        QCOMPARE(g.value("select list(M_CODE || ':' || cast(OUT_TO_AIR_SPEC_FOR_YEAR as integer), ' ') from "
                         "(select M_CODE, OUT_TO_AIR_SPEC_FOR_YEAR from \"2TP_S2\" where ID_YEAR = ? order by \"_ID_2TP_S2\")",
                         {year})
                     .toString(),
                 QStringLiteral("703:0 322:0 410:0 2902:10"));
        // Section 3's row 302 takes the record's PDV of 12, and section 4's row is removed.
        QCOMPARE(figure("select ACCEPT_OUT from \"2TP_S3\" where ID_YEAR = ? and \"ROW\" = 302"), 12.0);
        QCOMPARE(figure("select count(*) from \"2TP_S4\" where ID_YEAR = ?"), 0.0);
        // The source's group 1 puts the 10 in section 5's fuel column.
        QCOMPARE(figure("select OUT_AIR_FROM_FUEL from \"2TP_S5\" where ID_YEAR = ? and M_CODE = '0002'"), 10.0);
        QCOMPARE(g.value("select \"2TP_S1_CHANGED\" from YEARS where \"_ID_YEAR\" = ?", {year}).toString(),
                 QStringLiteral("F"));
        QVERIFY(g.mf()->isLocked());
        QCOMPARE(g.mf()->statusText(),
                 QStringLiteral("Форма заполнена по записям о веществах %1 года").arg(g.mf()->state().yearText));
        QCOMPARE(g.mf()->centralPage(), 4);
        QCOMPARE(g.mf()->sectionsPage()->sectionShown(), 1);
        // Section 1's grid shows the filled figure with a decimal comma and three decimals.
        QCOMPARE(g.mf()->sectionsPage()->sectionModels[0]->index(1, 9).data().toString(), QStringLiteral("10,000"));
        // Selecting a ribbon tab clears the status message left by the fill.
        g.mf()->selectRibbonTab(4); // another page starts without the message
        QCOMPARE(g.mf()->statusText(), QString());
    }

    // Switching the nitrogen-oxide rule and answering OK recomputes sections 1, 3 and 5 of
    // the year, never section 2.
    void ruleChangeRecomputesSectionsOneThreeFive()
    {
        Gui g;
        const qint64 year = yearWithSource(g, 1);
        // NO with an emission and a norm of 10 each. Its section 1 row 0301 shows 15.3 only under
        // rule 0.
        execSql(g.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL, SET_NORM_PDV) "
                        "values (?, 1, 304, 'Азота оксид', 10, 10)", {year});
        test::answerNext(QMessageBox::Ok);
        // The first fill uses the rule already in the state. Row 0301's 0 shows that rule is not
        // 0.
        g.button("sB_CompleteSections")->click();
        // Section 2's row keys are kept so the last check can show that no rule change rewrote
        // that section.
        const QString keys2 = g.value("select list(\"_ID_2TP_S2\") from \"2TP_S2\" where ID_YEAR = ?", {year}).toString();
        auto figure = [&](const char *sql) { return g.value(QString::fromUtf8(sql), {year}).toDouble(); };
        QCOMPARE(figure("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and M_CODE = '0301'"), 0.0);
        struct Step {
            int rule;
            QMessageBox::StandardButton answer;
            double expected;
        };
        // In the first step Cancel keeps 0 though rule 0 was chosen. In the second, rule 1 with Ok
        // still gives 0. In the third, rule 0 with Ok recomputes to 15.3.
        for (const Step &step : {Step{0, QMessageBox::Cancel, 0.0}, Step{1, QMessageBox::Ok, 0.0},
                                 Step{0, QMessageBox::Ok, 15.3}}) {
            const int rule = step.rule;
            const auto answer = step.answer;
            const double expected = step.expected;
            // Handles the settings dialog opened by the click below: it selects the step's rule,
            // applies it, and returns the dialog's result.
            test::onNextDialog([rule](QDialog *d) {
                auto *f = static_cast<TFormSettings *>(d);
                f->select(rule);
                f->sB_applyClick();
                return d->result();
            });
            // This answer goes to the recompute question asked after the settings are applied.
            test::answerNext(answer);
            g.button("sB_Settings")->click();
            QCOMPARE(figure("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and M_CODE = '0301'"), expected);
        }
        // now under rule 0
        QCOMPARE(g.mf()->state().nitricOxideRule, 0);
        // Under rule 0, NO's 15.3 shows in row 0001, in section 3's row 301 and in section 5's
        // fuel column. Row 0005 stays 0.
        QCOMPARE(figure("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and M_CODE = '0001'"), 15.3);
        QCOMPARE(figure("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and M_CODE = '0005'"), 0.0);
        QCOMPARE(figure("select ACCEPT_OUT from \"2TP_S3\" where ID_YEAR = ? and \"ROW\" = 301"), 15.3);
        QCOMPARE(figure("select OUT_AIR_FROM_FUEL from \"2TP_S5\" where ID_YEAR = ? and M_CODE = '0301'"), 15.3);
        QCOMPARE(g.value("select list(\"_ID_2TP_S2\") from \"2TP_S2\" where ID_YEAR = ?", {year}).toString(), keys2);
        // Model row 5 is row 106, now shown as 15,300.
        QCOMPARE(g.mf()->sectionsPage()->sectionModels[0]->index(5, 9).data().toString(), QStringLiteral("15,300"));
    }

    // Typing into section 1 with the lock off: "выброшено" follows columns 2, 4 and 5, rows
    // 103 and 101 become the sums of their rows, the year is marked as changed by hand.
    void section1TypedByHand()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        const qint64 year = g.mf()->state().idYear;
        // Row 104 gets 1 entered and 0.5 caught. Rows 102 and 109 get 3 each without cleaning, and
        // the totals computed below build on these.
        execSql(g.db(), "update \"2TP_S1\" set IN_WASTE_ALL = 1, IN_TO_CLEAN_ALL = 0.5 where ID_YEAR = ? and \"ROW\" = 104",
                {year});
        execSql(g.db(), "update \"2TP_S1\" set OUT_NOT_CLEAN_ALL = 3 where ID_YEAR = ? and \"ROW\" in (102, 109)", {year});
        // The working copy is reloaded after the direct updates, so the model works from the
        // stored figures.
        g.dm()->MemTableEh2tp_S1->reopen();
        test::answerNext(QMessageBox::Ok);
        g.button("sB_LockForm")->click();
        TableModel *m = g.mf()->sectionsPage()->sectionModels[0];
        // Maps a form row number and a field name to a model index. Row 101 is model row 0.
        auto cell = [m](int row, const char *field) { return m->index(row - 101, m->columnOf(QString::fromLatin1(field))); };
        // Reads a figure straight from the table, so each check sees what was written rather than
        // what the model shows.
        auto stored = [&](int row, const char *field) {
            return g.value(QStringLiteral("select %1 from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = ?").arg(field),
                           {year, row});
        };
        // row 106 reads "NO2" with the letter O, whatever the stored name has
        QCOMPARE(cell(106, "M_NAME").data().toString(), QStringLiteral("    оксиды азота (в пересчете на NO2)"));
        // computed cells are never typed into
        QVERIFY(!(m->flags(cell(101, "IN_WASTE_ALL")) & Qt::ItemIsEditable));
        QVERIFY(!(m->flags(cell(104, "OUT_TO_AIR_FOR_YEAR")) & Qt::ItemIsEditable));
        QVERIFY(m->flags(cell(104, "OUT_NOT_CLEAN_ALL")) & Qt::ItemIsEditable);

        // Typing 2 sets column 7 to 2 + 1 − 0.5 = 2.5. Row 103 becomes 104 + 109 = 2 + 3 = 5, and
        // row 101 becomes 102 + 103 = 3 + 5 = 8.
        QVERIFY(m->setData(cell(104, "OUT_NOT_CLEAN_ALL"), QStringLiteral("2")));
        QCOMPARE(stored(104, "OUT_TO_AIR_FOR_YEAR").toDouble(), 2.5);
        QCOMPARE(stored(103, "OUT_NOT_CLEAN_ALL").toDouble(), 5.0);  // 104 + 109
        QCOMPARE(stored(101, "OUT_NOT_CLEAN_ALL").toDouble(), 8.0);  // 102 + 103
        QCOMPARE(stored(103, "OUT_TO_AIR_FOR_YEAR").toDouble(), 2.5);
        QCOMPARE(cell(101, "OUT_NOT_CLEAN_ALL").data().toString(), QStringLiteral("8,000")); // shown at once
        QCOMPARE(g.value("select \"2TP_S1_CHANGED\" from YEARS where \"_ID_YEAR\" = ?", {year}).toString(),
                 QStringLiteral("T"));
        // every changed figure is rounded; column 7 follows columns 2, 4 and 5 only
        QVERIFY(m->setData(cell(104, "IN_WASTE_ALL"), QStringLiteral("1,23456")));
        // 1,23456 is stored rounded to 1.235. Column 7 is then 2 + 1.235 − 0.5 = 2.735.
        QCOMPARE(stored(104, "IN_WASTE_ALL").toDouble(), 1.235);
        QCOMPARE(stored(104, "OUT_TO_AIR_FOR_YEAR").toDouble(), 2.735);
        QVERIFY(m->setData(cell(104, "OUT_NOT_CLEAN_IZA"), QStringLiteral("1,23456")));
        QCOMPARE(stored(104, "OUT_NOT_CLEAN_IZA").toDouble(), 1.235);
        // Changing the organised figure leaves column 7 at 2.735.
        QCOMPARE(stored(104, "OUT_TO_AIR_FOR_YEAR").toDouble(), 2.735);
        // the norm marks stay; rule breaks are light red, the mark grey wins
        QVERIFY(m->setData(cell(104, "OUT_NOT_CLEAN_IZA"), QStringLiteral("5")));
        // An organised figure of 5 is above the total of 2, so the cell turns light red with the
        // tooltip naming the rule.
        QCOMPARE(cell(104, "OUT_NOT_CLEAN_IZA").data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 186, 186));
        QCOMPARE(cell(104, "OUT_NOT_CLEAN_IZA").data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Выброс от организованных источников больше всего выброшенного без очистки"));
        // sums of records carry binary noise: equal as shown is no break
        execSql(g.db(), "update \"2TP_S1\" set OUT_NOT_CLEAN_ALL = 0.3, "
                        "OUT_NOT_CLEAN_IZA = cast(0.1 as double precision) + cast(0.2 as double precision) "
                        "where ID_YEAR = ? and \"ROW\" = 105",
                {year});
        g.dm()->MemTableEh2tp_S1->reopen();
        // The stored 0.1 + 0.2 is not exactly 0.3 in binary, yet the cell is not coloured, because
        // the two are equal as shown.
        QVERIFY(!cell(105, "OUT_NOT_CLEAN_IZA").data(Qt::BackgroundRole).isValid());
        QVERIFY(m->setData(cell(104, "STANDART_PDV"), QStringLiteral("-1")));
        // A negative norm is marked light red. Row 101's norm cell keeps its grey not-applicable
        // colour, and the stored value still reads as not applicable.
        QCOMPARE(cell(104, "STANDART_PDV").data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 186, 186));
        QCOMPARE(cell(101, "STANDART_PDV").data(Qt::BackgroundRole).value<QBrush>().color(), QColor(204, 204, 204));
        QVERIFY(isNotApplicable(stored(101, "STANDART_PDV").toDouble()));
        // Row 103's computed column 7 keeps its own background colour.
        QCOMPARE(cell(103, "OUT_TO_AIR_FOR_YEAR").data(Qt::BackgroundRole).value<QBrush>().color(), QColor(224, 243, 254));
    }

    // A pasted block and a Delete of several cells change section 1 as typing does: every
    // changed figure rounded, column 7 and rows 103 and 101 following, whatever the number of
    // cells; the check then finds nothing the user did not do.
    void section1PasteAndDelete()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        const qint64 year = g.mf()->state().idYear;
        test::answerNext(QMessageBox::Ok);
        g.button("sB_LockForm")->click();
        TableModel *m = g.mf()->sectionsPage()->sectionModels[0];
        auto stored = [&](int row, const char *field) {
            return g.value(QStringLiteral("select %1 from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = ?").arg(field),
                           {year, row})
                .toDouble();
        };
        // rows 104 and 105, columns 2 to 5 (без очистки, организованные, поступило, уловлено)
        const QModelIndex topLeft = m->index(104 - 101, m->columnOf(QStringLiteral("OUT_NOT_CLEAN_ALL")));
        QString error;
        // The block covers rows 104 and 105, columns 2–5. Row 104 is 2, 1, 4,12345, 3; row 105 is
        // 5, 5, 1, 0,5.
        QVERIFY2(m->writeBlock(topLeft, {{"2", "1", "4,12345", "3"}, {"5", "5", "1", "0,5"}}, &error), qPrintable(error));
        // 4,12345 is rounded to 4.123. Row 105's column 7 is 5 + 1 − 0.5 = 5.5. Row 103 is 3.123 +
        // 5.5 = 8.623, and row 101's column 2 is 2 + 5 = 7.
        QCOMPARE(stored(104, "IN_WASTE_ALL"), 4.123);
        QCOMPARE(stored(104, "OUT_TO_AIR_FOR_YEAR"), 3.123); // 2 + 4,123 − 3
        QCOMPARE(stored(105, "OUT_TO_AIR_FOR_YEAR"), 5.5);
        QCOMPARE(stored(103, "OUT_TO_AIR_FOR_YEAR"), 8.623);
        QCOMPARE(stored(101, "OUT_NOT_CLEAN_ALL"), 7.0);
        // Row 103 sums the caught figures: 3 + 0.5.
        QCOMPARE(stored(103, "IN_TO_CLEAN_ALL"), 3.5);
        // Delete empties columns 4 and 3 of both rows: column 7 and the totals follow
        const int waste = m->columnOf(QStringLiteral("IN_WASTE_ALL")), organised = m->columnOf(QStringLiteral("OUT_NOT_CLEAN_IZA"));
        // Model rows 3 and 4 are rows 104 and 105. Clearing their entered and organised cells
        // counts as zeros in what follows.
        QVERIFY(m->clearCells({m->index(3, waste), m->index(3, organised), m->index(4, waste), m->index(4, organised)}, &error));
        // 2 + 0 − 3 = −1 and 5 + 0 − 0.5 = 4.5. Row 101 is −1 + 4.5 = 3.5.
        QCOMPARE(stored(104, "OUT_TO_AIR_FOR_YEAR"), -1.0);
        QCOMPARE(stored(105, "OUT_TO_AIR_FOR_YEAR"), 4.5);
        QCOMPARE(stored(101, "OUT_TO_AIR_FOR_YEAR"), 3.5);
        QCOMPARE(stored(101, "IN_WASTE_ALL"), 0.0);
        QCOMPARE(stored(103, "OUT_NOT_CLEAN_IZA"), 0.0);
        // the check finds what the user made (more caught than entered), never a stale total
        const ReportData data = readReportData(g.db(), g.mf()->state().idOrg, year);
        QStringList errors;
        // Requisite findings are skipped because the year's requisites were never filled in.
        for (const CheckFinding &f : checkForm(data, 1))
            if (f.error && f.section != CheckFinding::Requisites)
                errors << f.line();
        // Row 104 now has 3 caught against 0 entered, which the check reports. No total is
        // reported as unequal, since every total followed the edits.
        QVERIFY(errors.filter(QStringLiteral("графа 5 не может превышать графу 4")).size() > 0);
        QVERIFY2(errors.filter(QStringLiteral("должна равняться")).isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    }

    // Section 2 rows by hand: refused under the lock; added, replaced and deleted through the
    // pick dialog; a required substance is never deleted.
    void section2RowsByHand()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        test::answerNext(QMessageBox::Ok);
        // A fresh year's fill leaves section 2 with only the three required substances.
        g.button("sB_CompleteSections")->click(); // 703, 322, 410
        SectionsPage *page = g.mf()->sectionsPage();
        page->showSection(2);
        WorkingCopy *s2 = g.dm()->MemTableEh2tp_S2;
        // Arranges for the next pick dialog to choose `code` and apply. The dialog opens with
        // whatever command is clicked next.
        auto pick = [](int code) {
            test::onNextDialog([code](QDialog *d) {
                auto *f = static_cast<TFormMaterialS2 *>(d);
                f->picker->sE_code->setText(QString::number(code));
                f->picker->selectCode(code);
                f->b_applyAddMaterialClick();
                return f->result();
            });
        };
        const QString locked = QStringLiteral("Форма защищена от внесения изменений вручную. Для редактирования данных "
                                              "снимите защиту.");
        // While the form is locked, adding and deleting answer with the lock message and change
        // nothing.
        for (const char *command : {"sB_addSMaterial", "sB_delSMaterial"}) {
            g.button(command)->click();
            QCOMPARE(lastMessage(), locked);
        }
        page->replaceSection2Substance();
        QCOMPARE(lastMessage(), locked);
        QCOMPARE(s2->rowCount(), 3);

        test::answerNext(QMessageBox::Ok);
        // Ok answers the unlock question, so the commands below edit.
        g.button("sB_LockForm")->click();
        pick(301);
        g.button("sB_addSMaterial")->click();
        QCOMPARE(s2->rowCount(), 4);
        // The fourth line is numbered 204, following 201–203. The substance takes its name from
        // the reference and starts at 0.
        QCOMPARE(page->sectionModels[1]->index(3, 0).data().toString(), QStringLiteral("204"));
        QVERIFY(g.value("select M_NAME from \"2TP_S2\" where M_CODE = '301'").toString().startsWith(QStringLiteral("Азота диоксид")));
        QCOMPARE(g.value("select OUT_TO_AIR_SPEC_FOR_YEAR from \"2TP_S2\" where M_CODE = '301'").toDouble(), 0.0);

        // a required substance stays; another substance in its place makes the row deletable
        s2->setCurrentRow(0);
        test::answerNext(QMessageBox::Ok);
        g.button("sB_delSMaterial")->click();
        QCOMPARE(lastMessage(), QStringLiteral("Выбранное вещество не может быть удалено из данного раздела."));
        QCOMPARE(test::shown().last().icon, QMessageBox::Critical);
        QCOMPARE(s2->rowCount(), 4);
        pick(330);
        // Replacing a required substance with 330 makes the row an ordinary one that can be
        // deleted.
        page->replaceSection2Substance();
        QCOMPARE(s2->fieldValue("M_CODE").toString(), QStringLiteral("330"));
        test::answerNext(QMessageBox::Ok);
        g.button("sB_delSMaterial")->click();
        QCOMPARE(lastMessage(), QStringLiteral("Удалить вещество?"));
        // After confirmation the row goes, 703 no longer appears in the table, and the remaining
        // lines are renumbered so the third reads 203.
        QCOMPARE(s2->rowCount(), 3);
        QCOMPARE(g.value("select count(*) from \"2TP_S2\" where M_CODE = '703'").toInt(), 0);
        QCOMPARE(page->sectionModels[1]->index(2, 0).data().toString(), QStringLiteral("203")); // renumbered
    }

    // The records behind a section 1 row, by its code and the rule, with the notices.
    void section1Detail_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("rule");
        QTest::addColumn<QString>("codes");
        // Expected codes of the top-level rows in the detail window, in shown order, for each row
        // and rule.
        QTest::newRow("101 all") << 101 << 1 << "2902 301 304 1728 330 2754";
        QTest::newRow("102 solid") << 102 << 1 << "2902";
        QTest::newRow("103 not solid") << 103 << 1 << "301 304 1728 330 2754";
        QTest::newRow("104 SO2") << 104 << 1 << "330";
        QTest::newRow("106 rule 1") << 106 << 1 << "301";
        QTest::newRow("106 rule 0") << 106 << 0 << "301 304";
        QTest::newRow("108 VOC") << 108 << 1 << "1728";
        QTest::newRow("109 rule 1") << 109 << 1 << "304 2754";
        QTest::newRow("109 rule 0") << 109 << 0 << "2754";
    }

    void section1Detail()
    {
        QFETCH(int, row);
        QFETCH(int, rule);
        QFETCH(QString, codes);
        Gui g;
        const qint64 year = yearWithSource(g, 0);
        // The rule is set in the state before the fill, so both the fill and the detail use it.
        g.mf()->state().nitricOxideRule = rule;
        for (auto [code, hard, los] : {std::tuple{2902, "T", "F"}, std::tuple{301, "F", "F"}, std::tuple{304, "F", "F"},
                                       std::tuple{1728, "F", "T"}, std::tuple{330, "F", "F"}})
            execSql(g.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL, IS_HARD, IS_LOS, "
                            "IS_HYDROCARBON) values (?, 1, ?, 'x', 1, ?, ?, 'F')", {year, code, hard, los});
        // a record whose flags are empty: not solid, among the other substances
        execSql(g.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) values (?, 1, 2754, 'x', 1)",
                {year});
        // Reopening the year loads the records written directly, before the fill reads them.
        g.mf()->openCurrentYear();
        test::answerNext(QMessageBox::Ok);
        g.button("sB_CompleteSections")->click();
        // The mark is set after the fill, since the fill resets it. Only row 104's case shows the
        // changed notice.
        if (row == 104) // a change by hand: the notice says so
            execSql(g.db(), "update YEARS set \"2TP_S1_CHANGED\" = 'T' where \"_ID_YEAR\" = ?", {year});
        TFormDetailS1 *detail = g.program->detailS1;
        QString shown;
        // Reads the top-level rows while the modal detail is open, then closes it with Rejected.
        test::onNextDialog([&](QDialog *) {
            QStringList list;
            for (int r = 0; r < detail->model->rowCount(); ++r)
                if (detail->model->groupLevel(r) == 0)
                    list << detail->model->index(r, 0).data().toString();
            shown = list.join(QLatin1Char(' '));
            return int(QDialog::Rejected);
        });
        // The detail is opened by model row, which is the form row minus 101.
        g.mf()->sectionsPage()->showSection1Detail(row - 101);
        QCOMPARE(shown, codes);
        // the records listed are those the calculation summed for the row
        if (rule == 1)
            QCOMPARE(detail->footerModel->sum("OUT_FACT_ALL"),
                     g.value("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" = ?", {year, row})
                         .toDouble());
        // The title joins the row number and its stored code.
        QCOMPARE(detail->windowTitle(), QStringLiteral("Строка [%1] код [%2]")
                                            .arg(row)
                                            .arg(g.dm()->MemTableEh2tp_S1->value(row - 101, "M_CODE").toString()));
        // The rule notice shows only under rule 0.
        QCOMPARE(!detail->changedNotice->isHidden(), row == 104);
        QCOMPARE(!detail->ruleNotice->isHidden(), rule == 0);
        if (row == 101) {
            // Row 101 lists all six records of 1 each, so its footer sums to 6.
            QCOMPARE(detail->footerModel->sum("OUT_FACT_ALL"), 6.0);
            // Esc closes the window with its grid in the focus
            detail->show();
            // The window has to be on screen before the key press can reach its grid.
            QVERIFY(QTest::qWaitForWindowExposed(detail));
            detail->grid->setFocus();
            QTest::keyClick(detail->grid, Qt::Key_Escape);
            QVERIFY(!detail->isVisible());
        }
    }

    // The command-line tool fills a year as the form's command does and prints its sections.
    void commandLineFillAndSections()
    {
        // The program folder holds the database that both the in-process connection and the tool's
        // process open.
        ProgramFolder folder;
        qint64 org = -1;
        {
            WorkingState st;
            TDM dm(&st);
            QVERIFY(dm.connectToBase(folder.path(), QStringLiteral("1.0.0.0")).ok);
            QSqlQuery q = execSql(dm.ConnectionData(), "insert into ORGANIZATIONS (NAME) values ('О') returning \"_ID_ORG\"");
            q.next();
            org = q.value(0).toLongLong();
            QSqlQuery y = execSql(dm.ConnectionData(),
                                  "insert into YEARS (ID_ORG, \"YEAR\") values (?, 2016) returning \"_ID_YEAR\"", {org});
            y.next();
            const qint64 year = y.value(0).toLongLong();
            execSql(dm.ConnectionData(), "insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) values (1, ?, 'П')", {year});
            execSql(dm.ConnectionData(), "insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") "
                                         "values (1, 1, 'И', 0, 0)");
            execSql(dm.ConnectionData(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) "
                                         "values (?, 1, 304, 'Азота оксид', 10)", {year});
        }
        // The tool is looked up relative to the test binary's directory.
        const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli");
        auto run = [&](const QStringList &args, QString *out, QString *err) {
            QProcess p;
            p.start(cli, QStringList{folder.path()} + args);
            // Waits up to 60 seconds, then collects both output streams and the exit code.
            p.waitForFinished(60000);
            *out = QString::fromUtf8(p.readAllStandardOutput());
            *err = QString::fromUtf8(p.readAllStandardError());
            return p.exitCode();
        };
        QString out, err;
        // Year 2017 does not exist yet for this organisation, so `fill` exits with 1 and names the
        // missing year.
        QCOMPARE(run({"fill", QString::number(org), "2017"}, &out, &err), 1);
        QCOMPARE(err.trimmed(), QStringLiteral("У организации с ключом %1 нет отчетного года 2017.").arg(org));
        // The fill under rule 0 reports one record and section 2's three required rows.
        QCOMPARE(run({"fill", QString::number(org), "2016", "--nitric-oxide", "0"}, &out, &err), 0);
        QCOMPARE(out.trimmed(), QStringLiteral("Разделы 1–5 формы 2-ТП (воздух) за 2016 год заполнены: записей веществ 1, "
                                               "строк раздела 2 3, правило для оксида азота 0."));
        QCOMPARE(run({"sections", QString::number(org), "2016"}, &out, &err), 0);
        const QStringList lines = out.split(QLatin1Char('\n'));
        // Output lines are tab-separated. Row 106 carries NO's 15.3. Row 102 leaves its cleaning
        // columns empty and marks its norms with X.
        QVERIFY(lines.contains(QStringLiteral("106\t0301\t15.3\t15.3\t0\t0\t0\t15.3\t0\t0")));
        QVERIFY(lines.contains(QStringLiteral("102\t0002\t0\t0\t\t\t\t\tX\tX")));
        QVERIFY(lines.contains(QStringLiteral("201\t703\t0\t0\t0")));
        QVERIFY(lines.contains(QStringLiteral("301\t\t1\t1\t0\t15.3")));
        // a new year says what it carried over only when asked to carry over
        QCOMPARE(run({"add-year", QString::number(org), "2017"}, &out, &err), 0);
        QCOMPARE(out.trimmed(), QStringLiteral("Год 2017 добавлен."));
        QCOMPARE(run({"add-year", QString::number(org), "2018", "--carry-over"}, &out, &err), 0);
        QCOMPARE(out.trimmed(), QStringLiteral("Год 2018 добавлен: перенесено промплощадок 0, источников 0, веществ 0."));

        // reading never writes: a year whose section 3 rows are gone is printed and checked as
        // it is, and stays so
        {
            // A direct connection bypasses the program to remove section 3's rows.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("direct"));
            db.setDatabaseName(folder.file(QStringLiteral("2TP_AIR_DATA.FDB")));
            db.setUserName(QStringLiteral("SYSDBA"));
            QVERIFY(db.open());
            execSql(db, "delete from \"2TP_S3\"");
            db.close();
        }
        // The connection is removed only once its QSqlDatabase copy has gone out of scope at the
        // block's end. Otherwise Qt warns that it is still in use.
        QSqlDatabase::removeDatabase(QStringLiteral("direct"));
        QCOMPARE(run({"sections", QString::number(org), "2016"}, &out, &err), 0);
        // With its rows gone, section 3 prints no 301 line instead of being rebuilt.
        QVERIFY(!out.contains(QStringLiteral("\n301\t")));
        run({"controls", QString::number(org), "2016"}, &out, &err);
        // The missing telephone number is reported once, though the expected comment says two
        // checks find it.
        QCOMPARE(out.count(QStringLiteral("не указан номер контактного телефона")), 1); // both checks, said once
        run({"export", QString::number(org), "2016", folder.file(QStringLiteral("r.xlsx"))}, &out, &err);
        // The export saves the report even though the empty requisites give control errors, and
        // its output says so.
        QVERIFY2(out.startsWith(QStringLiteral("Отчет сохранен")), qPrintable(err));
        QVERIFY(out.contains(QStringLiteral("ошибок контроля"))); // the requisites are empty
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("direct"));
            db.setDatabaseName(folder.file(QStringLiteral("2TP_AIR_DATA.FDB")));
            db.setUserName(QStringLiteral("SYSDBA"));
            QVERIFY(db.open());
            // After `sections`, `controls` and `export`, section 3 is still empty, so none of them
            // wrote to it.
            QCOMPARE(scalar(db, "select count(*) from \"2TP_S3\"").toInt(), 0);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("direct"));

        // the roll-up replaces the year's records only when told to, and says how many there are
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("direct"));
            db.setDatabaseName(folder.file(QStringLiteral("2TP_AIR_DATA.FDB")));
            db.setUserName(QStringLiteral("SYSDBA"));
            QVERIFY(db.open());
            // One quarterly row for 2016, inserted without a source, is enough for the roll-up to
            // have data.
            execSql(db, "insert into MATTERS_Q (ID_YEAR, QUARTER, CODE, NAME, OUT_FACT_ALL) select \"_ID_YEAR\", 1, 301, "
                        "'Азота диоксид', 2 from YEARS where \"YEAR\" = 2016");
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("direct"));
        // Without --replace, the roll-up refuses because the year already has one record, and it
        // says how many.
        QCOMPARE(run({"rollup", QString::number(org), "2016"}, &out, &err), 1);
        QCOMPARE(err.trimmed(), QStringLiteral("У 2016 года уже есть записи о веществах (1): расчет по кварталам заменит их все. "
                                               "Чтобы заменить, добавьте --replace."));
        // With --replace, the roll-up runs and its output starts with the confirmation.
        QCOMPARE(run({"rollup", QString::number(org), "2016", "--replace"}, &out, &err), 0);
        QVERIFY2(out.startsWith(QStringLiteral("Годовые выбросы рассчитаны")), qPrintable(err));
        // an organisation that is not there is named as such
        QCOMPARE(run({"sections", "99", "2016"}, &out, &err), 1);
        // An unknown organisation key gives exit 1 and a pointer to the organisations command.
        QCOMPARE(err.trimmed(), QStringLiteral("Организации с ключом 99 нет (см. команду organisations)."));
    }
};

QTEST_MAIN(TestCalculation)
#include "tst_calculation.moc"
