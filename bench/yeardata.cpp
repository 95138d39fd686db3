#include "yeardata.h"
#include "store/sql.h"
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>

using namespace kal;

YearData::YearData(int records, int sites, int sources)
{
    for (const QString &name : {DataFileName, ServiceFileName}) {
        QFile::copy(QStringLiteral(KALVORA_PROGRAM_DIR "/") + name, dir.filePath(name));
        QFile::setPermissions(dir.filePath(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    dm = std::make_unique<TDM>(&state);
    const ConnectResult cr = dm->connectToBase(dir.path(), QStringLiteral("bench"));
    if (!cr.ok)
        qFatal("connect: %s", qPrintable(cr.error));
    QSqlDatabase db = dm->ConnectionData();
    QElapsedTimer gen;
    gen.start();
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
    QVector<QStringList> materials;
    QSqlQuery m = execSql(dm->ConnectionService(), "select CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS from MATERIALS");
    while (m.next())
        materials.append({m.value(0).toString(), m.value(1).toString(), m.value(2).toString(), m.value(3).toString(),
                          m.value(4).toString()});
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
        const QStringList &mt = materials[i % materials.size()];
        const double pdv = (i % 97) * 0.125;
        const QVariantList v = {state.idYear, i % sources + 1, mt[0].toInt(), mt[1], pdv + 1, 0.5, pdv + 0.25, pdv,
                                0.25, 0.0, 2.0, 1.0, 0.5, mt[2], mt[3], mt[4]};
        for (int k = 0; k < v.size(); ++k)
            mat.bindValue(k, v[k]);
        if (!mat.exec())
            qFatal("insert: %s", qPrintable(errorText(mat)));
    }
    tx.commit();
    generationSeconds = gen.elapsed() / 1000.0;
    setSelects();
}

void YearData::setSelects()
{
    dm->MemTableEhObjectsNV->setSelect("select * from OBJECTSNV where ID_YEAR = ?", {state.idYear});
    dm->DataSetAllPolluters->setSelect("select * from POLLUTERS where ID_OBJECTNV in (select \"_ID_OBJECTNV\" from "
                                       "OBJECTSNV where ID_YEAR = ?)",
                                       {state.idYear});
    dm->MemTableEhMatters->setSelect("select * from MATTERS where ID_YEAR = ?", {state.idYear});
}
