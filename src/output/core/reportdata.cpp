#include "reportdata.h"
#include "organisations/core/requisites.h"
#include "sections/core/calculation.h"
#include "sections/core/sectiontables.h"
#include "store/dberror.h"
#include "store/sql.h"

namespace kal {

namespace {

QList<ReportLine> readLines(const QSqlDatabase &data, qint64 idYear, const QString &table, const QString &row,
                            const QString &code, const QStringList &texts, const QStringList &figures,
                            const QString &order, int firstRow)
{
    QStringList columns{row.isEmpty() ? QStringLiteral("0") : quoteId(row),
                        code.isEmpty() ? QStringLiteral("''") : code};
    columns << texts << figures;
    QSqlQuery q = execSql(data, QStringLiteral("select %1 from %2 where ID_YEAR = ? order by %3")
                                    .arg(columns.join(QStringLiteral(", ")), quoteId(table), order),
                          {idYear});
    QList<ReportLine> lines;
    while (nextRow(q)) {
        ReportLine l;
        l.row = row.isEmpty() ? firstRow + int(lines.size()) : q.value(0).toInt();
        l.code = q.value(1).toString().trimmed();
        int i = 2;
        for (qsizetype k = 0; k < texts.size(); ++k)
            l.texts << q.value(i++).toString();
        for (qsizetype k = 0; k < figures.size(); ++k, ++i)
            l.figures << (q.value(i).isNull() ? QVariant() : QVariant(q.value(i).toDouble()));
        lines << l;
    }
    return lines;
}

} // namespace

// The requisites of the organisation in the reporting year.
static ReportData readRequisites(const QSqlDatabase &data, qint64 idOrg, qint64 idYear)
{
    ReportData r;
    const QVariant year = scalar(data, QStringLiteral("select \"YEAR\" from YEARS where \"_ID_YEAR\" = ? and ID_ORG = ?"),
                                 {idYear, idOrg});
    if (year.isNull())
        throw DbError(QStringLiteral("Отчетный год не найден в базе данных."));
    r.year = year.toInt();
    const OrgRequisites org = loadOrganisation(data, idOrg);
    const YearRequisites y = loadYear(data, idYear);
    auto either = [](const QString &a, const QString &b) { return a.trimmed().isEmpty() ? b : a; };
    r.orgName = org.name;
    r.inn = org.inn;
    r.kpp = org.kpp;
    r.address = either(y.address, org.address);
    r.okpo = either(y.okpo, org.okpo);
    r.post = either(y.post, org.post);
    r.compiler = either(y.compiler, org.compiler);
    r.phone = either(y.phone, org.phone);
    r.documentDate = y.date;
    return r;
}

ReportData readReportData(const QSqlDatabase &data, qint64 idOrg, qint64 idYear)
{
    ReportData r = readRequisites(data, idOrg, idYear);
    const QString byRow = QStringLiteral("\"ROW\"");
    const QStringList names{QStringLiteral("M_NAME")};
    r.section1 = readLines(data, idYear, QStringLiteral("2TP_S1"), QStringLiteral("ROW"), QStringLiteral("M_CODE"), names,
                           {QStringLiteral("OUT_NOT_CLEAN_ALL"), QStringLiteral("OUT_NOT_CLEAN_IZA"),
                            QStringLiteral("IN_WASTE_ALL"), QStringLiteral("IN_TO_CLEAN_ALL"),
                            QStringLiteral("IN_TO_CLEAN_UTIL"), QStringLiteral("OUT_TO_AIR_FOR_YEAR"),
                            QStringLiteral("STANDART_PDV"), QStringLiteral("STANDART_VSV")},
                           byRow, 0);
    r.section2 = readLines(data, idYear, QStringLiteral("2TP_S2"), QString(), QStringLiteral("M_CODE"), names,
                           {QStringLiteral("OUT_TO_AIR_SPEC_FOR_YEAR"), QStringLiteral("STANDART_PDV"),
                            QStringLiteral("STANDART_VSV")},
                           QStringLiteral("\"_ID_2TP_S2\""), 201);
    r.section3 = readLines(data, idYear, QStringLiteral("2TP_S3"), QStringLiteral("ROW"), QString(), names,
                           {QStringLiteral("NUMBER_SOURCE_AIR_FOR_END_ALL"), QStringLiteral("NUMBER_SOURCE_AIR_FOR_END_ORG"),
                            QStringLiteral("ACCEPT_OUT"), QStringLiteral("FACT_OUT")},
                           byRow, 0);
    r.section4 = readLines(data, idYear, QStringLiteral("2TP_S4"), QString(), QString(),
                           {QStringLiteral("PROM_NAME"), QStringLiteral("ACTION_NAME")},
                           {QStringLiteral("ACTION_GROUP"), QStringLiteral("ACTION_BALL"),
                            QStringLiteral("MEANS_TO_ACTION_FOR_YEAR"), QStringLiteral("MEANS_TO_ACTION_FOR_PREV_YEAR"),
                            QStringLiteral("DEC_OUT_TO_AIR_PLAN"), QStringLiteral("DEC_OUT_TO_AIR_FACT")},
                           QStringLiteral("\"_ID_2TP_S4\""), 401);
    r.section5 = readLines(data, idYear, QStringLiteral("2TP_S5"), QStringLiteral("ROW"), QStringLiteral("M_CODE"), names,
                           {QStringLiteral("OUT_AIR_FROM_FUEL"), QStringLiteral("OUT_AIR_FROM_OTHER")}, byRow, 0);
    r.express = readLines(data, idYear, QStringLiteral("2TP_EXPRESS"), QStringLiteral("ROW"), QString(),
                          {QStringLiteral("ROW_NAME")}, {QStringLiteral("EMISSIONS")}, byRow, 0);
    return r;
}

QList<std::pair<qint64, QString>> yearSites(const QSqlDatabase &data, qint64 idYear)
{
    QList<std::pair<qint64, QString>> sites;
    QSqlQuery q = execSql(data, QStringLiteral("select \"_ID_OBJECTNV\", NAME from OBJECTSNV where ID_YEAR = ? "
                                               "order by NAME, \"_ID_OBJECTNV\""),
                          {idYear});
    while (nextRow(q))
        sites << std::pair{q.value(0).toLongLong(), q.value(1).toString()};
    return sites;
}

static QVariant figure(const Amount &a) { return a ? QVariant(*a) : QVariant(); }

ReportData computeSiteReport(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idOrg, qint64 idYear,
                             qint64 site, int nitricOxideRule)
{
    ReportData r = readRequisites(data, idOrg, idYear);
    QSqlQuery q = execSql(data, QStringLiteral("select NAME, ADDRESS from OBJECTSNV where \"_ID_OBJECTNV\" = ? and ID_YEAR = ?"),
                          {site, idYear});
    if (!nextRow(q))
        throw DbError(QStringLiteral("Объект негативного воздействия не найден среди промплощадок отчетного года."));
    r.siteName = q.value(0).toString();
    r.siteAddress = q.value(1).toString();

    const CalcInput in = readCalcInput(data, service, idYear, nitricOxideRule, site);
    const SectionsResult s = computeSections(in);
    const QVariant mark(NotApplicable);
    QList<Section1Row> rows1 = s.section1;
    std::sort(rows1.begin(), rows1.end(), [](const Section1Row &a, const Section1Row &b) { return a.row < b.row; });
    for (const Section1Row &x : rows1)
        r.section1 << ReportLine{x.row, x.code, {fixedRowText(1, x.row).name},
                                 {figure(x.notCleanAll), figure(x.notCleanIza), figure(x.inWaste), figure(x.inClean),
                                  figure(x.inUtil), figure(x.toAir), x.writesNorms ? figure(x.normPdv) : mark,
                                  x.writesNorms ? figure(x.normVsv) : mark}};
    int n = 201;
    for (const Section2Row &x : s.section2)
        r.section2 << ReportLine{n++, x.code, {x.name.value_or(QString())},
                                 {figure(x.toAir), figure(x.normPdv), figure(x.normVsv)}};
    for (const Section3Row &x : s.section3)
        r.section3 << ReportLine{x.row, {}, {fixedRowText(3, x.row).name},
                                 {double(x.sources), double(x.organised), x.accepted, x.actual}};
    for (const Section5Row &x : s.section5)
        r.section5 << ReportLine{x.row, x.code, {fixedRowText(5, x.row).name}, {figure(x.fuel), figure(x.other)}};
    // The urgent table as its "objects" filling makes it, over this site's records.
    Amount all, gases;
    for (const CalcRecord &c : in.records) {
        if (!c.inYear)
            continue;
        all = all.value_or(0) + c.outFactAll.value_or(0);
        if (!c.hard)
            gases = gases.value_or(0) + c.outFactAll.value_or(0);
    }
    for (auto [row, value] : {std::pair{101, all}, std::pair{103, gases}})
        r.express << ReportLine{row, {}, {fixedRowText(0, row).name}, {figure(value)}};
    return r;
}

ReportData reportData(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idOrg, qint64 idYear, qint64 site,
                      int nitricOxideRule)
{
    return site < 0 ? readReportData(data, idOrg, idYear)
                    : computeSiteReport(data, service, idOrg, idYear, site, nitricOxideRule);
}

} // namespace kal
