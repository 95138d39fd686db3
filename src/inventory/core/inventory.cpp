#include "inventory.h"
#include "store/sql.h"

namespace kal {

static int draw(const QSqlDatabase &db, const char *generator)
{
    return scalar(db, QStringLiteral("select GEN_ID(%1, 1) from RDB$DATABASE").arg(QString::fromLatin1(generator))).toInt();
}

int addSite(const QSqlDatabase &db, int idYear, const QString &name)
{
    const int key = draw(db, "GEN_OBJECTSNV_ID");
    execSql(db, QStringLiteral("insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, NAME) values (?, ?, ?)"),
            {key, idYear, name});
    return key;
}

int addSource(const QSqlDatabase &db, int idSite, const QString &name)
{
    const int key = draw(db, "GEN_POLLUTERS_ID");
    execSql(db,
            QStringLiteral("insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") "
                           "values (?, ?, ?, 0, 0)"),
            {key, idSite, name});
    return key;
}

void updateSite(const QSqlDatabase &db, int idSite, const QString &name, const QString &address)
{
    execSql(db, QStringLiteral("update OBJECTSNV set NAME = ?, ADDRESS = ? where \"_ID_OBJECTNV\" = ?"),
            {name, address, idSite});
}

void updateSource(const QSqlDatabase &db, int idSource, const QString &name, int type, int group)
{
    execSql(db, QStringLiteral("update POLLUTERS set NAME = ?, \"TYPE\" = ?, \"GROUP\" = ? where \"_ID_POLLUTER\" = ?"),
            {name, type, group, idSource});
}

void deleteSite(const QSqlDatabase &db, int idYear, int idSite)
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

void deleteSource(const QSqlDatabase &db, int idYear, int idSource)
{
    TxGuard tx(db);
    execSql(db, QStringLiteral("delete from MATTERS where ID_YEAR = ? and ID_POLLUTER = ?"), {idYear, idSource});
    execSql(db, QStringLiteral("delete from POLLUTERS where \"_ID_POLLUTER\" = ?"), {idSource});
    tx.commit();
}

void clearMatters(const QSqlDatabase &db, int idYear)
{
    execSql(db, QStringLiteral("delete from MATTERS where ID_YEAR = ?"), {idYear});
}

void normToFact(const QSqlDatabase &db, int idYear)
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

bool hasMatter(const QSqlDatabase &db, int idYear, int idSource, int code)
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

QList<ColumnDef> mattersColumns(WorkingCopy *m)
{
    static const QColor Reference(253, 254, 168), Computed(224, 243, 254), Warning(255, 186, 186);
    auto figures = [m](int row) {
        auto d = [m, row](const char *f) { return m->doubleAt(row, m->fieldIndex(QString::fromLatin1(f))); };
        return MatterFigures{d("SET_NORM_PDV"), d("SET_NORM_VSV"), d("OUT_FACT_ALL"), d("OUT_FACT_PDV"), d("OUT_FACT_VSV"),
                             d("OUT_FACT_SLV"), d("GAS_ALL"), d("GAS_TO_CLEAN_CATCH"), d("GAS_TO_CLEAN_UTIL")};
    };
    auto col = [](const char *field, const char *title, const char *format = "0.000") {
        ColumnDef c;
        c.field = QString::fromLatin1(field);
        c.title = QString::fromUtf8(title);
        c.format = QString::fromLatin1(format);
        return c;
    };
    QList<ColumnDef> c = {
        col("CODE", "Код ЗВ", ""),
        col("NAME", "Наименование ЗВ", ""),
        col("TRANSFER", "Перенос вещества", ""),
        col("SET_NORM_PDV", "Установленные нормативы|ПДВ"),
        col("SET_NORM_VSV", "Установленные нормативы|ВСВ"),
        col("OUT_FACT_ALL", "Выброс(факт)|Всего"),
        col("OUT_FACT_PDV", "Выброс(факт)|в том числе|ПДВ"),
        col("OUT_FACT_VSV", "Выброс(факт)|в том числе|ВСВ"),
        col("OUT_FACT_SLV", "Выброс(факт)|в том числе|СЛВ"),
        col("GAS_ALL", "Газопылеочистка|Поступает всего"),
        col("GAS_TO_CLEAN_CATCH", "Газопылеочистка|из поступивших на очистку|уловлено"),
        col("GAS_TO_CLEAN_UTIL", "Газопылеочистка|из поступивших на очистку|утилизировано"),
    };
    c[0].readOnly = c[1].readOnly = c[2].readOnly = c[5].readOnly = true;
    c[0].width = 70;
    c[1].width = 300;
    c[2].width = 74;
    c[0].background = c[1].background = [](int) { return QVariant(Reference); };
    for (int i = 3; i < c.size(); ++i) {
        const QString field = c[i].field;
        const bool computed = field == QLatin1String("OUT_FACT_ALL");
        c[i].background = [figures, field, computed](int row) {
            if (isContradictory(field, figures(row)))
                return QVariant(Warning);
            return computed ? QVariant(Computed) : QVariant();
        };
    }
    return c;
}

QString materialsSearchSql()
{
    return QStringLiteral("select * from Materials where cast(CODE as varchar(12)) containing ? and NAME containing ?");
}

} // namespace kal
