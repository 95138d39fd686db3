#pragma once
// The program's own checks of a data database, after Firebird's: rows that lost what they
// belong to, keys a generator would give again, section tables missing some of their fixed
// rows. Each finding is said in the user's words.
#include <QList>
#include <QSqlDatabase>
#include <QString>

namespace kal {

struct ConsistencyFinding {
    QString text;
    // A generator behind its table's keys: the next new row would be refused. Moving the
    // generator on is safe (repairGenerators).
    bool generatorBehind = false;
};

QList<ConsistencyFinding> checkConsistency(const QSqlDatabase &db);
// Moves every generator that is behind its table's largest key up to that key, in one
// transaction. Returns how many were moved.
int repairGenerators(const QSqlDatabase &db);

} // namespace kal
