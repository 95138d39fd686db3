// One reporting year of a large plant: 100 sites, 2,000 sources, 100,000 substance records.
// Measures the substance working copy against plain Qt reading in the same run and prints
//   bench-year: load_vs_raw=… load_vs_qsqltablemodel=… post_vs_update=… bytes_per_record=…
// Usage: bench_year [records]   (run from the build tree; uses a temporary copy of the databases)
#include "store/fbreader.h"
#include "store/firebirdenv.h"
#include "store/sql.h"
#include "grid/tablemodel.h"
#include "store/tdm.h"
#include "yeardata.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>

using namespace kal;

// Returns the bytes the glibc allocator has handed out and not yet freed (uordblks), read after
// malloc_trim(0) gives free memory back to the system. The difference between two readings is what
// was allocated between them and is still held.
static size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ensureFirebirdLock();
    // A missing argument gives 100,000 records. A non-numeric one gives 0, which the max(1, …) in
    // the per-record figure keeps from dividing by zero.
    const int records = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    const int sites = 100, sources = 2000;

    // Builds a temporary copy of the databases, generates the year in it and sets the year's
    // selects on the TDM. After this, the working copies can be opened.
    YearData year(records, sites, sources);
    TDM &dm = *year.dm;
    WorkingState &state = year.state;
    QSqlDatabase db = dm.ConnectionData();
    std::fprintf(stderr, "generated %d records in %.1f s\n", records, year.generationSeconds);

    const QString byYear = QStringLiteral("select * from MATTERS where ID_YEAR = ?");
    // Eleven MATTERS fields, each titled by its own name and formatted "0.000". The same list
    // feeds the grouped model and the footer, so every timed run groups and totals the same
    // columns.
    const QList<ColumnDef> columns = [] {
        QList<ColumnDef> c;
        for (const char *f : {"CODE", "NAME", "SET_NORM_PDV", "SET_NORM_VSV", "OUT_FACT_ALL", "OUT_FACT_PDV",
                              "OUT_FACT_VSV", "OUT_FACT_SLV", "GAS_ALL", "GAS_TO_CLEAN_CATCH", "GAS_TO_CLEAN_UTIL"})
            c.append(ColumnDef{.field = QString::fromLatin1(f), .title = QString::fromLatin1(f), .format = "0.000"});
        return c;
    }();

    // ---- (a) raw QSqlQuery reading every value
    long long sink = 0;
    // The baseline for reading. A forward-only prepared query touches every value of every row,
    // and sink counts the non-null ones so the reads cannot be dropped.
    const double raw = bestOf(3, [&] {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(byYear);
        q.addBindValue(state.idYear);
        q.exec();
        const int n = q.record().count();
        while (q.next())
            for (int i = 0; i < n; ++i)
                sink += q.value(i).isNull() ? 0 : 1;
    });

    // the working copy with its lookups and the grouped model, as the substance page opens it
    if (qEnvironmentVariableIsSet("BENCH_PARTS")) {
        // The lookups are opened once here, and only MATTERS is reopened inside the timing. The
        // "alone" figures therefore leave out the lookups, and the fetch and grouping figures are
        // split from it.
        dm.MemTableEhObjectsNV->open();
        dm.DataSetAllPolluters->open();
        const double bare = bestOf(3, [&] { dm.MemTableEhMatters->close(); dm.MemTableEhMatters->open(); });
        std::fprintf(stderr, "matters open alone %.1f ms\n", bare);
        const double fetch = bestOf(3, [&] {
            FbReader r;
            r.run(true, db, byYear, {state.idYear}, [](const QVector<FbColumn> &) {}, [&](const FbValue *) { ++sink; });
        });
        std::fprintf(stderr, "client-library fetch alone %.1f ms\n", fetch);
        GroupedModel g(dm.MemTableEhMatters, "ID_OBJECTNV", "POLLUTER", columns);
        g.setRowKeyField("ID_POLLUTER");
        const double grp = bestOf(3, [&] { g.refresh(); });
        std::fprintf(stderr, "grouping alone %.1f ms\n", grp);
        dm.MemTableEhMatters->close();
    }
    // The models are created before the timed loop, so they stay attached to MatterS across every
    // reopen. The figure printed as "working copy + grouping" is taken with them in place.
    auto *grouped = new GroupedModel(dm.MemTableEhMatters, "ID_OBJECTNV", "POLLUTER", columns);
    grouped->setRowKeyField("ID_POLLUTER");
    auto *footer = new FooterModel(dm.MemTableEhMatters, columns);
    // Each run closes in the reverse of the opening order, then opens the sites and sources before
    // the substances. Reading footer column 4 (OUT_FACT_ALL) adds one footer lookup to the timing.
    const double load = bestOf(3, [&] {
        dm.MemTableEhMatters->close();
        dm.DataSetAllPolluters->close();
        dm.MemTableEhObjectsNV->close();
        dm.MemTableEhObjectsNV->open();
        dm.DataSetAllPolluters->open();
        dm.MemTableEhMatters->open();
        sink += footer->data(footer->index(0, 4)).toString().size();
    });

    // ---- (b) QSqlTableModel fetching every row
    const double tableModel = bestOf(3, [&] {
        QSqlTableModel model(nullptr, db);
        model.setTable("MATTERS");
        model.setFilter(QStringLiteral("ID_YEAR = %1").arg(state.idYear));
        model.select();
        // QSqlTableModel fetches in batches, so rows are pulled until none remain. That makes it
        // read the whole year, as the working copy does.
        while (model.canFetchMore())
            model.fetchMore();
        sink += model.rowCount();
    });

    // ---- (c) posting one edited row vs a bare parameterised UPDATE by key
    const int posts = 300;
    WorkingCopy *m = dm.MemTableEhMatters;
    // The result is the time per post. Rows are spread by stride: with 100,000 rows, i = 1, 2, 3
    // edit rows 331, 662 and 993.
    const double post = bestOf(3, [&] {
        for (int i = 0; i < posts; ++i) {
            m->setCurrentRow((i * 331) % m->rowCount());
            m->edit();
            m->setFieldValue("OUT_FACT_PDV", m->fieldValue("OUT_FACT_PDV").toDouble() + 1);
            m->post();
        }
    }) / posts;
    // Prepared once, outside the timing. It updates the same rows by key as the post loop, with i
    // as the new value.
    QSqlQuery upd(db);
    upd.prepare("update MATTERS set OUT_FACT_PDV = ? where \"_ID_MATTER\" = ?");
    const double update = bestOf(3, [&] {
        for (int i = 0; i < posts; ++i) {
            const int row = (i * 331) % m->rowCount();
            upd.bindValue(0, double(i));
            upd.bindValue(1, m->value(row, "_ID_MATTER"));
            upd.exec();
        }
    }) / posts;

    // ---- (d) memory of the open year per record
    delete grouped;
    delete footer;
    m->close();
    dm.DataSetAllPolluters->close();
    dm.MemTableEhObjectsNV->close();
    const size_t before = heapInUse();
    // The models are recreated before the opens, so the second reading includes them. For example,
    // 50,000,000 bytes over 100,000 rows reports 500 bytes per record.
    grouped = new GroupedModel(m, "ID_OBJECTNV", "POLLUTER", columns);
    grouped->setRowKeyField("ID_POLLUTER");
    footer = new FooterModel(m, columns);
    dm.MemTableEhObjectsNV->open();
    dm.DataSetAllPolluters->open();
    m->open();
    const size_t after = heapInUse();
    const double perRecord = double(after - before) / std::max(1, m->rowCount());

    std::fprintf(stderr, "raw %.1f ms, working copy + grouping %.1f ms, QSqlTableModel %.1f ms, post %.3f ms, "
                         "update %.3f ms (%lld)\n",
                 raw, load, tableModel, post, update, sink % 10);
    // Every figure is a ratio. A value above 1 means the working copy took longer than the plain
    // Qt way it is compared with.
    std::printf("bench-year: load_vs_raw=%.2f load_vs_qsqltablemodel=%.2f post_vs_update=%.2f bytes_per_record=%.0f\n",
                load / raw, load / tableModel, post / update, perRecord);
    delete grouped;
    delete footer;
    return 0;
}
