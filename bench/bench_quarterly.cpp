// Quarterly data on a large plant: the roll-up of 4 quarters × 25,000 records against a plain
// read of those MATTERS_Q rows, importing a 100,000-line CSV against inserting the same
// rows with one prepared statement in one transaction, and reading and importing the same
// lines from an Excel workbook (shared strings, as Excel writes them) against the CSV file.
#include "quarterly/core/importer.h"
#include "quarterly/core/quarterly.h"
#include "store/firebirdenv.h"
#include "store/sql.h"
#include "store/tablefile.h"
#include "yeardata.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <xlsxwriter.h>

using namespace kal;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ensureFirebirdLock();
    const int records = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    YearData year(0);
    TDM &dm = *year.dm;
    const QSqlDatabase db = dm.ConnectionData();
    const qint64 idYear = year.state.idYear;
    // The generated year sets its keys itself: the generators start past them.
    execSql(db, "set generator GEN_OBJECTSNV_ID to 1000000");
    execSql(db, "set generator GEN_POLLUTERS_ID to 1000000");
    QList<int> codes;
    QSqlQuery c = execSql(dm.ConnectionService(), "select first 400 CODE from MATERIALS order by CODE");
    while (c.next())
        codes << c.value(0).toInt();

    // The same lines as a CSV file: 4 quarters, 50 sites, 10 sources each.
    const QString path = year.dir.filePath(QStringLiteral("quarters.csv"));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("Квартал;Промплощадка;Источник;Код ЗВ;ПДВ;Выброс всего;в т.ч. ПДВ\n");
        for (int i = 0; i < records; ++i) {
            const int quarter = 1 + i % 4, site = (i / 4) % 50, source = (i / 200) % 10;
            const QString fact = QString::number(0.001 * (i % 997), 'f', 3);
            f.write(QStringLiteral("%1;Площадка %2;Источник %3;%4;1,5;%5;%6\n")
                        .arg(quarter)
                        .arg(site)
                        .arg(source)
                        .arg(codes[(i / 2000) % codes.size()])
                        .arg(fact, fact)
                        .toUtf8());
        }
    }
    QElapsedTimer t;
    t.start();
    const ImportTable table = readCsvTable(path);
    const double reading = t.nsecsElapsed() / 1e6;
    const ImportPlan plan = planImport(dm.ConnectionService(), table, true, 1);
    const double planning = t.nsecsElapsed() / 1e6 - reading;
    const ImportResult r = applyImport(db, idYear, plan, ImportMode::Add);
    const double import = t.nsecsElapsed() / 1e6;
    std::fprintf(stderr, "import: reading %.0f ms, checking %.0f ms, writing %.0f ms\n", reading, planning,
                 import - reading - planning);
    if (!r.problems.isEmpty())
        qFatal("import: %s", qPrintable(r.problems.first().text()));

    // Baseline: the same rows inserted with one prepared statement in one transaction.
    t.restart();
    {
        TxGuard tx(db);
        QSqlQuery ins(db);
        ins.prepare("insert into MATTERS_Q (ID_YEAR, QUARTER, ID_POLLUTER, CODE, NAME, SET_NORM_PDV, OUT_FACT_ALL, "
                    "OUT_FACT_PDV) values (?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < records; ++i) {
            ins.bindValue(0, idYear + 1000000); // another year: the roll-up below does not see them
            ins.bindValue(1, 1 + i % 4);
            ins.bindValue(2, 1);
            ins.bindValue(3, codes[(i / 2000) % codes.size()]);
            ins.bindValue(4, QStringLiteral("Вещество"));
            ins.bindValue(5, 1.5);
            ins.bindValue(6, 0.001 * (i % 997));
            ins.bindValue(7, 1.0);
            ins.exec();
        }
        tx.commit();
    }
    const double insert = t.nsecsElapsed() / 1e6;

    // The floor of any client: the same rows inserted by the engine's own loop, in one
    // transaction, with no parameters passed and nothing read or checked.
    t.restart();
    {
        TxGuard tx(db);
        execSql(db, QStringLiteral("execute block as declare i integer = 0; begin while (i < %1) do begin "
                                   "insert into MATTERS_Q (ID_YEAR, QUARTER, ID_POLLUTER, CODE, NAME, SET_NORM_PDV, "
                                   "OUT_FACT_ALL, OUT_FACT_PDV) values (%2, 1 + mod(:i, 4), 1, %3, 'Вещество', 1.5, "
                                   "0.001 * mod(:i, 997), 1); i = i + 1; end end")
                        .arg(records)
                        .arg(idYear + 2000000)
                        .arg(codes.first()));
        tx.commit();
    }
    const double engine = t.nsecsElapsed() / 1e6;
    std::fprintf(stderr, "insert: %.0f ms by prepared statements, %.0f ms by the engine's own loop (%.2f of it)\n",
                 insert, engine, engine / insert);

    t.restart();
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare("select * from MATTERS_Q where ID_YEAR = ?");
        q.addBindValue(idYear);
        q.exec();
        double sum = 0;
        while (q.next())
            sum += q.value(8).toDouble();
        if (sum < 0)
            std::printf(" ");
    }
    const double raw = t.nsecsElapsed() / 1e6;
    t.restart();
    rollUpQuarters(db, idYear);
    const double rollup = t.nsecsElapsed() / 1e6;

    // The same lines as a workbook: figures as numbers, names as shared strings.
    const QString book = year.dir.filePath(QStringLiteral("quarters.xlsx"));
    {
        lxw_workbook *wb = workbook_new(book.toUtf8().constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
        const char *titles[] = {"Квартал", "Промплощадка", "Источник", "Код ЗВ", "ПДВ", "Выброс всего", "в т.ч. ПДВ"};
        for (int c = 0; c < 7; ++c)
            worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
        for (int i = 0; i < records; ++i) {
            const lxw_row_t row = lxw_row_t(i + 1);
            worksheet_write_number(ws, row, 0, 1 + i % 4, nullptr);
            worksheet_write_string(ws, row, 1, QStringLiteral("Площадка %1").arg((i / 4) % 50).toUtf8().constData(), nullptr);
            worksheet_write_string(ws, row, 2, QStringLiteral("Источник %1").arg((i / 200) % 10).toUtf8().constData(), nullptr);
            worksheet_write_number(ws, row, 3, codes[(i / 2000) % codes.size()], nullptr);
            worksheet_write_number(ws, row, 4, 1.5, nullptr);
            // The figures of the CSV file: the total is its only part.
            worksheet_write_number(ws, row, 5, 0.001 * (i % 997), nullptr);
            worksheet_write_number(ws, row, 6, 0.001 * (i % 997), nullptr);
        }
        if (workbook_close(wb) != LXW_NO_ERROR)
            qFatal("the workbook was not written");
    }
    // Reading and importing either file into a year of its own, each three times in turn; the
    // fastest of each counts. Time is the process's processor time (the embedded engine
    // works in it too), which other programs busy on the machine do not lengthen; what both
    // spend waiting on the disk alike is left out, so the figure is if anything stricter than
    // one of elapsed times on a quiet machine.
    auto processorMs = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    int nextYear = 2026;
    auto readAndImport = [&](const QString &file, double *elapsedMs) {
        QSqlQuery y = execSql(db, "insert into YEARS (ID_ORG, \"YEAR\") values (?, ?) returning \"_ID_YEAR\"",
                              {year.state.idOrg, nextYear++});
        y.next();
        QElapsedTimer timer;
        timer.start();
        const double start = processorMs();
        const ImportResult result = importInventory(db, dm.ConnectionService(), y.value(0).toLongLong(), 1,
                                                    *readImportTable(file), true);
        if (!result.problems.isEmpty() || result.records != records)
            qFatal("import of %s: %s", qPrintable(file),
                   qPrintable(result.problems.isEmpty() ? QStringLiteral("records missing") : result.problems.first().text()));
        *elapsedMs = std::min(*elapsedMs, timer.nsecsElapsed() / 1e6);
        return processorMs() - start;
    };
    double csvImport = 1e300, xlsxImport = 1e300, csvElapsed = 1e300, xlsxElapsed = 1e300;
    for (int round = 0; round < 3; ++round) {
        csvImport = std::min(csvImport, readAndImport(path, &csvElapsed));
        xlsxImport = std::min(xlsxImport, readAndImport(book, &xlsxElapsed));
    }
    std::fprintf(stderr, "records %d: import %.0f ms, insert %.0f ms, raw read %.0f ms, roll-up %.0f ms, "
                         "CSV read and import %.0f ms (%.0f ms elapsed), workbook read and import %.0f ms (%.0f ms "
                         "elapsed)\n",
                 records, import, insert, raw, rollup, csvImport, csvElapsed, xlsxImport, xlsxElapsed);
    std::printf("bench-quarterly: rollup_vs_raw=%.2f import_vs_insert=%.2f xlsx_vs_csv=%.2f\n", rollup / raw,
                import / insert, xlsxImport / csvImport);
    return 0;
}
