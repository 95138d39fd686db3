#include "inventory.h"
#include "store/sql.h"
#include "store/tdm.h"

namespace kal {

qint64 addSite(const QSqlDatabase &db, qint64 idYear, const QString &name)
{
    requireFits(db, QStringLiteral("OBJECTSNV"), QStringLiteral("NAME"), name);
    const qint64 key = TDM::newId(db, QStringLiteral("GEN_OBJECTSNV_ID"));
    execSql(db, QStringLiteral("insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) values (?, ?, ?)"),
            {key, idYear, name});
    return key;
}

qint64 addSource(const QSqlDatabase &db, qint64 idSite, const QString &name)
{
    requireFits(db, QStringLiteral("POLLUTERS"), QStringLiteral("NAME"), name);
    const qint64 key = TDM::newId(db, QStringLiteral("GEN_POLLUTERS_ID"));
    execSql(db,
            QStringLiteral("insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") "
                           "values (?, ?, ?, 0, 0)"),
            {key, idSite, name});
    return key;
}

void updateSite(const QSqlDatabase &db, qint64 idSite, const QString &name, const QString &address)
{
    requireFits(db, QStringLiteral("OBJECTSNV"), QStringLiteral("NAME"), name);
    requireFits(db, QStringLiteral("OBJECTSNV"), QStringLiteral("ADDRESS"), address);
    execSql(db, QStringLiteral("update OBJECTSNV set NAME = ?, ADDRESS = ? where \"_ID_OBJECTNV\" = ?"),
            {name, address, idSite});
}

void updateSource(const QSqlDatabase &db, qint64 idSource, const QString &name, int type, int group)
{
    requireFits(db, QStringLiteral("POLLUTERS"), QStringLiteral("NAME"), name);
    execSql(db, QStringLiteral("update POLLUTERS set NAME = ?, \"TYPE\" = ?, \"GROUP\" = ? where \"_ID_POLLUTER\" = ?"),
            {name, type, group, idSource});
}

void deleteSite(const QSqlDatabase &db, qint64 idYear, qint64 idSite)
{
    TxGuard tx(db);
    execSql(db,
            QStringLiteral("delete from MATTERS where ID_YEAR = ? and ID_POLLUTER in "
                           "(select \"_ID_POLLUTER\" from POLLUTERS where ID_OBJECTNV = ?)"),
            {idYear, idSite});
    execSql(db, QStringLiteral("delete from POLLUTERS where ID_OBJECTNV = ?"), {idSite});
    execSql(db, QStringLiteral("delete from OBJECTSNV where \"_ID_OBJECTNV\" = ?"), {idSite});
    tx.commit();
}

void deleteSource(const QSqlDatabase &db, qint64 idYear, qint64 idSource)
{
    TxGuard tx(db);
    execSql(db, QStringLiteral("delete from MATTERS where ID_YEAR = ? and ID_POLLUTER = ?"), {idYear, idSource});
    execSql(db, QStringLiteral("delete from POLLUTERS where \"_ID_POLLUTER\" = ?"), {idSource});
    tx.commit();
}

void clearMatters(const QSqlDatabase &db, qint64 idYear)
{
    execSql(db, QStringLiteral("delete from MATTERS where ID_YEAR = ?"), {idYear});
}

void normToFact(const QSqlDatabase &db, qint64 idYear)
{
    TxGuard tx(db);
    execSql(db, QStringLiteral("update MATTERS set OUT_FACT_PDV = SET_NORM_PDV, OUT_FACT_VSV = SET_NORM_VSV where ID_YEAR = ?"),
            {idYear});
    execSql(db,
            QStringLiteral("update MATTERS set OUT_FACT_ALL = coalesce(OUT_FACT_PDV, 0) + coalesce(OUT_FACT_VSV, 0) + "
                           "coalesce(OUT_FACT_SLV, 0) where ID_YEAR = ?"),
            {idYear});
    tx.commit();
}

bool hasMatter(const QSqlDatabase &db, qint64 idYear, qint64 idSource, int code)
{
    return scalar(db, QStringLiteral("select count(*) from MATTERS where ID_YEAR = ? and CODE = ? and ID_POLLUTER = ?"),
                  {idYear, code, idSource})
               .toInt() > 0;
}

bool isContradictory(const QString &field, const MatterFigures &r)
{
    if (field == QLatin1String("SET_NORM_PDV"))
        return r.normPdv < 0;
    if (field == QLatin1String("SET_NORM_VSV"))
        return r.normVsv < 0;
    if (field == QLatin1String("OUT_FACT_ALL"))
        return r.all < 0;
    if (field == QLatin1String("OUT_FACT_PDV"))
        return r.pdv > r.normPdv || r.pdv > r.all || (r.pdv < r.normPdv && (r.vsv > 0 || r.slv > 0)) || r.pdv < 0;
    if (field == QLatin1String("OUT_FACT_VSV"))
        return r.vsv > r.normVsv || r.vsv > r.all || (r.vsv < r.normVsv && r.slv > 0) || r.vsv < 0;
    if (field == QLatin1String("OUT_FACT_SLV"))
        return r.slv > r.all || r.slv < 0;
    if (field == QLatin1String("GAS_ALL"))
        return r.gasAll - r.gasCatch > r.all || r.gasAll < 0;
    if (field == QLatin1String("GAS_TO_CLEAN_CATCH"))
        return r.gasCatch > r.gasAll;
    if (field == QLatin1String("GAS_TO_CLEAN_UTIL"))
        return r.gasUtil > r.gasCatch || r.gasUtil < 0;
    return false;
}

QString materialsSearchSql()
{
    return QStringLiteral("select * from Materials where cast(CODE as varchar(12)) containing ? and NAME containing ?");
}

} // namespace kal
