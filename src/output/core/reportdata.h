#pragma once
#include "sections/core/formmodel.h"
#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>

namespace kal {

// The form of another year of the organisation that a report is compared with.
struct ComparedForm {
    int year = 0;
    YearForm form;
    std::optional<int> rule; // the nitrogen-oxide rule it was computed under, where known
};

// Everything a report workbook prints and the check reads: the requisites of the
// organisation in the reporting year, and the form's tables.
struct ReportData {
    int year = 0;
    QString orgName, inn, kpp, address, okpo, post, compiler, phone, email;
    QDate documentDate;
    QString siteName, siteAddress; // a report for one object of negative impact
    YearForm form;
    // The nitrogen monoxide (code 304) the year's records emit: under the rule that counts it
    // among the other substances, it is the known difference between sections 1 and 2.
    double nitrogenMonoxide = 0;
    // The comparison with the nearest earlier year whose form is filled: that form, the rule this
    // form was computed under, the required substances of section 2 and the threshold beyond
    // which a change is remarked. No compared form: no warnings between periods, no sheet.
    std::optional<ComparedForm> compared;
    std::optional<int> rule;
    QList<int> requiredSubstances;
    double changeThreshold = 20;
};

// Reads the stored report of a year: the year's requisites, the organisation's where the
// year's are empty, and the six tables as stored. Reads only.
ReportData readReportData(const QSqlDatabase &data, qint64 idOrg, qint64 idYear);

// The sites (objects of negative impact) of a year: key and name, in name order.
QList<std::pair<qint64, QString>> yearSites(const QSqlDatabase &data, qint64 idYear);

// The report of one site of a year: the requisites as stored, the site's name and address,
// and the sections computed afresh from that site's records under the rule (section 4,
// which is kept for the organisation, stays empty; the urgent table sums the site's annual
// records). Nothing stored changes.
ReportData computeSiteReport(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idOrg, qint64 idYear,
                             qint64 site, int nitricOxideRule);

// Adds what the comparison with another year needs to the stored report of a year: the form of
// the year idOther, or of the nearest earlier year with a filled form (none when there is no
// such year), the rules, the required substances and the threshold. Reads only.
void addComparedYear(ReportData &report, const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear,
                     double threshold, qint64 idOther = -1);

// The report's form against its compared form (call only with one).
struct FormComparison;
FormComparison reportComparison(const ReportData &report);

// What a report prints: the stored report (site < 0) or that of one site.
ReportData reportData(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idOrg, qint64 idYear, qint64 site,
                      int nitricOxideRule);

} // namespace kal
