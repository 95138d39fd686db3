#pragma once

namespace kal {

class TDM;

// The rules the section tables' working copies apply to a row they save, installed on the
// data module's copies:
// - every section: an empty quantity is saved as 0 (a row put back by an undo excepted);
// - section 1: every changed figure is rounded to three decimals; when column 2, 4 or 5
//   changed, column 7 becomes 2 + 4 − 5; rows 103 and 101 become the sums of their rows and
//   the year is marked as changed by hand, in the row's own transaction. The rules act on
//   what changed in the row, whatever number of cells a paste or a Delete changed; a row put
//   back by an undo keeps the values it is given, empty cells included, and only the totals
//   follow;
// - section 2: a new row starts with zero figures; a required substance is never deleted;
// - section 4: a new measure starts in group 3, not completed, with zero figures; its texts
//   are cut to 255 characters.
void installSectionRules(TDM &dm);

} // namespace kal
