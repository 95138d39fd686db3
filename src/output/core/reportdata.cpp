/*
 * Builds the ReportData that the check and the workbook read. readReportData takes the stored
 * tables of a year. computeSiteReport recomputes the sections from one site's records and leaves
 * the store untouched, and reportData chooses between the two by the sign of the site key.
 * addComparedYear is called on a finished report to attach another year's form, the rules, the
 * required substances and the threshold. reportComparison may be called only after it has set
 * compared.
 */
#include "reportdata.h"
#include "sections/core/express.h"
#include "organisations/core/requisites.h"
#include "sections/core/calculation.h"
#include "sections/core/comparison.h"
#include "store/dberror.h"
#include "store/sql.h"

namespace kal {

// The requisites of the organisation in the reporting year.
static ReportData readRequisites(const QSqlDatabase &data, qint64 idOrg, qint64 idYear)
{
    ReportData r;
    // The year is looked up together with the organisation, so a year key belonging to another
    // organisation throws DbError just like an unknown one.
    const QVariant year = scalar(data, QStringLiteral("select \"YEAR\" from YEARS where \"_ID_YEAR\" = ? and ID_ORG = ?"),
                                 {idYear, idOrg});
    if (year.isNull())
        throw DbError(QStringLiteral("Отчетный год не найден в базе данных."));
    r.year = year.toInt();
    const OrgRequisites org = loadOrganisation(data, idOrg);
    const YearRequisites y = loadYear(data, idYear);
    // The year's value wins unless it is empty or whitespace, in which case the organisation's
    // value is used.
    auto either = [](const QString &a, const QString &b) { return a.trimmed().isEmpty() ? b : a; };
    // Name, INN and KPP always come from the organisation and have no per-year value.
    r.orgName = org.name;
    r.inn = org.inn;
    r.kpp = org.kpp;
    r.address = either(y.address, org.address);
    r.okpo = either(y.okpo, org.okpo);
    r.post = either(y.post, org.post);
    r.compiler = either(y.compiler, org.compiler);
    r.phone = either(y.phone, org.phone);
    r.email = either(y.email, org.email);
    r.documentDate = y.date;
    return r;
}

ReportData readReportData(const QSqlDatabase &data, qint64 idOrg, qint64 idYear)
{
    ReportData r = readRequisites(data, idOrg, idYear);
    r.form = readYearForm(data, idYear);
    r.nitrogenMonoxide =
        scalar(data, QStringLiteral("select sum(OUT_FACT_ALL) from MATTERS where ID_YEAR = ? and CODE = 304"), {idYear})
            .toDouble();
    return r;
}

void addComparedYear(ReportData &r, const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, double threshold,
                     qint64 idOther)
{
    r.changeThreshold = threshold;
    r.rule = computedRule(data, idYear);
    // Ordered by PRIORITY, so the list keeps that order. It is rebuilt on each call, not appended
    // to.
    QSqlQuery req = execSql(service, QStringLiteral("select CODE from REQ_MATERIALS order by PRIORITY asc"));
    r.requiredSubstances.clear();
    while (nextRow(req))
        r.requiredSubstances << req.value(0).toInt();
    std::optional<OrgYear> other;
    // An explicit year is read by key alone, without the organisation filter used in
    // readRequisites.
    if (idOther >= 0)
        other = OrgYear{idOther, scalar(data, QStringLiteral("select \"YEAR\" from YEARS where \"_ID_YEAR\" = ?"), {idOther}).toInt()};
    else
        other = previousFilledYear(data, idYear);
    // Clearing compared here drops a comparison left by an earlier call, so no warnings or sheet
    // refer to a stale year.
    if (!other) {
        r.compared.reset();
        return;
    }
    r.compared = ComparedForm{other->year, readYearForm(data, other->id), computedRule(data, other->id)};
}

FormComparison reportComparison(const ReportData &r)
{
    // Dereferences compared without a test, so the caller must have a compared form.
    FormComparison c = compareForms(r.form, r.compared->form, r.changeThreshold);
    c.year = r.year;
    c.otherYear = r.compared->year;
    c.rule = r.rule;
    c.otherRule = r.compared->rule;
    return c;
}

QList<std::pair<qint64, QString>> yearSites(const QSqlDatabase &data, qint64 idYear)
{
    QList<std::pair<qint64, QString>> sites;
    // Ordered by name and then by key, so sites with equal names still come out in a fixed order.
    QSqlQuery q = execSql(data, QStringLiteral("select \"_ID_OBJECTNV\", NAME from OBJECTSNV where ID_YEAR = ? "
                                               "order by NAME, \"_ID_OBJECTNV\""),
                          {idYear});
    while (nextRow(q))
        sites << std::pair{q.value(0).toLongLong(), q.value(1).toString()};
    return sites;
}

ReportData computeSiteReport(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idOrg, qint64 idYear,
                             qint64 site, int nitricOxideRule)
{
    ReportData r = readRequisites(data, idOrg, idYear);
    QSqlQuery q = execSql(data, QStringLiteral("select NAME, ADDRESS from OBJECTSNV where \"_ID_OBJECTNV\" = ? and ID_YEAR = ?"),
                          {site, idYear});
    // The site must belong to the reporting year; otherwise DbError is thrown before anything is
    // computed.
    if (!nextRow(q))
        throw DbError(QStringLiteral("Объект негативного воздействия не найден среди промплощадок отчетного года."));
    r.siteName = q.value(0).toString();
    r.siteAddress = q.value(1).toString();

    const CalcInput in = readCalcInput(data, service, idYear, nitricOxideRule, site);
    r.form = computeSections(in);
    // The urgent form speaks of the half year: the site's quarters 1 and 2 where the year has them.
    if (const std::optional<FormTable> half = siteHalfYear(data, idYear, r.siteName))
        r.form.table(0) = *half;
    // The monoxide total comes from the computed records, taking only those in the year with code
    // 304. A record without outFactAll adds 0.
    for (const CalcRecord &c : in.records)
        if (c.inYear && c.code == 304)
            r.nitrogenMonoxide += c.outFactAll.value_or(0);
    return r;
}

ReportData reportData(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idOrg, qint64 idYear, qint64 site,
                      int nitricOxideRule)
{
    // A negative site key selects the stored report, and any other key the recomputed report of
    // that site.
    return site < 0 ? readReportData(data, idOrg, idYear)
                    : computeSiteReport(data, service, idOrg, idYear, site, nitricOxideRule);
}

} // namespace kal
