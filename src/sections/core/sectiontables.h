#pragma once
#include <QString>

namespace kal {

class TDM;

// The not-applicable mark of a section cell: shown blank, grey and read-only.
constexpr double NotApplicable = -987654321234567.0;
bool isNotApplicable(double v);

// Open a section table's working copy for the current year, creating its fixed rows when
// the year lacks them or when reseed is set. Each seeding runs in one transaction and clears
// the history of edits.
void openSection1(TDM &dm, bool reseed);
void openSection2(TDM &dm, bool reseed); // reseed: rebuilt from the required substances
void openSection3(TDM &dm, bool reseed);
void openSection4(TDM &dm, bool reseed); // reseed: the year's rows deleted
void openSection5(TDM &dm, bool reseed);
void openExpressTable(TDM &dm, bool reseed);
void openSectionTables(TDM &dm);

// A fixed row of a table as it is seeded: its code (empty where the table has none) and name.
// Section 0 is the urgent-form table. Empty texts for a row the table does not fix.
struct FixedRowText {
    QString code, name;
};
FixedRowText fixedRowText(int section, int row);

} // namespace kal
