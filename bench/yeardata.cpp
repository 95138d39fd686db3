/*
 * Generates one reporting year for benchmarks inside a temporary copy of the shipped data and
 * service databases. YearData's constructor copies both files, connects a TDM, calls generateYear
 * with the data and service connections, stores the new organisation and year in the WorkingState,
 * and only then sets the selects. Working copies should therefore be opened only after
 * construction. generateYear inserts the organisation, the year, the sites, the sources and the
 * substance rows. bestOf times any callable by its fastest run.
 */
#include "yeardata.h"
#include "store/sql.h"
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>

using namespace kal;

GeneratedYear generateYear(const QSqlDatabase &db, const QSqlDatabase &service, int records, int sites, int sources,
                           const QString &organisation)
{
    GeneratedYear g;
    // All the inserts share this one transaction. It is committed only after the last substance
    // row.
    TxGuard tx(db);
    g.idOrg = scalar(db, "insert into ORGANIZATIONS (NAME) values (?) returning \"_ID_ORG\"", {organisation}).toLongLong();
    g.idYear = scalar(db, "insert into YEARS (ID_ORG, \"YEAR\") values (?, 2025) returning \"_ID_YEAR\"", {g.idOrg}).toLongLong();
    // Blocks of keys: the first site is firstSite + 1, the first source firstSource + 1.
    const qint64 firstSite =
        scalar(db, QStringLiteral("select GEN_ID(GEN_OBJECTSNV_ID, %1) from RDB$DATABASE").arg(sites)).toLongLong() - sites;
    // GEN_ID with an increment reserves a whole block and returns its last value. If the generator
    // stands at 3,000, it returns 5,000 for 2,000 sources, so firstSource is 3,000 and the sources
    // get keys 3,001 to 5,000.
    const qint64 firstSource =
        scalar(db, QStringLiteral("select GEN_ID(GEN_POLLUTERS_ID, %1) from RDB$DATABASE").arg(sources)).toLongLong() - sources;
    QSqlQuery site(db), src(db), mat(db);
    site.prepare("insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) values (?, ?, ?)");
    src.prepare("insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") values (?, ?, ?, 0, 0)");
    mat.prepare("insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, "
                "OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV, GAS_ALL, GAS_TO_CLEAN_CATCH, GAS_TO_CLEAN_UTIL, "
                "IS_HYDROCARBON, IS_HARD, IS_LOS) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    QVector<QStringList> materials;
    // The substance names, codes and flags are read as text from the service database's MATERIALS
    // reference, then used in turn.
    QSqlQuery m = execSql(service, "select CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS from MATERIALS");
    while (m.next())
        materials.append({m.value(0).toString(), m.value(1).toString(), m.value(2).toString(), m.value(3).toString(),
                          m.value(4).toString()});
    for (int s = 1; s <= sites; ++s) {
        site.addBindValue(firstSite + s);
        site.addBindValue(g.idYear);
        site.addBindValue(QStringLiteral("Промплощадка № %1").arg(s));
        if (!site.exec())
            qFatal("insert: %s", qPrintable(errorText(site)));
    }
    for (int p = 1; p <= sources; ++p) {
        src.addBindValue(firstSource + p);
        // Sources are dealt round the sites. With 100 sites, source 1 goes to site 1, source 100
        // to site 100 and source 101 to site 1 again, so 2,000 sources give 20 per site.
        src.addBindValue(firstSite + (p - 1) % sites + 1);
        src.addBindValue(QStringLiteral("ИЗА № %1").arg(p));
        if (!src.exec())
            qFatal("insert: %s", qPrintable(errorText(src)));
    }
    for (int i = 0; i < records; ++i) {
        const QStringList &mt = materials[i % materials.size()];
        // pdv runs from 0 to 12 in steps of 0.125. For i = 5 it is 0.625, making the total 1.625 =
        // 0.625 + 1.0 + 0.0.
        const double pdv = (i % 97) * 0.125;
        // Figures that keep the inventory's rules: the total is its parts, and of the 2 t that
        // enter cleaning 1 t is caught, so that no more than the total leaves uncleaned.
        const QVariantList v = {g.idYear, firstSource + i % sources + 1, mt[0].toInt(), mt[1], pdv + 1, 1.0, pdv + 1.0, pdv,
                                1.0, 0.0, 2.0, 1.0, 0.5, mt[2], mt[3], mt[4]};
        // Binding by position 0 to 15 replaces the previous record's values on each pass. It
        // matches the sixteen placeholders.
        for (int k = 0; k < v.size(); ++k)
            mat.bindValue(k, v[k]);
        if (!mat.exec())
            qFatal("insert: %s", qPrintable(errorText(mat)));
    }
    tx.commit();
    return g;
}

void setYearSelects(TDM &dm, qint64 idYear)
{
    dm.MemTableEhObjectsNV->setSelect("select * from OBJECTSNV where ID_YEAR = ?", {idYear});
    // The sources have no year column, so they are selected through the sites of the year.
    dm.DataSetAllPolluters->setSelect("select * from POLLUTERS where ID_OBJECTNV in (select \"_ID_OBJECTNV\" from "
                                      "OBJECTSNV where ID_YEAR = ?)",
                                      {idYear});
    dm.MemTableEhMatters->setSelect("select * from MATTERS where ID_YEAR = ?", {idYear});
}

YearData::YearData(int records, int sites, int sources)
{
    for (const QString &name : {DataFileName, ServiceFileName}) {
        // The copied files are given owner read and write permission, so they can be written even
        // when the shipped files are read-only.
        QFile::copy(QStringLiteral(KALVORA_PROGRAM_DIR "/") + name, dir.filePath(name));
        QFile::setPermissions(dir.filePath(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // The TDM keeps a pointer to state. state is declared before dm, so it is destroyed after dm.
    dm = std::make_unique<TDM>(&state);
    const ConnectResult cr = dm->connectToBase(dir.path(), QStringLiteral("bench"));
    if (!cr.ok)
        qFatal("connect: %s", qPrintable(cr.error));
    QElapsedTimer gen;
    gen.start();
    const GeneratedYear g = generateYear(dm->ConnectionData(), dm->ConnectionService(), records, sites, sources);
    // The year is stored before setSelects, which binds state.idYear into every select.
    state.idOrg = g.idOrg;
    state.idYear = g.idYear;
    generationSeconds = gen.elapsed() / 1000.0;
    setSelects();
}

void YearData::setSelects() { setYearSelects(*dm, state.idYear); }

double bestOf(int runs, const std::function<void()> &f)
{
    // The starting value is what returns when runs is 0. Nanoseconds are divided by 1e6 to give
    // milliseconds.
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}
