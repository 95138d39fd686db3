#pragma once

namespace kal {

class TDM;

// The rules of the year's substance list, installed on the data module's copy: a new record
// starts on the source of the row that was current with zero figures; a figure emptied in
// the edit is saved as 0; the actual total is the sum of its three parts, kept to the
// figures' precision. A row put back by an undo keeps the figures it is given.
void installMatterRules(TDM &dm);

} // namespace kal
