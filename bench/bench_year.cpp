// One reporting year of a large plant: 100 sites, 2,000 sources, 100,000 substance records.
// Measures the substance working copy against plain Qt reading in the same run and prints
//   bench-year: load_vs_raw=… load_vs_qsqltablemodel=… post_vs_update=… bytes_per_record=…
// Usage: bench_year [records]   (run from the build tree; uses a temporary copy of the databases)
#include "store/fbreader.h"
#include "store/firebirdenv.h"
#include "store/sql.h"
#include "store/tablemodel.h"
#include "store/tdm.h"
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

static double bestOf(int runs, const std::function<void()> &f)
{
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

static size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ensureFirebirdLock();
    const int records = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    const int sites = 100, sources = 2000;

    QTemporaryDir dir;
    for (const QString &name : {DataFileName, ServiceFileName}) {
        QFile::copy(QStringLiteral(KALVORA_PROGRAM_DIR "/") + name, dir.filePath(name));
        QFile::setPermissions(dir.filePath(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    WorkingState state;
    TDM dm(&state);
    const ConnectResult cr = dm.connectToBase(dir.path(), QStringLiteral("bench"));
    if (!cr.ok) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(cr.error));
        return 1;
    }
    QSqlDatabase db = dm.ConnectionData();

    // ---- generate the year
    QElapsedTimer gen;
    gen.start();
    {
        TxGuard tx(db);
        QSqlQuery q = execSql(db, "insert into ORGANIZATIONS (NAME) values ('Комбинат') returning \"_ID_ORG\"");
        q.next();
        state.idOrg = q.value(0).toInt();
        QSqlQuery y = execSql(db, "insert into YEARS (ID_ORG, \"YEAR\") values (?, 2025) returning \"_ID_YEAR\"", {state.idOrg});
        y.next();
        state.idYear = y.value(0).toInt();
        QSqlQuery site(db), src(db), mat(db);
        site.prepare("insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) values (?, ?, ?)");
        src.prepare("insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") values (?, ?, ?, 0, 0)");
        mat.prepare("insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, "
                    "OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV, GAS_ALL, GAS_TO_CLEAN_CATCH, GAS_TO_CLEAN_UTIL, "
                    "IS_HYDROCARBON, IS_HARD, IS_LOS) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        QVector<QPair<int, QString>> materials;
        QSqlQuery m = execSql(dm.ConnectionService(), "select CODE, NAME from MATERIALS");
        while (m.next())
            materials.append({m.value(0).toInt(), m.value(1).toString()});
        for (int s = 1; s <= sites; ++s) {
            site.addBindValue(s);
            site.addBindValue(state.idYear);
            site.addBindValue(QStringLiteral("Промплощадка № %1").arg(s));
            site.exec();
        }
        for (int p = 1; p <= sources; ++p) {
            src.addBindValue(p);
            src.addBindValue((p - 1) % sites + 1);
            src.addBindValue(QStringLiteral("ИЗА № %1").arg(p));
            src.exec();
        }
        for (int i = 0; i < records; ++i) {
            const auto &mt = materials[i % materials.size()];
            const double pdv = (i % 97) * 0.125;
            const QVariantList v = {state.idYear, i % sources + 1, mt.first, mt.second, pdv + 1, 0.5, pdv + 0.25, pdv,
                                    0.25, 0.0, 2.0, 1.0, 0.5, "F", (i % 3 == 0) ? "T" : "F", "F"};
            for (int k = 0; k < v.size(); ++k)
                mat.bindValue(k, v[k]);
            if (!mat.exec()) {
                std::fprintf(stderr, "insert: %s\n", qPrintable(errorText(mat)));
                return 1;
            }
        }
        tx.commit();
    }
    std::fprintf(stderr, "generated %d records in %.1f s\n", records, gen.elapsed() / 1000.0);

    const QString byYear = QStringLiteral("select * from MATTERS where ID_YEAR = ?");
    const QList<ColumnDef> columns = [] {
        QList<ColumnDef> c;
        for (const char *f : {"CODE", "NAME", "SET_NORM_PDV", "SET_NORM_VSV", "OUT_FACT_ALL", "OUT_FACT_PDV",
                              "OUT_FACT_VSV", "OUT_FACT_SLV", "GAS_ALL", "GAS_TO_CLEAN_CATCH", "GAS_TO_CLEAN_UTIL"})
            c.append(ColumnDef{.field = QString::fromLatin1(f), .title = QString::fromLatin1(f), .format = "0.000"});
        return c;
    }();

    // ---- (a) raw QSqlQuery reading every value
    long long sink = 0;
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
    dm.MemTableEhObjectsNV->setSelect("select * from OBJECTSNV where ID_YEAR = ?", {state.idYear});
    dm.DataSetAllPolluters->setSelect("select * from POLLUTERS where ID_OBJECTNV in (select \"_ID_OBJECTNV\" from "
                                      "OBJECTSNV where ID_YEAR = ?)",
                                      {state.idYear});
    dm.MemTableEhMatters->setSelect(byYear, {state.idYear});
    if (qEnvironmentVariableIsSet("BENCH_PARTS")) {
        dm.MemTableEhObjectsNV->open();
        dm.DataSetAllPolluters->open();
        if (qEnvironmentVariableIsSet("BENCH_OPEN_ONLY")) {
            for (int i = 0; i < 8; ++i) { dm.MemTableEhMatters->close(); dm.MemTableEhMatters->open(); }
            return 0;
        }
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
    auto *grouped = new GroupedModel(dm.MemTableEhMatters, "ID_OBJECTNV", "POLLUTER", columns);
    grouped->setRowKeyField("ID_POLLUTER");
    auto *footer = new FooterModel(dm.MemTableEhMatters, columns);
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
        while (model.canFetchMore())
            model.fetchMore();
        sink += model.rowCount();
    });

    // ---- (c) posting one edited row vs a bare parameterised UPDATE by key
    const int posts = 300;
    WorkingCopy *m = dm.MemTableEhMatters;
    const double post = bestOf(3, [&] {
        for (int i = 0; i < posts; ++i) {
            m->setCurrentRow((i * 331) % m->rowCount());
            m->edit();
            m->setFieldValue("OUT_FACT_PDV", m->fieldValue("OUT_FACT_PDV").toDouble() + 1);
            m->post();
        }
    }) / posts;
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
    std::printf("bench-year: load_vs_raw=%.2f load_vs_qsqltablemodel=%.2f post_vs_update=%.2f bytes_per_record=%.0f\n",
                load / raw, load / tableModel, post / update, perRecord);
    delete grouped;
    delete footer;
    return 0;
}
