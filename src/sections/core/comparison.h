#pragma once
#include "calculation.h"
#include "formmodel.h"
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <optional>

namespace kal {

// A change between two years is highlighted beyond this many per cent unless the settings say
// otherwise.
constexpr double DefaultChangeThreshold = 20.0;

// The tables compared, in the order they are listed: sections 1, 2, 3 and 5 and the urgent
// table (section 4 lists measures, not emissions).
inline constexpr int ComparedTables[] = {1, 2, 3, 5, 0};

// One figure of the form in two years: a row and form column of a table.
struct CellChange {
    enum Kind { Same, Changed, Appeared, Vanished };
    int table = 0;
    int row = 0;      // the row's number in this year's form, or in the other's for a row this year lacks
    int otherRow = 0; // its number in the other year's form; 0 when that year lacks the row
    QString code;
    QString name;     // the row's name as the form shows it, on one line
    int column = 0;   // the form column's number
    int decimals = 3; // the column's decimals as the form shows it
    bool rowInMine = true, rowInTheirs = true;
    FormCell mine, theirs;          // an empty cell where the year lacks the row
    double difference = 0;          // this year's figure less the other's, an empty cell counting as 0
    std::optional<double> percent;  // the difference against the other year's figure; none when that is 0
    Kind kind = Same;               // appeared: 0 or empty in the other year; vanished: the reverse
    bool beyond = false;            // beyond the threshold, and not below the form's last shown decimal

    QString kindText() const; // "появилась", "исчезла", or empty
};

// The form of a year against the form of another year of the same organisation.
struct FormComparison {
    int year = 0, otherYear = 0;
    // The nitrogen-oxide rule each form was computed under, where it is known.
    std::optional<int> rule, otherRule;
    double threshold = DefaultChangeThreshold;
    // Every figure that is not 0 in at least one of the two years, in the form's order:
    // tables as ComparedTables lists them, this year's rows (then the rows only the other year
    // has), columns by number.
    QList<CellChange> cells;

    bool rulesDiffer() const { return rule && otherRule && *rule != *otherRule; }
    // The warning that heads a comparison of forms computed under different rules; empty when
    // they are not.
    QString rulesNotice() const;
    // The rows whose emission changed most, biggest first, by their cell of what went into the
    // air: column 7 of the rows of section 1 that are not totals of other rows (101 and 103),
    // column 2 of section 2. (Section 5 and the urgent table split or repeat rows of section 1;
    // section 3 counts sources.) A row that appeared or vanished goes before one that changed as
    // much.
    QList<int> biggestChanges(int count = 3) const;
    int beyondCount() const;
};

// Compares two forms: rows by their code (section 2 by code, and by name where a code has
// more than one row in either year; section 3 and the urgent table by number), columns by their
// form number. Pure: nothing is read.
FormComparison compareForms(const YearForm &mine, const YearForm &theirs, double threshold);

// Whether a form holds any figure other than 0 (a year whose form was filled).
bool hasFilledForm(const YearForm &form);

struct OrgYear {
    qint64 id = -1;
    int year = 0;
};
// The other years of the organisation a year belongs to, latest first.
QList<OrgYear> otherYears(const QSqlDatabase &data, qint64 idYear);
// The year compared with unless another is chosen: the nearest earlier year whose form is filled.
std::optional<OrgYear> previousFilledYear(const QSqlDatabase &data, qint64 idYear);
// The year a comparison window starts with: the nearest earlier filled year, else the nearest
// other year (earlier first).
std::optional<OrgYear> defaultComparedYear(const QSqlDatabase &data, qint64 idYear);

// Reads the stored forms and rules of two years and compares them. Reads only.
FormComparison compareYears(const QSqlDatabase &data, qint64 idYear, qint64 idOther, double threshold);

// ------------------------------------------------------------------ why a figure changed

// What a group of substance records adds to a figure in each year: a site, a source of it or
// a substance of a source. Sites and sources are matched across the years by their names,
// substances by their code.
struct ChangeGroup {
    enum Presence { Both, New, Gone }; // new: not in the other year's inventory; gone: not in this year's
    QString name;  // the site's or source's name, or the substance's
    int code = 0;  // the substance's code
    double mine = 0, theirs = 0;
    Presence presence = Both;
    QList<ChangeGroup> children; // the sources of a site, the substances of a source; biggest change first

    double difference() const { return mine - theirs; }
};

// A year's inventory as an explanation reads it: its records as the calculation sees them under
// the rule the year was computed under, and its sites and sources by name. Section 5 also counts
// the records that carry another year on a site of this one: an explanation of section 5 needs
// them read (otherYears), the other tables do not.
struct YearInventory {
    int year = 0;
    bool otherYears = false;
    CalcInput input;
    struct Source {
        QString site, source;
    };
    QHash<qint64, Source> sources; // source key → its site's and its own name
    QList<QString> sites;          // the year's sites, sources or not
};
YearInventory readYearInventory(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int year, int rule,
                                bool otherYears = false);

struct Explanation {
    CellChange cell;
    bool explained = false;    // the figure is a sum of substance records
    double mineSum = 0, theirsSum = 0; // the sums of what the records add, to the figures' precision
    int rule = 1, otherRule = 1;       // the rules the records were read under
    QList<ChangeGroup> sites;          // biggest change first

    // The form's figure is not what its records add up to: corrected by hand, or the records
    // changed after the form was filled.
    bool mineDiffers() const;
    bool theirsDiffers() const;
    // The sources of every site, biggest change first.
    QList<const ChangeGroup *> sourcesByChange() const;
};

// The records behind a changed figure in both years: those the calculation sums for the row
// (the section 1 detail's selection), grouped by site, source and substance, matched across the
// years, biggest contributors to the change first. The row is taken from the forms as each year
// has it (from the other year's where one lacks it).
Explanation explainChange(const CellChange &cell, const YearForm &mine, const YearForm &theirs,
                          const YearInventory &mineInventory, const YearInventory &theirInventory);

} // namespace kal
