/*
 * Database operations on the sites (OBJECTSNV), sources (POLLUTERS) and substance rows (MATTERS)
 * of a year, plus the consistency rules of a substance row's figures and small text helpers. New
 * rows take their keys from generators before the insert. Edits and source additions first lock
 * the row they depend on inside a transaction, so a row another user has deleted meanwhile raises
 * DbError instead of writing. Deletions remove dependent rows first, and year-wide operations hold
 * a WorkLock on the year while they run.
 */
#include "inventory.h"
#include <QVarLengthArray>
#include <algorithm>
#include "store/numericrule.h"
#include "store/worklock.h"
#include "store/sql.h"
#include "store/tdm.h"

namespace kal {

// Control characters and line or paragraph separators become spaces, then both ends are trimmed,
// so " A\tB " becomes "A B".
QString siteSourceName(const QString &typed) { return cleanName(typed).trimmed(); }

// An invalid idNv is bound as a typed LongLong null, so the column gets NULL rather than an
// untyped value. Returns the generated key.
qint64 insertSite(const QSqlDatabase &db, qint64 idYear, const QVariant &name, const QVariant &address, const QVariant &idNv)
{
    const qint64 key = TDM::newId(db, QStringLiteral("GEN_OBJECTSNV_ID"));
    execSql(db,
            QStringLiteral("insert into OBJECTSNV (\"_ID_OBJECTNV\", ID_YEAR, ID_NV, NAME, ADDRESS) values (?, ?, ?, ?, ?)"),
            {key, idYear, idNv.isValid() ? idNv : QVariant(QMetaType(QMetaType::LongLong)), name, address});
    return key;
}

// Returns the generated key, which addSource hands back to its caller.
qint64 insertSource(const QSqlDatabase &db, qint64 idSite, const QVariant &name, const QVariant &type, const QVariant &group)
{
    const qint64 key = TDM::newId(db, QStringLiteral("GEN_POLLUTERS_ID"));
    execSql(db,
            QStringLiteral("insert into POLLUTERS (\"_ID_POLLUTER\", ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") "
                           "values (?, ?, ?, ?, ?)"),
            {key, idSite, name, type, group});
    return key;
}

// The cleaned name is checked against the NAME column before the insert, and the address is stored
// as a null string.
qint64 addSite(const QSqlDatabase &db, qint64 idYear, const QString &typedName)
{
    const QString name = siteSourceName(typedName);
    requireFits(db, QStringLiteral("OBJECTSNV"), QStringLiteral("NAME"), name);
    return insertSite(db, idYear, name, QVariant(QMetaType(QMetaType::QString)));
}

// The lock and the insert share one transaction, so the source is inserted only while its site
// still exists. Type and group start at 0.
qint64 addSource(const QSqlDatabase &db, qint64 idSite, const QString &typedName)
{
    const QString name = siteSourceName(typedName);
    requireFits(db, QStringLiteral("POLLUTERS"), QStringLiteral("NAME"), name);
    // The window may still show a site another officer has deleted since.
    qint64 key = -1;
    runInTransaction(db, [&] {
        if (!lockRow(db, QStringLiteral("OBJECTSNV"), QStringLiteral("_ID_OBJECTNV"), idSite))
            throw DbError(QStringLiteral("Промплощадка удалена другим пользователем: источник не добавлен."));
        key = insertSource(db, idSite, name, 0, 0);
    });
    return key;
}

// The address is cleaned but not trimmed, unlike the name. Both length checks run before the
// transaction opens.
void updateSite(const QSqlDatabase &db, qint64 idSite, const QString &typedName, const QString &typedAddress)
{
    const QString name = siteSourceName(typedName), address = cleanName(typedAddress);
    requireFits(db, QStringLiteral("OBJECTSNV"), QStringLiteral("NAME"), name);
    requireFits(db, QStringLiteral("OBJECTSNV"), QStringLiteral("ADDRESS"), address);
    runInTransaction(db, [&] {
        if (!lockRow(db, QStringLiteral("OBJECTSNV"), QStringLiteral("_ID_OBJECTNV"), idSite))
            throw DbError(QStringLiteral("Промплощадка удалена другим пользователем: изменения не записаны."));
        execSql(db, QStringLiteral("update OBJECTSNV set NAME = ?, ADDRESS = ? where \"_ID_OBJECTNV\" = ?"),
                {name, address, idSite});
    });
}

// The row is locked before the update, so a source deleted by another user raises DbError and
// nothing is written.
void updateSource(const QSqlDatabase &db, qint64 idSource, const QString &typedName, int type, int group)
{
    const QString name = siteSourceName(typedName);
    requireFits(db, QStringLiteral("POLLUTERS"), QStringLiteral("NAME"), name);
    runInTransaction(db, [&] {
        if (!lockRow(db, QStringLiteral("POLLUTERS"), QStringLiteral("_ID_POLLUTER"), idSource))
            throw DbError(QStringLiteral("Источник загрязнения удален другим пользователем: изменения не записаны."));
        execSql(db, QStringLiteral("update POLLUTERS set NAME = ?, \"TYPE\" = ?, \"GROUP\" = ? where \"_ID_POLLUTER\" = ?"),
                {name, type, group, idSource});
    });
}

// MATTERS must go first because its subselect finds the site's sources in POLLUTERS, which the
// second statement deletes. Only the substance rows of idYear are removed. The commit is reached
// only after all three statements have run.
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

// Substance rows of this year are deleted before the source row they refer to, inside one guarded
// transaction.
void deleteSource(const QSqlDatabase &db, qint64 idYear, qint64 idSource)
{
    TxGuard tx(db);
    execSql(db, QStringLiteral("delete from MATTERS where ID_YEAR = ? and ID_POLLUTER = ?"), {idYear, idSource});
    execSql(db, QStringLiteral("delete from POLLUTERS where \"_ID_POLLUTER\" = ?"), {idSource});
    tx.commit();
}

// The year's WorkLock is held for the whole delete and released when the function returns.
void clearMatters(const QSqlDatabase &db, qint64 idYear)
{
    const WorkLock lock(db, WorkLock::Year, idYear);
    execSql(db, QStringLiteral("delete from MATTERS where ID_YEAR = ?"), {idYear});
}

// The second update reads the values the first one set, so OUT_FACT_ALL becomes norm PDV + norm
// VSV + SLV with nulls counted as 0. For example, norms 2.5 and null with SLV 1 give FACT_PDV 2.5,
// FACT_VSV null and ALL 3.5.
void normToFact(const QSqlDatabase &db, qint64 idYear)
{
    const WorkLock lock(db, WorkLock::Year, idYear);
    TxGuard tx(db);
    execSql(db, QStringLiteral("update MATTERS set OUT_FACT_PDV = SET_NORM_PDV, OUT_FACT_VSV = SET_NORM_VSV where ID_YEAR = ?"),
            {idYear});
    execSql(db,
            QStringLiteral("update MATTERS set OUT_FACT_ALL = coalesce(OUT_FACT_PDV, 0) + coalesce(OUT_FACT_VSV, 0) + "
                           "coalesce(OUT_FACT_SLV, 0) where ID_YEAR = ?"),
            {idYear});
    tx.commit();
}

// except leaves one row out of the count (a row being edited), so that row never collides with
// itself. The result is true when any other row of the same year and source has the code.
bool hasMatter(const QSqlDatabase &db, qint64 idYear, qint64 idSource, int code, qint64 except)
{
    return scalar(db,
                  QStringLiteral("select count(*) from MATTERS where ID_YEAR = ? and CODE = ? and ID_POLLUTER = ? and "
                                 "\"_ID_MATTER\" <> ?"),
                  {idYear, code, idSource, except})
               .toInt() > 0;
}

namespace {

// A rule of a substance row: whether the row breaks it, and its words.
struct Rule {
    bool broken;
    const char *text;
};

// The rules a cell of the substance grid is held to against the other figures of its row.
QVarLengthArray<Rule, 4> rulesOf(const QString &field, const MatterFigures &r)
{
    // Figures are compared at the precision they are kept to: 44.90000000000009 is 44.9.
    auto gt = [](double a, double b) { return figureGreater(a, b); };
    auto lt = [](double a, double b) { return figureLess(a, b); };
    auto negative = [](double a) { return isNegativeFigure(a); };
    auto positive = [](double a) { return isPositiveFigure(a); };
    // Each field has its own list of rules, and a field with none gets an empty list, which means
    // no contradiction. For OUT_FACT_PDV with pdv 3, normPdv 5 and vsv 1, only the third rule is
    // broken.
    if (field == QLatin1String("SET_NORM_PDV"))
        return {{negative(r.normPdv), "Норматив ПДВ меньше нуля"}};
    if (field == QLatin1String("SET_NORM_VSV"))
        return {{negative(r.normVsv), "Норматив ВСВ меньше нуля"}};
    if (field == QLatin1String("OUT_FACT_ALL"))
        return {{negative(r.all), "Выброс всего меньше нуля"}};
    if (field == QLatin1String("OUT_FACT_PDV"))
        return {{gt(r.pdv, r.normPdv), "Выброс в пределах ПДВ больше норматива ПДВ"},
                {gt(r.pdv, r.all), "Выброс в пределах ПДВ больше выброса всего"},
                {lt(r.pdv, r.normPdv) && (positive(r.vsv) || positive(r.slv)),
                 "Выброс в пределах ВСВ или сверх лимита при выбросе в пределах ПДВ ниже норматива ПДВ"},
                {negative(r.pdv), "Выброс в пределах ПДВ меньше нуля"}};
    if (field == QLatin1String("OUT_FACT_VSV"))
        return {{gt(r.vsv, r.normVsv), "Выброс в пределах ВСВ больше норматива ВСВ"},
                {gt(r.vsv, r.all), "Выброс в пределах ВСВ больше выброса всего"},
                {lt(r.vsv, r.normVsv) && positive(r.slv), "Выброс сверх лимита при выбросе в пределах ВСВ ниже норматива ВСВ"},
                {negative(r.vsv), "Выброс в пределах ВСВ меньше нуля"}};
    if (field == QLatin1String("OUT_FACT_SLV"))
        return {{gt(r.slv, r.all), "Выброс сверх лимита больше выброса всего"},
                {negative(r.slv), "Выброс сверх лимита меньше нуля"}};
    // The first rule nets the caught gas out before comparing: gasAll 10, gasCatch 4 and all 5
    // give 6 > 5, which is broken.
    if (field == QLatin1String("GAS_ALL"))
        return {{gt(r.gasAll - r.gasCatch, r.all), "Поступило на очистку за вычетом уловленного больше выброса всего"},
                {negative(r.gasAll), "Поступило на очистку меньше нуля"}};
    if (field == QLatin1String("GAS_TO_CLEAN_CATCH"))
        return {{gt(r.gasCatch, r.gasAll), "Уловлено больше, чем поступило на очистку"}};
    if (field == QLatin1String("GAS_TO_CLEAN_UTIL"))
        return {{gt(r.gasUtil, r.gasCatch), "Утилизировано больше, чем уловлено"},
                {negative(r.gasUtil), "Утилизировано меньше нуля"}};
    return {};
}

// The fields checked together as the gas-cleaning figures of a row by breaksCleaningRules and
// cleaningContradiction.
const char *const CleaningFields[] = {"GAS_ALL", "GAS_TO_CLEAN_CATCH", "GAS_TO_CLEAN_UTIL"};

} // namespace

// The texts of the broken rules are joined by newlines in rule order. The result is empty when no
// rule is broken or the field has no rules.
QString contradiction(const QString &field, const MatterFigures &r)
{
    QStringList broken;
    for (const Rule &rule : rulesOf(field, r))
        if (rule.broken)
            broken << QString::fromUtf8(rule.text);
    return broken.join(QLatin1Char('\n'));
}

// Uses the same rules as contradiction but builds no text.
bool isContradictory(const QString &field, const MatterFigures &r)
{
    const auto rules = rulesOf(field, r);
    return std::any_of(rules.begin(), rules.end(), [](const Rule &rule) { return rule.broken; });
}

// True when any of the three cleaning fields breaks one of its rules.
bool breaksCleaningRules(const MatterFigures &r)
{
    return std::any_of(std::begin(CleaningFields), std::end(CleaningFields),
                       [&r](const char *field) { return isContradictory(QString::fromLatin1(field), r); });
}

// Each cleaning field's messages come in the order of CleaningFields, and fields with no broken
// rule are skipped, so no blank lines appear.
QString cleaningContradiction(const MatterFigures &r)
{
    QStringList broken;
    for (const char *field : CleaningFields) {
        const QString rules = contradiction(QString::fromLatin1(field), r);
        if (!rules.isEmpty())
            broken << rules;
    }
    return broken.join(QLatin1Char('\n'));
}

QString codeSearchText(const QString &typed)
{
    // The form prints codes with leading zeros ("0301"); the reference holds the number.
    QString t = typed.trimmed();
    // The loop always keeps the last character: "0301" gives "301", "0000" gives "0" and " 007 "
    // gives "7".
    while (t.size() > 1 && t.startsWith(QLatin1Char('0')))
        t.remove(0, 1);
    return t;
}

// Each character maps to exactly one output character, so the length is unchanged. Tabs and
// newlines are Other_Control, so they become spaces as well.
QString cleanName(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        out += (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029)) ? QLatin1Char(' ') : c;
    return out;
}

// The two parameters are a code fragment and a name fragment. CODE is cast to text so that typed
// digits such as those from codeSearchText match part of a code.
QString materialsSearchSql()
{
    return QStringLiteral("select * from Materials where cast(CODE as varchar(12)) containing ? and NAME containing ?");
}

} // namespace kal
