#pragma once
#include <QString>

namespace kal {

// Moves a finished temporary file over the target in one step, so that the target is either
// the old file or the new one, never a half-written one. On failure the temporary file is
// removed and DbError says why in Russian.
void replaceFileWith(const QString &temporary, const QString &path);

} // namespace kal
