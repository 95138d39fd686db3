#pragma once
#include "formmodel.h"
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

class QSqlDatabase;

namespace kal {

class TDM;

// A cell of a computed section: a figure, or no value (an empty cell).
using Amount = std::optional<double>;

// One substance record as the calculations see it.
struct CalcRecord {
    qint64 key = -1;           // _ID_MATTER
    bool inYear = true;        // MATTERS.ID_YEAR is the reporting year
    bool siteInYear = false;   // its source's site belongs to the reporting year (section 5)
    qint64 source = -1;        // ID_POLLUTER
    bool sourceKnown = false;  // the source row exists
    int sourceType = -1;       // POLLUTERS.TYPE: 0 organised, 1 fugitive
    int sourceGroup = -1;      // POLLUTERS.GROUP: 0 technology, 1 energy
    int code = 0;
    std::optional<QString> name;
    bool hard = false, hydrocarbon = false, los = false; // the flags are 'T'
    std::optional<QString> hardFlag;                     // IS_HARD as stored
    Amount outFactAll, gasAll, gasCatch, gasUtil, normPdv, normVsv;
};

// Everything the five sections are computed from: the records of a year (or of one site
// of it), the three substance lists of the service database and the nitrogen-oxide rule.
struct CalcInput {
    QVector<CalcRecord> records;
    int nitricOxideRule = 1;     // 0: NO counted as NO2 with 1.53; otherwise among the others
    QList<int> required;         // in ascending priority
    QList<int> specific;         // a code listed twice counts its records twice
    QSet<int> excluded;
    QHash<int, QString> referenceNames; // names of the required codes from the reference
};

// The records a section 1 row sums, by the row's code as a number (1 for row 101, 2, 4, 330,
// 337, 301, 401, 6, 5 for row 109) under the rule; none for a code the form does not know.
// The calculation sums these records and the detail window lists them. Rows 103 and 109 are
// what is left: the records of no row subtracted from them.
using RecordTest = std::function<bool(const CalcRecord &)>;
std::optional<RecordTest> section1Selection(int code, int rule);

// The tables of the form computed from a year's records: pure functions, the same for the
// fill, the recalculation after a rule change and a report per site. Every figure is kept
// to the figures' precision, and a total is made from its rows as they are kept, so that
// the form's ratios hold exactly. Section 1 leaves the norms of its rows 101 to 103 and
// 107 to 109 as not applicable.
FormTable computeSection1(const CalcInput &input);
// requiredOnly: the required substances alone, as clearing the section makes it.
FormTable computeSection2(const CalcInput &input, bool requiredOnly = false);
FormTable computeSection3(const CalcInput &input);
FormTable computeSection5(const CalcInput &input);
// The urgent-form table from records: row 101 all of them, row 103 those whose flag of solid
// substances is set to anything but 'T' (an empty flag is not counted, as the database
// compares it); no records give empty rows.
struct ExpressRecord {
    Amount outFactAll;
    std::optional<QString> hardFlag;
};
FormTable computeExpress(const QList<ExpressRecord> &records);
// Sections 1, 2, 3 and 5 and the urgent table over the annual records.
YearForm computeSections(const CalcInput &input);

// What one record adds to a cell of the form computed from a year's records: the computed
// cell is the sum of the shares of the year's records, to the figures' precision (totals and
// remainders such as rows 103 and 109 included: a record flagged in two groups takes its
// share out of row 109 twice). For section 1's columns 2 to 7 of every row and its norms in
// rows 104 to 106, section 2's columns 2 to 4 of the row of the line's code (and name, where a
// record carries it), section 3's permitted and actual emissions (columns 3 and 4), section 5,
// and the urgent table over the annual records. None for a cell that is no sum of records
// (section 3's counts of sources, section 4, a norm that does not apply, a row the
// calculation does not make). Rows are known by their code where the table has one.
using RecordShare = std::function<double(const CalcRecord &)>;
std::optional<RecordShare> cellShare(const CalcInput &input, int table, const FormLine &line, int column);

// Reads the input of a reporting year: its records with their sources and sites, and the
// service lists. site >= 0 keeps the records of that site only. Without otherYears the records
// that carry another year on a site of this one are left out: only section 5 counts them.
CalcInput readCalcInput(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int rule,
                        qint64 site = -1, bool otherYears = true);

// Writes a computed table of a year: the figures of its fixed rows (sections 1, 3, 5 and
// the urgent table; a cell that does not apply is left as stored), or the rows of section 2
// anew. Part of the caller's transaction.
void writeFormTable(const QSqlDatabase &data, qint64 idYear, const FormTable &table);

// Which sections a calculation writes.
enum SectionSet { Section1 = 1, Section2 = 2, Section3 = 4, Section4 = 8, Section5 = 16, AllSections = 31 };

// Computes and writes the chosen sections of a year in one transaction (all or nothing;
// section 1 also resets YEARS.2TP_S1_CHANGED, section 4 is emptied; sections 1, 3 and 5
// record the nitrogen-oxide rule they were computed under), clears the history of edits and
// reloads the open working copies of those sections. Throws DbError and changes nothing on
// a failure.
void calcSections(TDM &dm, qint64 idYear, int rule, int sections);

// The nitrogen-oxide rule (0 or 1) a year's form was last computed under; none for a year
// never computed since the rule was recorded.
std::optional<int> computedRule(const QSqlDatabase &data, qint64 idYear);

} // namespace kal
