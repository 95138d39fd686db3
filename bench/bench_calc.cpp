// The fill of the form on a large year: all five sections computed, written in one
// transaction and their working copies reloaded, against a plain QSqlQuery read of the
// year's MATTERS rows in the same run.
#include "organisations/core/currentyear.h"
#include "sections/core/calculation.h"
#include "store/firebirdenv.h"
#include "store/sql.h"
#include "yeardata.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <cstdio>

using namespace kal;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ensureFirebirdLock();
    const int records = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    YearData year(records);
    TDM &dm = *year.dm;
    openYearData(dm, year.state.idYear, 1);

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
    const double raw = best(3, [&] {
        QSqlQuery q(dm.ConnectionData());
        q.setForwardOnly(true);
        q.prepare("select * from MATTERS where ID_YEAR = ?");
        q.addBindValue(year.state.idYear);
        q.exec();
        double sum = 0;
        while (q.next())
            sum += q.value(7).toDouble();
        if (sum < 0)
            std::printf(" ");
    });
    const double fill = best(3, [&] { calcSections(dm, year.state.idYear, 0, AllSections); });
    std::fprintf(stderr, "records %d: raw read %.0f ms, fill %.0f ms\n", records, raw, fill);
    std::printf("bench-calc: fill_vs_raw=%.2f fill_ms=%.0f\n", fill / raw, fill);
    return 0;
}
