#pragma once
#include <QString>

namespace kal {

// The embedded engine keeps its lock files in FIREBIRD_LOCK. When it is unset, points it
// to a folder of the current user's own so that an ordinary user can open the databases.
// Also makes the process's character set UTF-8 when the environment's locale gives none (the
// engine reads file names in it). Must run before the first database call. Returns the
// folder in use.
QString ensureFirebirdLock();

} // namespace kal
