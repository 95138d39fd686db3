#pragma once
#include "grid/tablemodel.h"

namespace kal {

// The columns of the substance grid, with the colours of their cells.
QList<ColumnDef> mattersColumns(WorkingCopy *matters);

} // namespace kal
