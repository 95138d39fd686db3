#pragma once
// What the administrator of a Firebird server does with the program's data database there:
// a program folder's data file moved onto the server with Firebird's own backup and restore,
// and a database on the server brought up to this program's schema. Both need a login of the
// server that may create and replace databases (SYSDBA, or the database's owner).
#include "backup.h"
#include "connection.h"
#include "schema.h"

namespace kal {

// The role the officers connect with.
inline constexpr const char *OfficerRole = "KALVORA_OFFICER";

struct ServerMove {
    QString database;      // the alias or path on the server
    DataContents contents; // what the moved database holds
    QStringList officers;  // who holds the officers' role in it
    bool replaced = false; // a database was there and has been replaced
};

// Moves the data file `dataFile` (this program's, at the latest schema) to `settings.data` on
// the server. The file is backed up and the backup checked; a database already there that
// holds organisations is refused unless `replace`, one of another program always; then the
// backup is restored there through the server's service manager, and whoever holds the
// officers' role in the server's service database, or held it in the replaced one, gets it.
// The data file is only read. On a failure DbError says why; a database already there is
// unchanged unless the restore over it had begun.
ServerMove moveDataToServer(const QString &dataFile, const ConnectionSettings &settings, bool replace,
                            const TaskProgress &progress = {});

struct ServerUpgrade {
    int from = 0, to = 0;
    QString backupOnServer; // the backup taken before, a file of the server
};

// Brings `settings.data` up to the latest schema of `steps`: first the server writes a backup
// of it beside its file ("<file>.vN.fbk"), then every missing step runs in one transaction.
// A database at the latest version is left alone (from == to); one of a newer version is
// refused.
ServerUpgrade upgradeServerData(const ConnectionSettings &settings, const QList<SchemaStep> &steps);

} // namespace kal
