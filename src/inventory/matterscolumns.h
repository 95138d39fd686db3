#pragma once
#include "grid/tablemodel.h"

namespace kal {

// The columns of a substance record as the grids show them, from the code and name through
// the norms and actual emissions to the cleaning figures: the annual grid and the quarter's
// grid take theirs from here.
QList<ColumnDef> substanceColumns();

// The columns of the substance grid, with the colours of their cells.
QList<ColumnDef> mattersColumns(WorkingCopy *matters);

} // namespace kal
