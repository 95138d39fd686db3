// Loads the service reference lists (db/service/*.csv) into a freshly built service database.
// Usage: kalvora-dbload <database file> <folder with the csv files>
#include "store/csv.h"
#include "store/firebirdenv.h"
#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <cstdio>

// Reads the file as UTF-8, parses it with kal::parseCsv and requires the first row to equal header
// exactly, in order and case. It drops that row and requires every other row to have as many
// fields as header, so callers may index r[0] to r[header.size() - 1] without checks. An empty
// file fails the header test. Every failure is thrown as a QString, which main's catch prints
// before returning 1.
static QList<QStringList> readCsv(const QString &path, const QStringList &header)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw QStringLiteral("cannot read %1").arg(path);
    QList<QStringList> rows = kal::parseCsv(QString::fromUtf8(f.readAll()));
    if (rows.isEmpty() || rows.first() != header)
        throw QStringLiteral("%1: expected the header %2").arg(path, header.join(';'));
    rows.removeFirst();
    for (const QStringList &r : rows)
        if (r.size() != header.size())
            throw QStringLiteral("%1: a row with %2 fields: %3").arg(path).arg(r.size()).arg(r.join(';'));
    return rows;
}

// Trims before converting, so " 42 " gives 42, while an empty cell or "4a" throws with the file
// path and the raw text.
static int toCode(const QString &path, const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok)
        throw QStringLiteral("%1: not a code: %2").arg(path, text);
    return n;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // argc counts the program name, so 3 means exactly two arguments. A usage error returns 2, and
    // a failed load returns 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: kalvora-dbload <database> <csv folder>\n");
        return 2;
    }
    kal::ensureFirebirdLock();
    const QString dbPath = QString::fromLocal8Bit(argv[1]);
    const QString dir = QString::fromLocal8Bit(argv[2]);
    {
        // A named connection ("load") lets removeDatabase at the end release exactly this one.
        // QIBASE is Qt's InterBase/Firebird driver.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("load"));
        db.setDatabaseName(dbPath);
        db.setUserName(QStringLiteral("SYSDBA"));
        // Sets the connection's character set to UTF-8, the same encoding the CSV files are
        // decoded from.
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
        try {
            if (!db.open())
                throw db.lastError().text();
            // All inserts share one transaction. Any throw below reaches the catch, which rolls
            // back, so a failed load leaves none of the four tables half filled.
            db.transaction();
            QSqlQuery q(db);
            // Binds the values by position to whatever statement q last prepared and executes it.
            // Each prepare below therefore switches what run inserts into.
            auto run = [&q](const QVariantList &values) {
                for (int i = 0; i < values.size(); ++i)
                    q.bindValue(i, values[i]);
                if (!q.exec())
                    throw q.lastError().text();
            };

            const QString mpath = dir + QStringLiteral("/materials.csv");
            q.prepare(QStringLiteral("insert into MATERIALS (CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS) values (?, ?, ?, ?, ?)"));
            for (const QStringList &r : readCsv(mpath, {"CODE", "NAME", "IS_HYDROCARBON", "IS_HARD", "IS_LOS"})) {
                // Columns 2 to 4 must be exactly "T" or "F", case-sensitive and untrimmed, and are
                // stored as that text.
                for (int i = 2; i < 5; ++i)
                    if (r[i] != QLatin1String("T") && r[i] != QLatin1String("F"))
                        throw QStringLiteral("%1: flag %2 of code %3").arg(mpath, r[i], r[0]);
                run({toCode(mpath, r[0]), r[1], r[2], r[3], r[4]});
            }

            const QString rpath = dir + QStringLiteral("/req_materials.csv");
            q.prepare(QStringLiteral("insert into REQ_MATERIALS (CODE, PRIORITY) values (?, ?)"));
            for (const QStringList &r : readCsv(rpath, {"CODE", "PRIORITY"}))
                run({toCode(rpath, r[0]), toCode(rpath, r[1])});

            // Both lists have the single column CODE. The table name is the file stem upper-cased,
            // so spec_materials.csv fills SPEC_MATERIALS.
            for (const char *name : {"spec_materials", "exc_materials"}) {
                const QString path = dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".csv");
                q.prepare(QStringLiteral("insert into %1 (CODE) values (?)").arg(QString::fromLatin1(name).toUpper()));
                for (const QStringList &r : readCsv(path, {"CODE"}))
                    run({toCode(path, r[0])});
            }
            // Releases the last statement's state before the commit.
            q.finish();
            if (!db.commit())
                throw db.lastError().text();
        } catch (const QString &e) {
            std::fprintf(stderr, "kalvora-dbload: %s\n", qPrintable(e));
            db.rollback();
            db.close();
            return 1;
        }
        // Closing inside the block lets db go out of scope before removeDatabase, so the named
        // connection is no longer held when it is removed.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("load"));
    return 0;
}
