#pragma once
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>
#include <optional>

class QSqlDatabase;

namespace kal {

class TDM;

// A cell of a computed section: a figure, or no value (an empty cell).
using Amount = std::optional<double>;

// One substance record as the calculations see it.
struct CalcRecord {
    bool inYear = true;        // MATTERS.ID_YEAR is the reporting year
    bool siteInYear = false;   // its source's site belongs to the reporting year (section 5)
    qint64 source = -1;        // ID_POLLUTER
    bool sourceKnown = false;  // the source row exists
    int sourceType = -1;       // POLLUTERS.TYPE: 0 organised, 1 fugitive
    int sourceGroup = -1;      // POLLUTERS.GROUP: 0 technology, 1 energy
    int code = 0;
    std::optional<QString> name;
    bool hard = false, hydrocarbon = false, los = false; // the flags are 'T'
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

struct Section1Row {
    int row = 0;
    QString code;
    Amount notCleanAll, notCleanIza, inWaste, inClean, inUtil, toAir;
    bool writesNorms = false;
    Amount normPdv, normVsv;
};

struct Section2Row {
    QString code;
    std::optional<QString> name;
    Amount toAir, normPdv, normVsv;
};

struct Section3Row {
    int row = 0;
    int sources = 0, organised = 0;
    double accepted = 0, actual = 0;
};

struct Section5Row {
    int row = 0;
    QString code;
    Amount fuel, other;
};

struct SectionsResult {
    QList<Section1Row> section1; // rows 101 … 109
    QList<Section2Row> section2;
    QList<Section3Row> section3; // rows 301 … 303
    QList<Section5Row> section5; // rows 501 … 505
};

// The sections of the form computed from a year's records: a pure function, the same for
// the fill, the recalculation after a rule change, the form check and a report per site.
SectionsResult computeSections(const CalcInput &input);
QList<Section1Row> computeSection1(const CalcInput &input);
QList<Section2Row> computeSection2(const CalcInput &input);
QList<Section3Row> computeSection3(const CalcInput &input);
QList<Section5Row> computeSection5(const CalcInput &input);

// Reads the input of a reporting year: its records with their sources and sites, and the
// service lists. site >= 0 keeps the records of that site only.
CalcInput readCalcInput(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int rule,
                        qint64 site = -1);

// The records behind a section 1 row, as a condition on MATTERS (after "ID_YEAR = ?"), by
// the row's code as a number; none for a code the form does not know.
std::optional<QString> section1DetailCondition(int code, int rule);

// Which sections a calculation writes.
enum SectionSet { Section1 = 1, Section2 = 2, Section3 = 4, Section4 = 8, Section5 = 16, AllSections = 31 };

// Computes and writes the chosen sections of a year in one transaction (all or nothing;
// section 1 also resets YEARS.2TP_S1_CHANGED, section 4 is emptied), then reloads the
// open working copies of those sections. Throws DbError and changes nothing on a failure.
void calcSections(TDM &dm, qint64 idYear, int rule, int sections);

} // namespace kal
