#pragma once
#include <QDate>
#include <QSqlDatabase>
#include <QStringList>
#include <functional>

namespace kal {

// The requisites of an organisation, in the order of its dialog.
struct OrgRequisites {
    QString name, inn, kpp, address, okpo, post, compiler, phone, email;
};
// The requisites of a reporting year; a null date leaves the stored date as it is.
struct YearRequisites {
    QString address, okpo, post, compiler, phone, email;
    QDate date;
};

// The problems the save question lists ("Поле «…»: …").
QStringList organisationProblems(const OrgRequisites &r);
QStringList yearProblems(const YearRequisites &r);
// The question shown when there are problems.
QString problemsQuestion(const QStringList &problems);

OrgRequisites loadOrganisation(const QSqlDatabase &db, qint64 idOrg);
YearRequisites loadYear(const QSqlDatabase &db, qint64 idYear);
// Save the requisites. With `was` (what the dialog read), only the fields that differ from it
// are written, and only while each still holds what was read: false when another user has
// changed one of them meanwhile (nothing is written then). Throws DbError when the row is gone.
bool saveOrganisation(const QSqlDatabase &db, qint64 idOrg, const OrgRequisites &r, const OrgRequisites *was = nullptr);
bool saveYear(const QSqlDatabase &db, qint64 idYear, const YearRequisites &r, const YearRequisites *was = nullptr);

// Adding a reporting year.
enum class AddYearResult { Added, OutOfRange, Duplicate, Cancelled };
constexpr int FirstYear = 2005;
constexpr int LastYear = 2050;
// What a new year took over from the nearest earlier one.
struct CarriedOver {
    int sites = 0, sources = 0, substances = 0;
};
// Text that is not a number counts as -1. On Added, *idYear holds the new key. With
// carryOver, every site, source and substance record (code, name, flags, norms) of the
// nearest earlier year is copied into the new one, its actual emissions and cleaning
// figures 0; all in the one transaction that adds the year. progress(done, total) is told
// how far the records are and may stop it: Cancelled, and nothing is added.
AddYearResult addYear(const QSqlDatabase &db, qint64 idOrg, const QString &yearText, bool copyFromOrganisation,
                      qint64 *idYear, bool carryOver = false, CarriedOver *carried = nullptr,
                      const std::function<bool(int done, int total)> &progress = {});
// Whether the organisation has a reporting year before the given one (any year: 0).
bool hasEarlierYear(const QSqlDatabase &db, qint64 idOrg, int year = 0);

} // namespace kal
