// The form of a year against another year's: what each record adds to a computed cell, the
// matching of rows and the highlights, the default year, why a figure changed (two years whose
// differences are known: a source added, a substance gone, a figure doubled, another rule for
// nitrogen oxide), the window and the command line.
#include "output/core/formcheck.h"
#include "output/formcheckwindow.h"
#include "output/reportcommands.h"
#include "sections/core/calculation.h"
#include "sections/core/comparison.h"
#include "sections/core/express.h"
#include "sections/core/sectiontables.h"
#include "sections/formcompare.h"
#include "sections/formexplain.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include "store/xlsxreader.h"
#include "testutil.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace kal;
using namespace kal::test;

namespace {

// ------------------------------------------------------------------ records and forms by hand

CalcRecord rec(int code, double out, qint64 source = 1, int type = 0, int group = 0)
{
    CalcRecord r;
    r.key = code * 100 + source;
    r.code = code;
    r.name = QStringLiteral("Вещество %1").arg(code);
    r.source = source;
    r.sourceKnown = source > 0;
    r.sourceType = type;
    r.sourceGroup = group;
    r.siteInYear = true;
    r.outFactAll = out;
    r.hardFlag = QStringLiteral("F");
    return r;
}

// A year's records touching every rule of the calculation: cleaning, organised and fugitive
// sources, a record without its source, energy and technology, nitrogen oxides, a solid
// substance, one flagged in two groups, methane, a specific substance listed twice, an
// excluded one, two names of one code, norms with and without an agreed temporary emission, a
// record of another year on a site of this one.
CalcInput richInput(int rule)
{
    CalcInput in;
    in.nitricOxideRule = rule;
    in.required = {703, 322, 410};
    in.specific = {1325, 1325, 616};
    in.excluded = {621, 616};
    in.referenceNames = {{703, QStringLiteral("Бенз(а)пирен")}, {322, QStringLiteral("Серная кислота")}};
    CalcRecord so2 = rec(330, 10.25, 1);
    so2.gasAll = 4;
    so2.gasCatch = 3.5;
    so2.gasUtil = 1.25;
    so2.normPdv = 12;
    so2.normVsv = 2;
    CalcRecord fugitive = rec(330, 1.5, 2, 1, 1);
    fugitive.normPdv = 2;
    CalcRecord lost = rec(337, 0.75, 99);
    lost.sourceKnown = false;
    lost.siteInYear = false;
    CalcRecord no2 = rec(301, 3.2, 3, 0, 1);
    no2.normPdv = 4;
    CalcRecord no = rec(304, 1.1, 3, 0, 1);
    no.normPdv = 1.5;
    no.normVsv = 0.5;
    CalcRecord dust = rec(2902, 6.125, 1);
    dust.hard = true;
    dust.hardFlag = QStringLiteral("T");
    dust.gasAll = 30;
    dust.gasCatch = 26;
    CalcRecord both = rec(1728, 0.9, 2, 1, 0);
    both.hydrocarbon = both.los = true;
    CalcRecord methane = rec(410, 2.5, 2, 1, 0);
    methane.hydrocarbon = true;
    CalcRecord formaldehyde = rec(1325, 0.04, 1);
    formaldehyde.los = true;
    CalcRecord excludedSpecific = rec(616, 0.3, 3, 0, 1);
    CalcRecord excluded = rec(621, 0.2, 3, 0, 1);
    CalcRecord otherName = rec(2902, 0.5, 2, 1, 0);
    otherName.name = QStringLiteral("Пыль неорганическая");
    otherName.hard = true;
    otherName.hardFlag = QStringLiteral("T");
    CalcRecord noFlag = rec(1555, 0.05, 1);
    noFlag.hardFlag.reset();
    CalcRecord otherYear = rec(337, 7, 1, 0, 0);
    otherYear.inYear = false;
    in.records = {so2, fugitive, lost, no2, no, dust, both, methane, formaldehyde, excludedSpecific, excluded,
                  otherName, noFlag, otherYear};
    return in;
}

FormLine line(int row, const QString &code, const QString &name, const QMap<int, FormCell> &cells)
{
    FormLine l;
    l.row = row;
    l.code = code;
    l.texts.insert(QStringLiteral("M_NAME"), name);
    l.cells = cells;
    return l;
}

FormCell f(double v) { return FormCell::figure(v); }

// "table:row/otherRow cN mine|theirs kind[!]" — a cell of a comparison, "!" when highlighted.
QString describe(const CellChange &c)
{
    auto v = [](const FormCell &x) { return x.isFigure() ? QString::number(x.value) : QStringLiteral("-"); };
    static const char *const kinds[] = {"same", "changed", "appeared", "vanished"};
    return QStringLiteral("%1:%2/%3 c%4 %5|%6 %7%8")
        .arg(c.table)
        .arg(c.row)
        .arg(c.otherRow)
        .arg(c.column)
        .arg(v(c.mine), v(c.theirs), QString::fromLatin1(kinds[c.kind]), c.beyond ? QStringLiteral("!") : QString());
}

QStringList describeAll(const FormComparison &c)
{
    QStringList all;
    for (const CellChange &x : c.cells)
        all << describe(x);
    return all;
}

// ------------------------------------------------------------------ two years in the database

// The years 2015 (never filled), 2016 and 2017 of an organisation, with one site "Цех":
//   2016, rule 1: Труба 1 — SO2 10, CO 4, dust 3; Труба 2 — NO2 5, NO 2, benzo(a)pyrene 0.001;
//   2017, rule 0: Труба 1 — SO2 20 (doubled), CO 4, the dust gone; Труба 2 — NO2 5, NO 2, no
//                 benzo(a)pyrene (a required substance missing); Труба 3 — new, CO 6.
// Both forms are filled, the urgent tables from the annual records.
struct TwoYears {
    TDM &dm;
    WorkingState &st;
    qint64 org = -1, y2015 = -1, y2016 = -1, y2017 = -1;

    TwoYears(TDM &d, qint64 organisation) : dm(d), st(*d.state()), org(organisation)
    {
        y2015 = addYear(2015);
        y2016 = addYear(2016);
        y2017 = addYear(2017);
        site(1, y2016);
        source(11, 1, "Труба 1");
        source(12, 1, "Труба 2");
        add(y2016, 11, 330, 10);
        add(y2016, 11, 337, 4);
        add(y2016, 11, 2902, 3, true);
        add(y2016, 12, 301, 5);
        add(y2016, 12, 304, 2);
        add(y2016, 12, 703, 0.001, true);
        site(2, y2017);
        source(21, 2, "Труба 1");
        source(22, 2, "Труба 2");
        source(23, 2, "Труба 3");
        add(y2017, 21, 330, 20);
        add(y2017, 21, 337, 4);
        add(y2017, 22, 301, 5);
        add(y2017, 22, 304, 2);
        add(y2017, 23, 337, 6);
        const qint64 current = st.idYear;
        for (qint64 y : {y2015, y2016, y2017}) {
            // The year's fixed rows, as opening it makes them.
            st.idYear = y;
            openSectionTables(dm);
        }
        st.idYear = current;
        calcSections(dm, y2016, 1, AllSections);
        fillExpressTable(db(), y2016, ExpressFill::Objects);
        calcSections(dm, y2017, 0, AllSections);
        fillExpressTable(db(), y2017, ExpressFill::Objects);
    }
    QSqlDatabase db() const { return dm.ConnectionData(); }
    qint64 addYear(int year)
    {
        QSqlQuery q = execSql(db(), "insert into YEARS (ID_ORG, \"YEAR\") values (?, ?) returning \"_ID_YEAR\"", {org, year});
        q.next();
        return q.value(0).toLongLong();
    }
    void site(int id, qint64 year)
    {
        execSql(db(), "insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) values (?, ?, 'Цех')", {id, year});
    }
    void source(int id, int site, const char *name)
    {
        execSql(db(), "insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") values (?, ?, ?, 0, 0)",
                {id, site, QString::fromUtf8(name)});
    }
    void add(qint64 year, int source, int code, double out, bool hard = false)
    {
        execSql(db(),
                "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL, IS_HARD, IS_HYDROCARBON, IS_LOS) "
                "values (?, ?, ?, ?, ?, ?, 'F', 'F')",
                {year, source, code, QStringLiteral("Вещество %1").arg(code), out, hard ? "T" : "F"});
    }
    YearInventory inventory(qint64 id, int year, int rule)
    {
        return readYearInventory(db(), dm.ConnectionService(), id, year, rule);
    }
};

// The years in a store of their own.
struct StoredYears {
    Store s;
    std::unique_ptr<TwoYears> t;
    StoredYears()
    {
        QSqlQuery q = execSql(s.db(), "insert into ORGANIZATIONS (NAME) values ('АО «Литейщик»') returning \"_ID_ORG\"");
        q.next();
        s.state.idOrg = q.value(0).toLongLong();
        t = std::make_unique<TwoYears>(*s.dm, s.state.idOrg);
    }
};

int cellOf(const FormComparison &c, int table, int row, int column)
{
    for (int i = 0; i < c.cells.size(); ++i)
        if (c.cells[i].table == table && c.cells[i].row == row && c.cells[i].column == column)
            return i;
    return -1;
}

// "name mine→theirs [mark]" for each child of a group, in their order.
QStringList parts(const ChangeGroup &g)
{
    QStringList out;
    for (const ChangeGroup &c : g.children) {
        static const char *const marks[] = {"", " новый", " выбыл"};
        out << QStringLiteral("%1 %2→%3%4")
                   .arg(c.code ? QString::number(c.code) : c.name)
                   .arg(c.mine)
                   .arg(c.theirs)
                   .arg(QString::fromUtf8(marks[c.presence]));
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(QList<FormLine>)

class TestComparison : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }
    void init() { test::reset(); }

    // What the records add to a computed cell sums to that cell, in every table the calculation
    // makes, under both rules; cells that are no sum of records have no shares.
    void sharesAddUpToTheComputedCells_data()
    {
        QTest::addColumn<int>("rule");
        QTest::newRow("rule 0") << 0;
        QTest::newRow("rule 1") << 1;
    }

    void sharesAddUpToTheComputedCells()
    {
        QFETCH(int, rule);
        const CalcInput in = richInput(rule);
        const YearForm form = computeSections(in);
        int checked = 0;
        for (int table : ComparedTables) {
            for (const FormLine &l : form.table(table).lines) {
                for (const FormField &field : sectionFields(table)) {
                    if (!field.isFigure())
                        continue;
                    const int column = field.number();
                    const FormCell cell = l.cell(column);
                    const std::optional<RecordShare> share = cellShare(in, table, l, column);
                    const bool count = table == 3 && column <= 2;
                    if (count || !cell.applies()) {
                        QVERIFY2(!share, qPrintable(QStringLiteral("%1/%2/%3 has shares").arg(table).arg(l.row).arg(column)));
                        continue;
                    }
                    QVERIFY2(share, qPrintable(QStringLiteral("%1/%2/%3 has no shares").arg(table).arg(l.row).arg(column)));
                    double sum = 0;
                    for (const CalcRecord &r : in.records)
                        sum += (*share)(r);
                    QVERIFY2(std::fabs(sum - cell.orZero()) < 1e-8,
                             qPrintable(QStringLiteral("%1/%2/%3: shares %4, cell %5")
                                            .arg(table)
                                            .arg(l.row)
                                            .arg(column)
                                            .arg(sum, 0, 'g', 15)
                                            .arg(cell.orZero(), 0, 'g', 15)));
                    ++checked;
                }
            }
        }
        QVERIFY(checked > 60);
        // The row of a substance picked by hand under a name no record carries takes its code.
        const FormLine picked = line(230, QStringLiteral("2902"), QStringLiteral("Пыль по справочнику"), {});
        double sum = 0;
        for (const CalcRecord &r : in.records)
            sum += (*cellShare(in, 2, picked, 2))(r);
        QCOMPARE(sum, 6.625);
    }

    // Rows matched by code (section 2: and by name where a code has two rows), by number in
    // section 3 and the urgent table; columns by number; what appeared, vanished or changed, and
    // what stands out against a threshold of 20 %.
    void matching_data()
    {
        QTest::addColumn<int>("table");
        QTest::addColumn<QList<FormLine>>("mine");
        QTest::addColumn<QList<FormLine>>("theirs");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("section 1 by code, not by place")
            << 1 << QList<FormLine>{line(104, "0330", "диоксид серы", {{7, f(20)}}), line(105, "0337", "оксид углерода", {{7, f(4)}})}
            << QList<FormLine>{line(105, "0337", "оксид углерода", {{7, f(4)}}), line(104, "0330", "диоксид серы", {{7, f(10)}})}
            << QStringList{"1:104/104 c7 20|10 changed!", "1:105/105 c7 4|4 same"};
        QTest::newRow("section 2 renumbered")
            << 2 << QList<FormLine>{line(201, "703", "Бенз(а)пирен", {{2, f(1)}}), line(202, "2902", "Пыль", {{2, f(5)}})}
            << QList<FormLine>{line(201, "2902", "Пыль", {{2, f(4.5)}}), line(202, "0703", "Бенз(а)пирен", {{2, f(1)}})}
            << QStringList{"2:201/202 c2 1|1 same", "2:202/201 c2 5|4.5 changed"};
        QTest::newRow("section 2, one code under two names")
            << 2
            << QList<FormLine>{line(201, "2902", "Пыль А", {{2, f(1)}}), line(202, "2902", "пыль  б", {{2, f(2)}})}
            << QList<FormLine>{line(201, "2902", "Пыль Б", {{2, f(2)}}), line(202, "2902", "Пыль А", {{2, f(4)}})}
            << QStringList{"2:201/202 c2 1|4 changed!", "2:202/201 c2 2|2 same"};
        QTest::newRow("section 2, the one name left on each side is the same substance")
            << 2 << QList<FormLine>{line(201, "2902", "Пыль А", {{2, f(1)}}), line(202, "2902", "Пыль В", {{2, f(5)}})}
            << QList<FormLine>{line(201, "2902", "Пыль С", {{2, f(4)}}), line(202, "2902", "Пыль А", {{2, f(1)}})}
            << QStringList{"2:201/202 c2 1|1 same", "2:202/201 c2 5|4 changed!"};
        QTest::newRow("section 2, rows of one year only")
            << 2 << QList<FormLine>{line(201, "703", "Бенз(а)пирен", {{2, f(1)}}), line(202, "1325", "Формальдегид", {{2, f(0.5)}})}
            << QList<FormLine>{line(201, "703", "Бенз(а)пирен", {{2, f(1)}}), line(202, "616", "Ксилол", {{2, f(2)}, {3, f(0)}})}
            << QStringList{"2:201/201 c2 1|1 same", "2:202/0 c2 0.5|- appeared!", "2:202/202 c2 -|2 vanished!"};
        QTest::newRow("the threshold: 20 % is not beyond it, a little more is")
            << 2
            << QList<FormLine>{line(201, "1", "а", {{2, f(12)}}), line(202, "2", "б", {{2, f(12.01)}}),
                               line(203, "3", "в", {{2, f(7.9)}}), line(204, "4", "г", {{2, f(8)}})}
            << QList<FormLine>{line(201, "1", "а", {{2, f(10)}}), line(202, "2", "б", {{2, f(10)}}),
                               line(203, "3", "в", {{2, f(10)}}), line(204, "4", "г", {{2, f(10)}})}
            << QStringList{"2:201/201 c2 12|10 changed", "2:202/202 c2 12.01|10 changed!", "2:203/203 c2 7.9|10 changed!",
                           "2:204/204 c2 8|10 changed"};
        QTest::newRow("figures below the last shown decimal never stand out")
            << 2
            << QList<FormLine>{line(201, "1", "а", {{2, f(0.0004)}}), line(202, "2", "б", {{2, f(0.0009)}}),
                               line(203, "3", "в", {{2, f(0.002)}}), line(204, "4", "г", {{2, f(0)}})}
            << QList<FormLine>{line(201, "1", "а", {{2, f(0)}}), line(202, "2", "б", {{2, f(0.0004)}}),
                               line(203, "3", "в", {{2, f(0)}}), line(204, "4", "г", {{2, f(0)}})}
            << QStringList{"2:201/201 c2 0.0004|0 appeared", "2:202/202 c2 0.0009|0.0004 changed",
                           "2:203/203 c2 0.002|0 appeared!"};
        QTest::newRow("section 3 by number; counts in whole sources")
            << 3 << QList<FormLine>{line(301, {}, "Всего", {{1, f(4)}, {2, f(3)}, {4, f(0.0001)}})}
            << QList<FormLine>{line(301, {}, "Всего", {{1, f(3)}, {2, f(3)}, {4, f(0)}})}
            << QStringList{"3:301/301 c1 4|3 changed!", "3:301/301 c2 3|3 same", "3:301/301 c4 0.0001|0 appeared"};
        QTest::newRow("a cell that does not apply is no figure")
            << 1 << QList<FormLine>{line(101, "0001", "Всего", {{7, f(1)}, {8, FormCell::notApplicable()}})}
            << QList<FormLine>{line(101, "0001", "Всего", {{7, f(1)}, {8, FormCell::notApplicable()}})}
            << QStringList{"1:101/101 c7 1|1 same"};
    }

    void matching()
    {
        QFETCH(int, table);
        QFETCH(QList<FormLine>, mine);
        QFETCH(QList<FormLine>, theirs);
        QFETCH(QStringList, expected);
        YearForm a, b;
        a.table(table).lines = mine;
        b.table(table).lines = theirs;
        QCOMPARE(describeAll(compareForms(a, b, 20)), expected);
    }

    // The three rows that changed most: by their emission (section 1's column 7, not of the
    // totals; section 2's column 2), biggest first; the per cent and the highlight follow the
    // threshold asked for.
    void biggestChanges()
    {
        YearForm a, b;
        a.table(1).lines = {line(101, "0001", "Всего", {{7, f(100)}}), line(103, "0004", "газообразные", {{7, f(90)}}),
                            line(104, "0330", "SO2", {{2, f(30)}, {4, f(50)}, {7, f(31)}}),
                            line(105, "0337", "CO", {{7, f(9)}})};
        b.table(1).lines = {line(101, "0001", "Всего", {{7, f(50)}}), line(103, "0004", "газообразные", {{7, f(45)}}),
                            line(104, "0330", "SO2", {{2, f(20)}, {4, f(30)}, {7, f(21)}}),
                            line(105, "0337", "CO", {{7, f(10.5)}})};
        a.table(2).lines = {line(201, "616", "Ксилол", {{2, f(12)}}), line(202, "1325", "Формальдегид", {{2, f(1)}})};
        b.table(2).lines = {line(201, "616", "Ксилол", {{2, f(1)}})};
        a.table(3).lines = {line(301, {}, "Всего", {{3, f(500)}})};
        a.table(5).lines = {line(502, "0330", "SO2", {{4, f(500)}})}; // section 5 repeats section 1: not ranked
        b.table(5).lines = {line(502, "0330", "SO2", {{4, f(5)}})};
        const FormComparison c = compareForms(a, b, 50);
        QStringList top;
        for (int i : c.biggestChanges())
            top << describe(c.cells[i]);
        QCOMPARE(top, QStringList({"2:201/201 c2 12|1 changed!", "1:104/104 c7 31|21 changed", "1:105/105 c7 9|10.5 changed"}));
        // A row that appeared goes before a row that changed as much.
        b.table(1).lines[3].cells[7] = f(10);
        const FormComparison tie = compareForms(a, b, 50);
        QCOMPARE(describe(tie.cells[tie.biggestChanges().last()]), QStringLiteral("2:202/0 c2 1|- appeared!"));
        QCOMPARE(*c.cells[c.biggestChanges(1).first()].percent, 1100.0);
        QCOMPARE(*c.cells[c.biggestChanges(2).last()].percent, 47.619047619);
        QCOMPARE(c.beyondCount(), 7); // 101, 103, 104 c4 and c7, 201, 202 (appeared), 301 (appeared), 502
    }

    // The stored forms of two years: their figures, the rule each was computed under, and the
    // year compared with by default.
    void twoStoredYears()
    {
        StoredYears years;
        TwoYears &t = *years.t;
        const FormComparison c = compareYears(t.db(), t.y2017, t.y2016, 20);
        QCOMPARE(c.year, 2017);
        QCOMPARE(c.otherYear, 2016);
        QCOMPARE(c.rule, std::optional<int>(0));
        QCOMPARE(c.otherRule, std::optional<int>(1));
        QVERIFY(c.rulesDiffer());
        QVERIFY(c.rulesNotice().contains(QStringLiteral("строка 504")));
        QStringList lines;
        for (const CellChange &x : c.cells)
            if (x.column == 7 || x.table == 2 || x.table == 0)
                lines << describe(x);
        // 101: 24.001 → 20 + 4 + 5 + 1.53·2 + 6; 102: the dust and benzo(a)pyrene gone; 106: 5 → 5 + 1.53·2;
        // 109: the NO of rule 1 gone with rule 0. Section 2 lists no SO2, CO or nitrogen oxides; the
        // required benzo(a)pyrene stays as 0, the dust's row goes. The urgent tables sum the records.
        QCOMPARE(lines, QStringList({"1:101/101 c7 38.06|24.001 changed!", "1:102/102 c7 -|3.001 vanished!",
                                     "1:103/103 c7 38.06|21 changed!", "1:104/104 c7 20|10 changed!",
                                     "1:105/105 c7 10|4 changed!", "1:106/106 c7 8.06|5 changed!",
                                     "1:109/109 c7 0|2 vanished!", "2:201/201 c2 0|0.001 vanished!",
                                     "2:204/204 c2 -|3 vanished!", "0:101/101 c1 37|24.001 changed!",
                                     "0:103/103 c1 37|21 changed!"}));
        // The earlier year nearest to 2017 with a filled form is 2016; 2016 has none (2015 is empty).
        QCOMPARE(previousFilledYear(t.db(), t.y2017)->year, 2016);
        QVERIFY(!previousFilledYear(t.db(), t.y2016));
        QCOMPARE(defaultComparedYear(t.db(), t.y2016)->year, 2015);
        QCOMPARE(otherYears(t.db(), t.y2016).size(), 2);
        QVERIFY(!hasFilledForm(readYearForm(t.db(), t.y2015)));
    }

    // Why row 101 changed: the sources that changed it most first (Труба 1 +7, the new Труба 3
    // +6, Труба 2 +1.06 from the rule alone), each with its substances, the new and the gone
    // marked; the records add up to the forms' figures.
    void whyTheTotalChanged()
    {
        StoredYears years;
        TwoYears &t = *years.t;
        YearForm mine = readYearForm(t.db(), t.y2017), theirs = readYearForm(t.db(), t.y2016);
        const FormComparison c = compareForms(mine, theirs, 20);
        const YearInventory a = t.inventory(t.y2017, 2017, 0), b = t.inventory(t.y2016, 2016, 1);
        Explanation e = explainChange(c.cells[cellOf(c, 1, 101, 7)], mine, theirs, a, b);
        QVERIFY(e.explained);
        QCOMPARE(e.mineSum, 38.06);
        QCOMPARE(e.theirsSum, 24.001);
        QVERIFY(!e.mineDiffers() && !e.theirsDiffers());
        QCOMPARE(e.sites.size(), 1);
        QCOMPARE(e.sites[0].name, QStringLiteral("Цех"));
        QCOMPARE(parts(e.sites[0]), QStringList({"Труба 1 24→17", "Труба 3 6→0 новый", "Труба 2 8.06→7.001"}));
        QCOMPARE(parts(e.sites[0].children[0]), QStringList({"330 20→10", "2902 0→3 выбыл", "337 4→4"}));
        QCOMPARE(parts(e.sites[0].children[2]), QStringList({"304 3.06→2", "703 0→0.001 выбыл", "301 5→5"}));
        QCOMPARE(e.sourcesByChange().first()->name, QStringLiteral("Труба 1"));

        // Row 106 under rule 1 then: nitrogen monoxide counted nowhere; under rule 0 now: 1.53 times.
        e = explainChange(c.cells[cellOf(c, 1, 106, 7)], mine, theirs, a, b);
        QCOMPARE(parts(e.sites[0]), QStringList({"Труба 2 8.06→5"}));
        QCOMPARE(parts(e.sites[0].children[0]), QStringList({"304 3.06→0", "301 5→5"}));
        QCOMPARE(e.rule, 0);
        QCOMPARE(e.otherRule, 1);

        // A substance of section 2 that vanished with its row: explained from the other year's row.
        e = explainChange(c.cells[cellOf(c, 2, 204, 2)], mine, theirs, a, b);
        QVERIFY(!c.cells[cellOf(c, 2, 204, 2)].rowInMine);
        QCOMPARE(parts(e.sites[0]), QStringList({"Труба 1 0→3"}));

        // Section 5 counts by the sites' years: its records are read with those of other years.
        {
            const YearInventory a5 = readYearInventory(t.db(), t.dm.ConnectionService(), t.y2017, 2017, 0, true);
            const YearInventory b5 = readYearInventory(t.db(), t.dm.ConnectionService(), t.y2016, 2016, 1, true);
            e = explainChange(c.cells[cellOf(c, 5, 503, 4)], mine, theirs, a5, b5);
            QCOMPARE(parts(e.sites[0]), QStringList({"Труба 3 6→0 новый", "Труба 1 4→4"}));
            QVERIFY(!e.mineDiffers() && !e.theirsDiffers());
        }

        // Section 3 counts sources, not substances.
        YearForm counts;
        counts.table(3).lines = {line(301, {}, "Всего", {{1, f(3)}})};
        YearForm none;
        const FormComparison sources = compareForms(counts, none, 20);
        QVERIFY(!explainChange(sources.cells[0], counts, none, a, b).explained);

        // A figure corrected by hand is no longer what its records add up to.
        execSql(t.db(), "update \"2TP_S1\" set OUT_TO_AIR_FOR_YEAR = 25 where ID_YEAR = ? and \"ROW\" = 104", {t.y2017});
        mine = readYearForm(t.db(), t.y2017);
        const FormComparison edited = compareForms(mine, theirs, 20);
        e = explainChange(edited.cells[cellOf(edited, 1, 104, 7)], mine, theirs, a, b);
        QVERIFY(e.mineDiffers());
        QVERIFY(!e.theirsDiffers());
        QCOMPARE(e.mineSum, 20.0);
    }

    // The window: the total, the three rows that changed most, the filter to the changes beyond
    // the threshold, another year, and Enter on a line opening why it changed.
    void window()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("АО «Литейщик»"));
        TwoYears t(*g.dm(), g.mf()->state().idOrg);
        g.mf()->state().changeThreshold = 60; // the total (+58.6 %) below it, SO2 (+100 %) beyond
        // 2017 opened as the year list opens it.
        g.mf()->loadOrgYears();
        QVERIFY(g.dm()->DataSetOrgYears->locate(QStringLiteral("_ID_YEAR"), t.y2017));
        g.mf()->openCurrentYear();
        QCOMPARE(g.mf()->state().yearText, QStringLiteral("2017"));
        QString explained, listed;
        QStringList top;
        int shown = -1, beyond = 0, all = 0;
        test::onNextDialog([&](QDialog *d) {
            auto *w = qobject_cast<TFormCompare *>(d);
            if (!w)
                return int(QDialog::Rejected);
            [&] {
                QCOMPARE(w->sCB_year->currentText(), QStringLiteral("2016"));
                QCOMPARE(w->sCB_year->count(), 2);
                QVERIFY(w->sL_notice->text().contains(QStringLiteral("разным правилам")));
                QCOMPARE(w->sL_total->text(),
                         QStringLiteral("<b>Всего выброшено</b> (раздел 1, строка 101, графа 7): 2017 год — <b>38,060</b> т, "
                                        "2016 год — 24,001 т, разница <b>+14,059</b> т (<b>+58,6 %</b>)."));
                for (int i = 0; i < w->sG_biggest->rowCount(); ++i)
                    top << QStringList{w->sG_biggest->item(i, TFormCompare::SectionColumn)->text(),
                                       w->sG_biggest->item(i, TFormCompare::RowColumn)->text(),
                                       w->sG_biggest->item(i, TFormCompare::DifferenceColumn)->text()}
                               .join(QLatin1Char(' '));
                QCOMPARE(w->selectedCell(), w->comparison().biggestChanges().first());
                // Only the changes beyond 60 %.
                QCOMPARE(w->sCB_onlyBeyond->text().left(30), QStringLiteral("Только изменения больше 60 % ("));
                w->sCB_onlyBeyond->setChecked(true);
                shown = 0;
                for (int i = 0; i < w->sG_changes->rowCount(); ++i)
                    shown += !w->sG_changes->isRowHidden(i);
                beyond = w->comparison().beyondCount();
                all = w->sG_changes->rowCount();
                // every figure and note fits its column ("-100,0 (исчезла)" among them)
                bool vanished = false;
                for (int i = 0; i < all; ++i)
                    vanished = vanished
                               || w->sG_changes->item(i, TFormCompare::PercentColumn)->text().contains(QStringLiteral("исчезла"));
                QVERIFY(vanished);
                for (int c = TFormCompare::NameColumn + 1; c < TFormCompare::ColumnCount; ++c)
                    QVERIFY2(static_cast<QAbstractItemView *>(w->sG_changes)->sizeHintForColumn(c) <= w->sG_changes->columnWidth(c),
                             qPrintable(QString::number(c)));
                // Enter on the first of the biggest: why it changed, in a window of its own.
                test::onNextDialog([&](QDialog *x) {
                    auto *e = qobject_cast<TFormExplain *>(x);
                    QTreeWidgetItem *site = e->sT_groups->topLevelItem(0);
                    explained = QStringList{e->windowTitle(), site->text(0), site->child(0)->text(0),
                                            site->child(0)->text(TFormExplain::DifferenceColumn)}
                                    .join(QLatin1Char('|'));
                    return int(QDialog::Rejected);
                });
                w->sG_biggest->setFocus();
                QTest::keyClick(w->sG_biggest, Qt::Key_Return);
                // Enter on the full list's current line, chosen or not: that line.
                int firstShown = 0;
                while (w->sG_changes->isRowHidden(firstShown))
                    ++firstShown;
                w->sG_changes->clearSelection();
                w->sG_changes->setCurrentCell(firstShown, 0, QItemSelectionModel::NoUpdate);
                test::onNextDialog([&](QDialog *x) {
                    listed = x->windowTitle();
                    return int(QDialog::Rejected);
                });
                QTest::keyClick(w->sG_changes, Qt::Key_Return);
                // Another year: 2015 has no filled form, and says so.
                w->load(t.y2015);
                QCOMPARE(w->sCB_year->currentText(), QStringLiteral("2015"));
                QVERIFY(w->sL_notice->text().contains(QStringLiteral("Форма 2015 года не заполнена")));
            }();
            return int(QDialog::Rejected);
        });
        g.button("sB_CompareYears")->click();
        // The three biggest: SO2 (+10), CO (+6), the nitrogen oxides (+3.06).
        QCOMPARE(top, QStringList({"1 104 +10,000", "1 105 +6,000", "1 106 +3,060"}));
        QCOMPARE(shown, beyond);
        QVERIFY(shown > 0 && shown < all);
        QCOMPARE(explained, QStringLiteral("Почему изменилось: раздел 1, строка 104, графа 7|Цех|Труба 1|+10,000"));
        QCOMPARE(listed, QStringLiteral("Почему изменилось: раздел 1, строка 102, графа 2"));

        // The check warns of the changes since 2016 among its findings; a double click shows the cell.
        g.button("sB_CheckForm")->click();
        TFormCheck *check = g.mf()->reportCommands()->checkWindow();
        QVERIFY(check);
        int required = -1;
        QStringList between;
        for (int i = 0; i < check->findings().size(); ++i) {
            const CheckFinding &f = check->findings()[i];
            if (f.text.contains(QStringLiteral("2016 год")))
                between << QStringLiteral("%1/%2/%3").arg(f.section).arg(f.row).arg(f.column);
            if (f.text.startsWith(QStringLiteral("обязательное вещество 703")))
                required = i;
        }
        // The required benzo(a)pyrene, column 7 of rows 102 to 106 and 109 beyond 60 % (not the
        // total's +58.6 %), the dust gone from section 2, another rule.
        QCOMPARE(between, QStringList({"2/201/2", "1/102/7", "1/103/7", "1/104/7", "1/105/7", "1/106/7", "1/109/7", "2/0/2", "1/0/"}));
        check->openFinding(required);
        QCOMPARE(g.mf()->sectionsPage()->sectionShown(), 2);
        QCOMPARE(g.mf()->sectionsPage()->DBGridEhS[1]->currentIndex().row(), 0);

        // The workbook with the comparison sheet, saved as a file of the user's choice.
        const QString book = g.folder.file(QStringLiteral("2017.xlsx"));
        test::pickFileNext(book);
        test::answerNext(QMessageBox::Ok); // the requisites are missing: save all the same
        QCOMPARE(g.mf()->reportCommands()->exportReport({false, 2016, true}, false), book);
        QCOMPARE(XlsxBook(book).sheetNames().last(), QStringLiteral("Сравнение с 2016"));

        // An organisation with one year has nothing to compare with.
        Gui single;
        single.addAndChoose(QStringLiteral("ООО «Один год»"));
        single.addYear(QStringLiteral("2016"));
        single.button("sB_CompareYears")->click();
        QCOMPARE(lastMessage(), QStringLiteral("У организации нет другого отчетного года: сравнивать не с чем."));
    }

    // kalvora-cli compare: one tab-separated line a figure with points; --with another year;
    // --threshold only the changes beyond it; Russian refusals with status 1.
    void commandLine()
    {
        StoredYears years;
        const QString org = QString::number(years.t->org);
        const QString folder = years.s.folder.path();
        // The databases stay in the folder; the store lets go of them for the command.
        years.t.reset();
        years.s.dm.reset();
        const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/kalvora-cli");
        auto run = [&](const QStringList &args) {
            QProcess p;
            p.start(cli, QStringList{folder, QStringLiteral("compare")} + args);
            p.waitForFinished(60000);
            return std::tuple{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                              QString::fromUtf8(p.readAllStandardError())};
        };
        auto [status, out, err] = run({org, "2017"});
        QCOMPARE(status, 0);
        QVERIFY2(err.contains(QStringLiteral("с формой за 2016 год")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("разным правилам")), qPrintable(err));
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.contains(QStringLiteral("1\t101\t0001\t7\t38.06\t24.001\t14.059\t58.57672597")));
        QVERIFY(lines.contains(QStringLiteral("1\t102\t0002\t7\t\t3.001\t-3.001\t-100")));
        QVERIFY(lines.contains(QStringLiteral("2\t204\t2902\t2\t\t3\t-3\t-100")));
        QVERIFY(lines.contains(QStringLiteral("0\t103\t\t1\t37\t21\t16\t76.19047619")));
        for (const QString &l : lines)
            QCOMPARE(l.count(QLatin1Char('\t')), 7);
        const int all = int(lines.size());
        std::tie(status, out, err) = run({org, "2017", "--threshold", "60,5"});
        QCOMPARE(status, 0);
        const QStringList beyond = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(beyond.size() < all);
        QVERIFY(!beyond.contains(QStringLiteral("1\t101\t0001\t7\t38.06\t24.001\t14.059\t58.57672597")));
        QVERIFY(beyond.contains(QStringLiteral("1\t104\t0330\t7\t20\t10\t10\t100")));
        // 2016 against the empty 2015: every figure of 2016 appeared.
        std::tie(status, out, err) = run({org, "2016", "--with", "2015"});
        QCOMPARE(status, 0);
        const QStringList appeared = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(appeared.contains(QStringLiteral("1\t101\t0001\t7\t24.001\t0\t24.001\t")));
        for (const QString &l : appeared)
            QVERIFY2(l.endsWith(QLatin1Char('\t')), qPrintable(l)); // no per cent against nothing
        // The check of 2017 warns of its changes since 2016; the export adds the comparison sheet.
        QProcess controls;
        controls.start(cli, {folder, QStringLiteral("controls"), org, QStringLiteral("2017")});
        controls.waitForFinished(60000);
        QCOMPARE(controls.exitCode(), 3); // the requisites are missing
        QVERIFY(QString::fromUtf8(controls.readAllStandardOutput())
                    .contains(QStringLiteral("Предупреждение: раздел 1, строка 104, графа 7: «диоксид серы»: 20,000 против "
                                             "10,000 в 2016 году (+10,000; +100,0 %), изменение больше 20 %.\n")));
        const QString book = QDir(folder).filePath(QStringLiteral("2017.xlsx"));
        QProcess exporting;
        exporting.start(cli, {folder, QStringLiteral("export"), org, QStringLiteral("2017"), book, QStringLiteral("--comparison")});
        exporting.waitForFinished(60000);
        QCOMPARE(exporting.exitCode(), 0);
        QCOMPARE(XlsxBook(book).sheetNames().size(), 6);
        exporting.start(cli, {folder, QStringLiteral("export"), org, QStringLiteral("2016"), book, QStringLiteral("--comparison")});
        exporting.waitForFinished(60000);
        QCOMPARE(exporting.exitCode(), 1); // nothing earlier than 2016 is filled
        QVERIFY(QString::fromUtf8(exporting.readAllStandardError()).contains(QStringLiteral("листа сравнения не будет")));

        // Refusals, before the database where the arguments are wrong.
        const std::pair<QStringList, QString> refusals[] = {
            {{org, "2016"}, QStringLiteral("нет года раньше 2016 с заполненной формой")},
            {{org, "2017", "--with", "2017"}, QStringLiteral("совпадает с отчетным годом")},
            {{org, "2017", "--with", "2014"}, QStringLiteral("нет отчетного года 2014")},
            {{org, "2017", "--with", "прошлый"}, QStringLiteral("Год сравнения «прошлый»")},
            {{org, "2017", "--threshold", "-5"}, QStringLiteral("Порог изменения «-5»")},
            {{org, "2017", "--threshold"}, QStringLiteral("Порог изменения «»")},
        };
        for (const auto &[args, message] : refusals) {
            std::tie(status, out, err) = run(args);
            QCOMPARE(status, 1);
            QVERIFY2(err.contains(message), qPrintable(args.join(QLatin1Char(' ')) + QStringLiteral(": ") + err));
            QVERIFY(out.isEmpty());
        }
    }
};

QTEST_MAIN(TestComparison)
#include "tst_comparison.moc"
