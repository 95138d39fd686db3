#include "calculation.h"
#include "sectiontables.h"
#include "store/dberror.h"
#include "store/fbreader.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <QSqlRecord>
#include <algorithm>
#include <functional>
#include <map>

namespace kal {

namespace {

constexpr double NoToNo2 = 1.53;     // nitrogen monoxide counted as nitrogen dioxide
constexpr double NoExtra = 0.53;     // the part of it not yet counted among all records
constexpr int CodeNO2 = 301, CodeNO = 304, CodeSO2 = 330, CodeCO = 337, CodeMethane = 410;

using Pred = std::function<bool(const CalcRecord &)>;
using Column = Amount CalcRecord::*;

// The sum of a column over the records of a selection; no value when nothing is summed.
Amount s(const QVector<CalcRecord> &records, Column c, const Pred &p)
{
    Amount sum;
    for (const CalcRecord &r : records)
        if (r.inYear && p(r) && (r.*c).has_value())
            sum = sum.value_or(0.0) + *(r.*c);
    return sum;
}

double z(const QVector<CalcRecord> &records, Column c, const Pred &p) { return s(records, c, p).value_or(0.0); }

// Emitted without cleaning: all − entered cleaning + caught.
double emitted(const QVector<CalcRecord> &records, const Pred &p)
{
    return z(records, &CalcRecord::outFactAll, p) - z(records, &CalcRecord::gasAll, p)
           + z(records, &CalcRecord::gasCatch, p);
}

Pred organised(const Pred &p)
{
    return [p](const CalcRecord &r) { return r.sourceKnown && r.sourceType == 0 && p(r); };
}

// A difference led by its first operand: without it there is no value; the operands after
// it count as 0 when they have none.
Amount difference(Amount first, std::initializer_list<Amount> rest)
{
    if (!first)
        return std::nullopt;
    double v = *first;
    for (const Amount &a : rest)
        v -= a.value_or(0.0);
    return v;
}

const Column FourColumns[4] = {&CalcRecord::outFactAll, &CalcRecord::gasAll, &CalcRecord::gasCatch,
                               &CalcRecord::gasUtil};

Section1Row plainRow(const QVector<CalcRecord> &recs, int row, const char *code, const Pred &p, bool norms)
{
    Section1Row r;
    r.row = row;
    r.code = QString::fromLatin1(code);
    r.notCleanAll = emitted(recs, p);
    r.notCleanIza = emitted(recs, organised(p));
    r.toAir = s(recs, &CalcRecord::outFactAll, p);
    r.inWaste = s(recs, &CalcRecord::gasAll, p);
    r.inClean = s(recs, &CalcRecord::gasCatch, p);
    r.inUtil = s(recs, &CalcRecord::gasUtil, p);
    r.writesNorms = norms;
    if (norms) {
        r.normPdv = s(recs, &CalcRecord::normPdv, p);
        r.normVsv = s(recs, &CalcRecord::normVsv, p);
    }
    return r;
}

// A row whose figures always have a value, with the nitrogen monoxide records added by a
// factor (0 when the rule leaves them out).
Section1Row zeroBasedRow(const QVector<CalcRecord> &recs, int row, const char *code, const Pred &p, double factor,
                         bool norms)
{
    const Pred no = [](const CalcRecord &r) { return r.code == CodeNO; };
    auto zz = [&](Column c) { return z(recs, c, p) + (factor != 0 ? factor * z(recs, c, no) : 0.0); };
    Section1Row r;
    r.row = row;
    r.code = QString::fromLatin1(code);
    r.notCleanAll = emitted(recs, p) + (factor != 0 ? factor * emitted(recs, no) : 0.0);
    r.notCleanIza = emitted(recs, organised(p)) + (factor != 0 ? factor * emitted(recs, organised(no)) : 0.0);
    r.toAir = zz(&CalcRecord::outFactAll);
    r.inWaste = zz(&CalcRecord::gasAll);
    r.inClean = zz(&CalcRecord::gasCatch);
    r.inUtil = zz(&CalcRecord::gasUtil);
    r.writesNorms = norms;
    if (norms) {
        r.normPdv = zz(&CalcRecord::normPdv);
        r.normVsv = zz(&CalcRecord::normVsv);
    }
    return r;
}

using RowColumn = Amount Section1Row::*;
const RowColumn SixColumns[6] = {&Section1Row::notCleanAll, &Section1Row::notCleanIza, &Section1Row::inWaste,
                                 &Section1Row::inClean,     &Section1Row::inUtil,      &Section1Row::toAir};

bool lessName(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return !a.has_value(); // no name first, as the database orders it
    return a && QString::compare(*a, *b, Qt::CaseSensitive) < 0;
}

} // namespace

QList<Section1Row> computeSection1(const CalcInput &in)
{
    const QVector<CalcRecord> &recs = in.records;
    const bool rule0 = in.nitricOxideRule == 0;
    const Pred solid = [](const CalcRecord &r) { return r.hard; };
    const Pred so2 = [](const CalcRecord &r) { return r.code == CodeSO2; };
    const Pred co = [](const CalcRecord &r) { return r.code == CodeCO; };
    const Pred no2 = [](const CalcRecord &r) { return r.code == CodeNO2; };
    const Pred hc = [](const CalcRecord &r) { return r.hydrocarbon; };
    const Pred voc = [](const CalcRecord &r) { return r.los; };
    const Pred all = [](const CalcRecord &) { return true; };

    const Section1Row r102 = plainRow(recs, 102, "0002", solid, false);
    const Section1Row r104 = plainRow(recs, 104, "0330", so2, true);
    const Section1Row r105 = plainRow(recs, 105, "0337", co, true);
    const Section1Row r106 = zeroBasedRow(recs, 106, "0301", no2, rule0 ? NoToNo2 : 0.0, true);
    const Section1Row r107 = plainRow(recs, 107, "0401", hc, false);
    const Section1Row r108 = plainRow(recs, 108, "0006", voc, false);
    const Section1Row r101 = rule0 ? zeroBasedRow(recs, 101, "0001", all, NoExtra, false)
                                   : plainRow(recs, 101, "0001", all, false);
    Section1Row r103;
    r103.row = 103;
    r103.code = QStringLiteral("0004");
    Section1Row r109;
    r109.row = 109;
    r109.code = QStringLiteral("0005");
    for (RowColumn c : SixColumns) {
        r103.*c = difference(r101.*c, {r102.*c});
        r109.*c = difference(r103.*c, {r104.*c, r105.*c, r106.*c, r107.*c, r108.*c});
    }
    return {r101, r102, r103, r104, r105, r106, r107, r108, r109};
}

QList<Section2Row> computeSection2(const CalcInput &in)
{
    // Groups (code, name) of the year's records with their sums, in code and name order.
    struct Group {
        int code;
        std::optional<QString> name;
        Amount toAir, pdv, vsv;
    };
    std::map<int, std::vector<Group>> byCode;
    auto add = [](Amount &sum, const Amount &v) {
        if (v)
            sum = sum.value_or(0.0) + *v;
    };
    for (const CalcRecord &r : in.records) {
        if (!r.inYear)
            continue;
        auto &groups = byCode[r.code];
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.name == r.name; });
        if (it == groups.end()) {
            groups.push_back(Group{r.code, r.name, {}, {}, {}});
            it = groups.end() - 1;
        }
        add(it->toAir, r.outFactAll);
        add(it->pdv, r.normPdv);
        add(it->vsv, r.normVsv);
    }
    for (auto &[code, groups] : byCode)
        std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return lessName(a.name, b.name); });
    auto scaled = [](Amount a, int k) { return a ? Amount(*a * k) : a; };

    QList<Section2Row> rows;
    const QSet<int> required(in.required.begin(), in.required.end());
    QHash<int, int> specificTimes;
    for (int c : in.specific)
        ++specificTimes[c];
    for (int code : in.required) {
        auto it = byCode.find(code);
        if (it == byCode.end()) {
            rows.append({QString::number(code), in.referenceNames.value(code), 0.0, 0.0, 0.0});
            continue;
        }
        for (const Group &g : it->second)
            rows.append({QString::number(code), g.name, g.toAir, g.pdv, g.vsv});
    }
    for (const auto &[code, groups] : byCode) {
        const int k = specificTimes.value(code);
        if (k == 0 || required.contains(code))
            continue;
        for (const Group &g : groups)
            rows.append({QString::number(code), g.name, scaled(g.toAir, k), scaled(g.pdv, k), scaled(g.vsv, k)});
    }
    for (const auto &[code, groups] : byCode) {
        if (specificTimes.contains(code) || required.contains(code) || in.excluded.contains(code))
            continue;
        for (const Group &g : groups)
            rows.append({QString::number(code), g.name, g.toAir, g.pdv, g.vsv});
    }
    return rows;
}

QList<Section3Row> computeSection3(const CalcInput &in)
{
    struct Source {
        int type = -1;
        Amount p, v, f;
    };
    QHash<qint64, Source> sources;
    QList<qint64> order;
    auto add = [](Amount &sum, const Amount &v, double factor) {
        if (v)
            sum = sum.value_or(0.0) + factor * *v;
    };
    const bool rule0 = in.nitricOxideRule == 0;
    for (const CalcRecord &r : in.records) {
        if (!r.inYear || !r.sourceKnown)
            continue;
        auto it = sources.find(r.source);
        if (it == sources.end()) {
            it = sources.insert(r.source, Source{r.sourceType, {}, {}, {}});
            order.append(r.source);
        }
        const double factor = rule0 && r.code == CodeNO ? NoToNo2 : 1.0;
        add(it->p, r.normPdv, factor);
        add(it->v, r.normVsv, factor);
        add(it->f, r.outFactAll, factor);
    }
    Section3Row rows[3] = {{301}, {302}, {303}};
    for (qint64 id : order) {
        const Source &src = sources[id];
        const double p = src.p.value_or(0.0), v = src.v.value_or(0.0), f = src.f.value_or(0.0);
        auto count = [&](Section3Row &row, double permitted) {
            ++row.sources;
            if (src.type == 0)
                ++row.organised;
            row.accepted += permitted;
            row.actual += f;
        };
        count(rows[0], p + v);
        if (v > 0)
            count(rows[2], p + v);
        else
            count(rows[1], p);
    }
    return {rows[0], rows[1], rows[2]};
}

QList<Section5Row> computeSection5(const CalcInput &in)
{
    auto column = [&in](int group, const Pred &p) {
        Amount sum;
        for (const CalcRecord &r : in.records)
            if (r.siteInYear && r.sourceGroup == group && p(r) && r.outFactAll)
                sum = sum.value_or(0.0) + *r.outFactAll;
        return sum;
    };
    auto row = [&](int n, const char *code, const Pred &p) {
        return Section5Row{n, QString::fromLatin1(code), column(1, p), column(0, p)};
    };
    const bool rule0 = in.nitricOxideRule == 0;
    const Pred no2 = [](const CalcRecord &r) { return r.code == CodeNO2; };
    const Pred no = [](const CalcRecord &r) { return r.code == CodeNO; };
    Section5Row r504{504, QStringLiteral("0301"), {}, {}};
    for (int group : {1, 0}) {
        double v = column(group, no2).value_or(0.0);
        if (rule0)
            v += NoToNo2 * column(group, no).value_or(0.0);
        (group == 1 ? r504.fuel : r504.other) = v;
    }
    return {
        row(501, "0002", [](const CalcRecord &r) { return r.hard; }),
        row(502, "0330", [](const CalcRecord &r) { return r.code == CodeSO2; }),
        row(503, "0337", [](const CalcRecord &r) { return r.code == CodeCO; }),
        r504,
        row(505, "0007", [](const CalcRecord &r) { return (r.hydrocarbon || r.los) && r.code != CodeMethane; }),
    };
}

SectionsResult computeSections(const CalcInput &in)
{
    return {computeSection1(in), computeSection2(in), computeSection3(in), computeSection5(in)};
}

std::optional<QString> section1DetailCondition(int code, int rule)
{
    switch (code) {
    case 1: return QString();
    case 2: return QStringLiteral("IS_HARD = 'T'");
    case 4: return QStringLiteral("IS_HARD <> 'T'");
    case 330: return QStringLiteral("CODE = 330");
    case 337: return QStringLiteral("CODE = 337");
    case 301: return rule == 0 ? QStringLiteral("(CODE = 301 or CODE = 304)") : QStringLiteral("CODE = 301");
    case 401: return QStringLiteral("IS_HYDROCARBON = 'T'");
    case 6: return QStringLiteral("IS_LOS = 'T'");
    case 5:
        return QStringLiteral("IS_HARD <> 'T' and IS_LOS <> 'T' and IS_HYDROCARBON <> 'T' and CODE not in (330, 337, "
                              "401, 301%1)")
            .arg(rule == 0 ? QStringLiteral(", 304") : QString());
    default: return std::nullopt;
    }
}

// ---------------------------------------------------------------- reading and writing

namespace {

const char *const RecordColumns =
    "m.ID_YEAR, m.ID_POLLUTER, m.CODE, m.NAME, m.IS_HARD, m.IS_HYDROCARBON, m.IS_LOS, m.OUT_FACT_ALL, m.GAS_ALL, "
    "m.GAS_TO_CLEAN_CATCH, m.GAS_TO_CLEAN_UTIL, m.SET_NORM_PDV, m.SET_NORM_VSV, p.\"_ID_POLLUTER\", p.\"TYPE\", "
    "p.\"GROUP\", o.ID_YEAR";

// Reads rows through the client library where it can, through the driver otherwise.
void readRows(const QSqlDatabase &db, const QString &sql, const QVariantList &params,
              const std::function<void(const QVariantList &)> &onRow)
{
    if (FbReader::available(db) && !inTransaction(db)) {
        QVector<FbColumn> columns;
        QVariantList values;
        auto run = [&](bool shortTexts) {
            FbReader reader;
            reader.run(
                shortTexts, db, sql, params, [&](const QVector<FbColumn> &cols) { columns = cols; },
                [&](const FbValue *row) {
                    values.resize(columns.size());
                    for (int c = 0; c < columns.size(); ++c) {
                        const FbValue &v = row[c];
                        if (v.isNull)
                            values[c] = QVariant();
                        else if (columns[c].kind == FbColumn::Double)
                            values[c] = v.d;
                        else if (columns[c].kind == FbColumn::Text)
                            values[c] = QString::fromUtf8(v.text, v.length);
                        else
                            values[c] = qlonglong(v.i);
                    }
                    onRow(values);
                });
        };
        try {
            run(true);
        } catch (const FbReader::Truncated &) {
            run(false);
        }
        return;
    }
    QSqlQuery q = execSql(db, sql, params);
    QVariantList values;
    while (nextRow(q)) {
        values.resize(q.record().count());
        for (int c = 0; c < values.size(); ++c)
            values[c] = q.value(c);
        onRow(values);
    }
}

Amount amount(const QVariant &v) { return v.isNull() ? Amount() : Amount(v.toDouble()); }
bool flag(const QVariant &v) { return !v.isNull() && v.toString() == QLatin1String("T"); }

QVariant bound(const Amount &a) { return a ? QVariant(*a) : QVariant(QMetaType(QMetaType::Double)); }

} // namespace

CalcInput readCalcInput(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int rule, qint64 site)
{
    CalcInput in;
    in.nitricOxideRule = rule;
    const QString siteCondition = site >= 0 ? QStringLiteral(" and p.ID_OBJECTNV = %1").arg(site) : QString();
    // The year's records, then the records of the year's sites that carry another year
    // (section 5 counts a record by its site's year).
    const QString sql =
        QStringLiteral("select %1 from MATTERS m left join POLLUTERS p on p.\"_ID_POLLUTER\" = m.ID_POLLUTER "
                       "left join OBJECTSNV o on o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV where m.ID_YEAR = ?%2 "
                       "union all "
                       "select %1 from OBJECTSNV o join POLLUTERS p on p.ID_OBJECTNV = o.\"_ID_OBJECTNV\" "
                       "join MATTERS m on m.ID_POLLUTER = p.\"_ID_POLLUTER\" "
                       "where o.ID_YEAR = ? and m.ID_YEAR is distinct from ?%2")
            .arg(QString::fromLatin1(RecordColumns), siteCondition);
    readRows(data, sql, {idYear, idYear, idYear}, [&](const QVariantList &v) {
        CalcRecord r;
        r.inYear = !v[0].isNull() && v[0].toLongLong() == idYear;
        r.source = v[1].isNull() ? -1 : v[1].toLongLong();
        r.code = v[2].toInt();
        if (!v[3].isNull())
            r.name = v[3].toString();
        r.hard = flag(v[4]);
        r.hydrocarbon = flag(v[5]);
        r.los = flag(v[6]);
        r.outFactAll = amount(v[7]);
        r.gasAll = amount(v[8]);
        r.gasCatch = amount(v[9]);
        r.gasUtil = amount(v[10]);
        r.normPdv = amount(v[11]);
        r.normVsv = amount(v[12]);
        r.sourceKnown = !v[13].isNull();
        r.sourceType = v[14].isNull() ? -1 : v[14].toInt();
        r.sourceGroup = v[15].isNull() ? -1 : v[15].toInt();
        r.siteInYear = !v[16].isNull() && v[16].toLongLong() == idYear;
        in.records.append(r);
    });
    QSqlQuery req = execSql(service, QStringLiteral("select CODE from REQ_MATERIALS order by PRIORITY asc"));
    while (nextRow(req))
        in.required.append(req.value(0).toInt());
    QSqlQuery specific = execSql(service, QStringLiteral("select CODE from SPEC_MATERIALS order by CODE asc"));
    while (nextRow(specific))
        in.specific.append(specific.value(0).toInt());
    QSqlQuery exc = execSql(service, QStringLiteral("select CODE from EXC_MATERIALS"));
    while (nextRow(exc))
        in.excluded.insert(exc.value(0).toInt());
    QSqlQuery names = execSql(service, QStringLiteral("select m.CODE, m.NAME from MATERIALS m where m.CODE in "
                                                      "(select r.CODE from REQ_MATERIALS r)"));
    while (nextRow(names))
        if (!in.referenceNames.contains(names.value(0).toInt()))
            in.referenceNames.insert(names.value(0).toInt(), names.value(1).toString());
    return in;
}

void calcSections(TDM &dm, qint64 idYear, int rule, int sections)
{
    const QSqlDatabase db = dm.ConnectionData();
    const CalcInput in = readCalcInput(db, dm.ConnectionService(), idYear, rule);
    {
        TxGuard tx(db);
        if (sections & Section1) {
            for (const Section1Row &r : computeSection1(in)) {
                QString sql = QStringLiteral("update \"2TP_S1\" set OUT_NOT_CLEAN_ALL = ?, OUT_NOT_CLEAN_IZA = ?, "
                                             "IN_WASTE_ALL = ?, IN_TO_CLEAN_ALL = ?, IN_TO_CLEAN_UTIL = ?, "
                                             "OUT_TO_AIR_FOR_YEAR = ?");
                QVariantList params = {bound(r.notCleanAll), bound(r.notCleanIza), bound(r.inWaste),
                                       bound(r.inClean),     bound(r.inUtil),      bound(r.toAir)};
                if (r.writesNorms) {
                    sql += QStringLiteral(", STANDART_PDV = ?, STANDART_VSV = ?");
                    params << bound(r.normPdv) << bound(r.normVsv);
                }
                sql += QStringLiteral(" where ID_YEAR = ? and M_CODE = ?");
                params << idYear << r.code;
                execSql(db, sql, params);
            }
            execSql(db, QStringLiteral("update YEARS set \"2TP_S1_CHANGED\" = 'F' where \"_ID_YEAR\" = ?"), {idYear});
        }
        if (sections & Section2) {
            execSql(db, QStringLiteral("delete from \"2TP_S2\" where ID_YEAR = ?"), {idYear});
            QSqlQuery ins(db);
            if (!ins.prepare(QStringLiteral("insert into \"2TP_S2\" (ID_YEAR, M_CODE, M_NAME, OUT_TO_AIR_SPEC_FOR_YEAR, "
                                            "STANDART_PDV, STANDART_VSV) values (?, ?, ?, ?, ?, ?)")))
                throw DbError(errorText(ins));
            for (const Section2Row &r : computeSection2(in)) {
                ins.bindValue(0, idYear);
                ins.bindValue(1, r.code);
                ins.bindValue(2, r.name ? QVariant(leftCharacters(*r.name, 2000)) : QVariant(QMetaType(QMetaType::QString)));
                ins.bindValue(3, bound(r.toAir));
                ins.bindValue(4, bound(r.normPdv));
                ins.bindValue(5, bound(r.normVsv));
                if (!ins.exec())
                    throw DbError(errorText(ins));
            }
        }
        if (sections & Section3) {
            for (const Section3Row &r : computeSection3(in))
                execSql(db,
                        QStringLiteral("update \"2TP_S3\" set NUMBER_SOURCE_AIR_FOR_END_ALL = ?, "
                                       "NUMBER_SOURCE_AIR_FOR_END_ORG = ?, ACCEPT_OUT = ?, FACT_OUT = ? "
                                       "where ID_YEAR = ? and \"ROW\" = ?"),
                        {r.sources, r.organised, r.accepted, r.actual, idYear, r.row});
        }
        if (sections & Section4)
            execSql(db, QStringLiteral("delete from \"2TP_S4\" where ID_YEAR = ?"), {idYear});
        if (sections & Section5) {
            for (const Section5Row &r : computeSection5(in))
                execSql(db,
                        QStringLiteral("update \"2TP_S5\" set OUT_AIR_FROM_FUEL = ?, OUT_AIR_FROM_OTHER = ? "
                                       "where ID_YEAR = ? and M_CODE = ?"),
                        {bound(r.fuel), bound(r.other), idYear, r.code});
        }
        tx.commit();
    }
    // The grids show the new figures.
    WorkingCopy *copies[5] = {dm.MemTableEh2tp_S1, dm.MemTableEh2tp_S2, dm.MemTableEh2tp_S3, dm.MemTableEh2tp_S4,
                              dm.MemTableEh2tp_S5};
    for (int i = 0; i < 5; ++i)
        if ((sections & (1 << i)) && copies[i]->isOpen())
            copies[i]->reopen();
}

} // namespace kal
