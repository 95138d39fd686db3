// The comparison of two large years and the explanation of their row 101: two years of
// 100,000 substance records each (the second carried over from the first with a tenth of its
// figures doubled and its sources renamed in part), both forms filled, against two plain
// QSqlQuery reads of the two years' MATTERS rows in the same run.
#include "organisations/core/currentyear.h"
#include "sections/core/calculation.h"
#include "sections/core/comparison.h"
#include "sections/core/sectiontables.h"
#include "store/firebirdenv.h"
#include "store/sql.h"
#include "yeardata.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <cstdio>

using namespace kal;

// Builds an earlier year as a changed copy of the generated one and fills both forms untimed. It
// then times two plain reads, the comparison and the explanation of one figure, and fails unless
// that explanation matches the form.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ensureFirebirdLock();
    const int records = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    YearData year(records);
    TDM &dm = *year.dm;
    const QSqlDatabase db = dm.ConnectionData();
    const qint64 later = year.state.idYear;
    qint64 earlier = -1;
    {
        // The year before: the same sites, sources and substances, a tenth of the figures halved,
        // every twentieth source under another name.
        TxGuard tx(db);
        // The earlier year is stored as 2024 and its key comes back through RETURNING; the
        // inventories below read the later year as 2025 and this one as 2024.
        QSqlQuery y = execSql(db, "insert into YEARS (ID_ORG, \"YEAR\") values (?, 2024) returning \"_ID_YEAR\"", {year.state.idOrg});
        y.next();
        earlier = y.value(0).toLongLong();
        // Site keys are shifted by 100000 so the copies cannot collide with the generated sites;
        // the sources below rely on that same shift to point at these copies.
        execSql(db, "insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) select \"_ID_OBJECTNV\" + 100000, ?, NAME "
                    "from OBJECTSNV where ID_YEAR = ?",
                {earlier, later});
        // Source keys are shifted by 1000000, and every source whose key divides by 20 gets a
        // suffix on its name. For example, source 40 becomes 1000040 under another name, while
        // source 41 keeps its name.
        execSql(db, "insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") "
                    "select p.\"_ID_POLLUTER\" + 1000000, p.ID_OBJECTNV + 100000, "
                    "case when mod(p.\"_ID_POLLUTER\", 20) = 0 then p.NAME || ' (старый)' else p.NAME end, p.\"TYPE\", p.\"GROUP\" "
                    "from POLLUTERS p join OBJECTSNV o on o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV where o.ID_YEAR = ?",
                {later});
        // ID_POLLUTER + 1000000 must match the source shift above. Each matter whose key divides
        // by 10 gets its total replaced by half plus 0.5, so a total of 10 becomes 5.5 in the
        // earlier year.
        execSql(db, "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, "
                    "OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV, GAS_ALL, GAS_TO_CLEAN_CATCH, GAS_TO_CLEAN_UTIL, IS_HYDROCARBON, "
                    "IS_HARD, IS_LOS) select ?, ID_POLLUTER + 1000000, CODE, NAME, SET_NORM_PDV, SET_NORM_VSV, "
                    "case when mod(\"_ID_MATTER\", 10) = 0 then OUT_FACT_ALL / 2 + 0.5 else OUT_FACT_ALL end, OUT_FACT_PDV, "
                    "OUT_FACT_VSV, OUT_FACT_SLV, GAS_ALL, GAS_TO_CLEAN_CATCH, GAS_TO_CLEAN_UTIL, IS_HYDROCARBON, IS_HARD, IS_LOS "
                    "from MATTERS where ID_YEAR = ?",
                {earlier, later});
        tx.commit();
    }
    // The state's current year is switched before openSectionTables, so each year's tables are
    // opened and filled in turn. The third argument of calcSections is 0 for the later year and 1
    // for the earlier.
    for (qint64 y : {earlier, later}) {
        year.state.idYear = y;
        openSectionTables(dm);
        calcSections(dm, y, y == later ? 0 : 1, AllSections);
    }

    // Keeps the fastest of `runs` timings; the 1e18 start means the first run always replaces it.
    auto best = [](int runs, const std::function<void()> &f) {
        double ms = 1e18;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            f();
            ms = std::min(ms, t.nsecsElapsed() / 1e6);
        }
        return ms;
    };
    // Column 7 of every row is summed into sink, and sink is used in the final message, so the
    // rows are really fetched.
    double sink = 0;
    const double raw = best(3, [&] {
        // Both years are read in one timed run, so raw stands for two reads, as the comparison
        // covers two years.
        for (qint64 y : {later, earlier}) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare("select * from MATTERS where ID_YEAR = ?");
            q.addBindValue(y);
            q.exec();
            while (q.next())
                sink += q.value(7).toDouble();
        }
    });
    FormComparison cmp;
    // cmp is reassigned on each run, and the last result is the one searched below.
    const double compare = best(3, [&] { cmp = compareYears(db, later, earlier, DefaultChangeThreshold); });
    // Finds the cell of table 1, row 101, column 7; if several match, the last one wins. It stays
    // -1 when none matches, which is fatal.
    int total = -1;
    for (int i = 0; i < cmp.cells.size(); ++i)
        if (cmp.cells[i].table == 1 && cmp.cells[i].row == 101 && cmp.cells[i].column == 7)
            total = i;
    if (total < 0)
        qFatal("row 101 has no figure");
    Explanation e;
    const double explain = best(3, [&] {
        // The timed explanation includes reading both forms and both inventories, not only
        // explainChange. Each inventory uses its own year's rule from the comparison.
        const YearForm mine = readYearForm(db, later), theirs = readYearForm(db, earlier);
        const YearInventory a = readYearInventory(db, dm.ConnectionService(), later, 2025, *cmp.rule);
        const YearInventory b = readYearInventory(db, dm.ConnectionService(), earlier, 2024, *cmp.otherRule);
        e = explainChange(cmp.cells[total], mine, theirs, a, b);
    });
    // With BENCH_PARTS set, the inventory reads are timed alone, together with the share spent on
    // their records; the results are thrown away.
    if (qEnvironmentVariableIsSet("BENCH_PARTS")) {
        // The parts of the explanation, on standard error.
        const double read = best(3, [&] {
            const YearInventory a = readYearInventory(db, dm.ConnectionService(), later, 2025, *cmp.rule);
            const YearInventory b = readYearInventory(db, dm.ConnectionService(), earlier, 2024, *cmp.otherRule);
        });
        const double records = best(3, [&] {
            const CalcInput a = readCalcInput(db, dm.ConnectionService(), later, *cmp.rule, -1, false);
            const CalcInput b = readCalcInput(db, dm.ConnectionService(), earlier, *cmp.otherRule, -1, false);
        });
        std::fprintf(stderr, "parts: reading both inventories %.0f ms, of it their records %.0f ms\n", read, records);
    }
    // Checked after timing, so a wrong explanation still costs a full run before the program
    // stops.
    if (!e.explained || e.mineDiffers() || e.theirsDiffers() || e.sites.isEmpty())
        qFatal("the explanation does not add up to the form");
    std::fprintf(stderr, "records %d a year: two raw reads %.0f ms, comparison %.1f ms (%lld figures), explanation of row 101 "
                         "%.0f ms (%lld sites)%s\n",
                 records, raw, compare, qlonglong(cmp.cells.size()), explain, qlonglong(e.sites.size()), sink < 0 ? " " : "");
    // Both ratios are against the two raw reads; below 1 means faster than them.
    std::printf("bench-compare: compare_vs_raw=%.2f explain_vs_raw=%.2f\n", compare / raw, explain / raw);
    return 0;
}
