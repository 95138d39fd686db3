#pragma once
#include "formmodel.h"
#include <QSqlDatabase>
#include <optional>

namespace kal {

// The three fillings of the urgent-form table: from the quarterly records of quarters 1 and 2,
// from the annual records, or from column 7 of section 1 (rows 101 and 103).
enum class ExpressFill { Quarters, Objects, Section1 };

// Sets EMISSIONS of rows 101 and 103 of a year in one transaction. The records' fillings are
// made by the one function that also makes the urgent table of a report per site
// (computeExpress): a sum over no records leaves the row empty; row 103 counts the records
// whose IS_HARD is not 'T' (an empty flag does not count, as the database compares it).
void fillExpressTable(const QSqlDatabase &data, qint64 idYear, ExpressFill mode);
// Whether the year's urgent table holds figures (typed or filled) that a filling would replace.
bool expressTableHoldsFigures(const QSqlDatabase &data, qint64 idYear);

// The urgent table of one site for its half year: the quarterly records of quarters 1 and 2
// of the quarterly sites of its name. Nothing when the year holds no records of those
// quarters (the site's annual records stand in then, as "Заполнить по объектам" takes them).
std::optional<FormTable> siteHalfYear(const QSqlDatabase &data, qint64 idYear, const QString &siteName);

} // namespace kal
