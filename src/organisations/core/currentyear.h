#pragma once
#include <QList>
#include <QtGlobal>

namespace kal {

class TDM;
class WorkingCopy;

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

} // namespace kal
