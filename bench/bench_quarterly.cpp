// Quarterly data on a large plant: the roll-up of 4 quarters × 25,000 records against a plain
// read of those MATTERS_Q rows, and importing a 100,000-line CSV against inserting the same
// rows with one prepared statement in one transaction.
#include "quarterly/core/importer.h"
#include "quarterly/core/quarterly.h"
#include "store/firebirdenv.h"
#include "store/sql.h"
#include "yeardata.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <cstdio>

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
    const ImportResult r = importInventory(db, dm.ConnectionService(), idYear, 1, table, true);
    const double import = t.nsecsElapsed() / 1e6;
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
    std::fprintf(stderr, "records %d: import %.0f ms, insert %.0f ms, raw read %.0f ms, roll-up %.0f ms\n", records,
                 import, insert, raw, rollup);
    std::printf("bench-quarterly: rollup_vs_raw=%.2f import_vs_insert=%.2f\n", rollup / raw, import / insert);
    return 0;
}
