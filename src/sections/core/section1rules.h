#pragma once
#include <QString>
#include <QStringList>

namespace kal {


// The figures of a section 1 row the cell rules compare (an empty cell counts as 0).
struct Section1Figures {
    double notCleanAll = 0, notCleanIza = 0, inWaste = 0, inClean = 0, inUtil = 0, toAir = 0, normPdv = 0,
           normVsv = 0;
};

// The columns of section 1 that the totals of rows 101 and 103 sum.
QStringList section1TotalColumns();
// Computed cells, never typed into: the total columns of rows 101 and 103, and the column
// "выброшено за год" of every row.
bool isSection1ComputedCell(int row, const QString &field);
// A cell whose figure breaks a rule of the form (shown light red, never refused).
bool breaksSection1Rule(const QString &field, const Section1Figures &f);
// The rule a light red cell breaks, in the user's words.
QString section1RuleText(const QString &field, const Section1Figures &f);

} // namespace kal
