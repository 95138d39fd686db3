#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <memory>

namespace kal {

// A command of a whole year (the fill, the roll-up, an import, a carry-over, clearing a
// quarter or a section, deleting a year) or of a whole organisation takes it for as long as
// it runs: a second such command on the same year, from this program or another officer's,
// is refused at once with BusyError instead of waiting or interleaving. The lock is a row of
// WORK_LOCKS written by a transaction of its own that never waits and is rolled back when
// the lock goes out of scope, so nothing of it stays in the database, and a program that
// ends abnormally leaves nothing held. A lock this connection holds already is taken again
// at no cost (a command that calls another).
class WorkLock {
public:
    enum Kind : char { Year = 'Y', Organisation = 'O' };
    WorkLock(const QSqlDatabase &db, Kind kind, qint64 id);
    ~WorkLock();
    WorkLock(const WorkLock &) = delete;
    WorkLock &operator=(const WorkLock &) = delete;
    // Takes one more year or organisation for the same command.
    void add(Kind kind, qint64 id);

    // The message of a refusal.
    static QString busyMessage(Kind kind);

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace kal
