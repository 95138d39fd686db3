#pragma once
#include <QList>
#include <QtGlobal>

namespace kal {

class TDM;
class WorkingCopy;
struct OthersChange;

// Every working copy that holds rows of the current reporting year.
QList<WorkingCopy *> yearDatasets(TDM &dm);

// Puts the row rules of the subsystems on the data module's working copies (the substance
// list's and the section tables'). Opening a year does it; so may anything that edits rows
// without opening one.
void installRowRules(TDM &dm);

// Opens the year's data: sites, sources, substances, the current quarter's records and
// the section tables (creating missing fixed rows). The edits of the year before can no
// longer be undone.
void openYearData(TDM &dm, qint64 idYear, int quarter);
// Reopens the quarterly records of one quarter of the year.
void openQuarterData(TDM &dm, qint64 idYear, int quarter);
// Closes every working copy of the year and forgets its edits.
void closeYearData(TDM &dm);

// What other officers' committed changes did to what this program shows.
struct OthersEffect {
    bool yearGone = false;         // the open year was deleted
    bool organisationGone = false; // the current organisation was deleted
    bool organisations = false;    // the list of organisations changed
    bool years = false;            // the current organisation's list of years changed
    bool requisites = false;       // the open year's requisites changed
    int rows = 0;                  // rows of the year's tables read again
};
// Reads again the rows of the open year (idYear) that others changed, in every working copy
// of their table that is open; tells what else changed. The copies must not be in edit.
OthersEffect applyOthersChanges(TDM &dm, const QList<OthersChange> &changes, qint64 idOrg, qint64 idYear);

} // namespace kal
