#pragma once
#include "dberror.h"
#include <QList>
#include <QSqlDatabase>
#include <QStringList>

namespace kal {

// The schema of the data database: its version, kept in FILES (the row named after the
// file; a file without it is version 1), and the steps that bring an older file up to date.
// The steps are the scripts of db/upgrades, carried by the program as resources.
constexpr int BaselineSchemaVersion = 1;

struct SchemaStep {
    int version = 0; // the version the step brings a file to
    QString name;    // the script's name, "002_email.sql"
    QString script;
};

// A connection refused because of the file's schema; its message is for the user as it is.
class SchemaError : public DbError {
public:
    using DbError::DbError;
};

// The program's own steps, in order.
const QList<SchemaStep> &schemaSteps();
// The version a file has once every step has run.
int latestSchemaVersion(const QList<SchemaStep> &steps);

// The statements of a script, split at ";" outside texts, quoted names and comments;
// "SET TERM" changes the terminator as in isql and is not itself a statement.
QStringList scriptStatements(const QString &script);

// The schema version of an open data database. Throws SchemaError when its text is no version.
int schemaVersion(const QSqlDatabase &db);
// Runs every step above the version `from`, then records the new version, all in one
// transaction. Throws SchemaError naming the step that failed; then nothing has changed.
void runSchemaSteps(const QSqlDatabase &db, int from, const QList<SchemaStep> &steps);

// The name, beside the file, of the copy kept before an upgrade of a file of the given
// version: "2TP_AIR_DATA.FDB.v1.bak", or "… .v1 (2).bak" and so on when that one exists.
QString upgradeCopyPath(const QString &file, int version);

} // namespace kal
