#pragma once
#include "connection.h"
#include "edithistory.h"
#include "lookupindex.h"
#include "schema.h"
#include "workingcopy.h"
#include "workingstate.h"
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <functional>

namespace kal {

inline const QString DataFileName = QStringLiteral("2TP_AIR_DATA.FDB");
inline const QString ServiceFileName = QStringLiteral("2TP_AIR_SERVICE.FDB");
// The program's entry in the FILES register.
inline const QString ProgramFileName = QStringLiteral("Kalvora-2ТП (воздух).exe");

struct ConnectResult {
    bool ok = false;
    QString error;          // the database's or the file system's text when !ok
    QString cause;          // the cause in the user's words, where it is known
    bool serviceReplaced = false;
    int upgradedFrom = 0;   // the data file's schema version before an upgrade, 0 when none ran
    QString upgradeCopy;    // the copy of the file kept before that upgrade
};

// File operations of the service refresh and of the copy kept before an upgrade; tests
// replace them to make one fail.
struct FileOps {
    std::function<bool(const QString &from, const QString &to)> rename;
    std::function<bool(const QString &path)> remove;
    std::function<bool(const QString &from, const QString &to)> copy;
    static FileOps real();
};

// Rows another officer's committed transaction changed in one table: of a reporting year, or
// (idYear 0) the organisations and their lists of years. No keys: the whole table.
struct OthersChange {
    qint64 idYear = 0;
    QString table;
    QList<qint64> keys;
};

// The data module: both connections and every dataset, for the whole run.
class TDM : public QObject {
    Q_OBJECT
public:
    explicit TDM(WorkingState *state, QObject *parent = nullptr);
    ~TDM() override;

    WorkingState *state() const { return m_state; }
    void setState(WorkingState *state) { m_state = state; }

    // Opens both databases of the program folder, brings an older data file up to the
    // program's schema (keeping a copy of it first), takes a waiting service replacement,
    // records the versions in FILES and opens the organisation list. A data file of a newer
    // schema is refused untouched. Never throws.
    // With server settings (setConnection) both databases are those of the server instead:
    // nothing of the program folder is used, the reference is the administrator's to update,
    // and a data database of an older schema is refused (the administrator upgrades it).
    ConnectResult connectToBase(const QString &programFolder, const QString &programVersion,
                                const FileOps &ops = FileOps::real());
    // How the databases are reached from the next connectToBase on.
    void setConnection(const ConnectionSettings &settings) { m_connection = settings; }
    const ConnectionSettings &connection() const { return m_connection; }
    // Whether the databases are those of a server several officers share.
    bool isShared() const { return m_connection.server; }
    // On a server: follows the changes other officers commit to the organisations and to this
    // year (-1: none) and tells them by changedByOthers.
    void watchYear(qint64 idYear);
    // Reads what others committed since the last reading (an event brings the program here;
    // F5 too) and emits changedByOthers when there is any.
    void readOthersChanges();
    // The cause of a failed connection to a server in the user's words.
    static QString serverCause(const ConnectionSettings &settings, const QString &error);
    // The steps an older data file is brought up with: the program's own unless replaced
    // (tests add a failing one).
    void setSchemaSteps(const QList<SchemaStep> &steps) { m_schemaSteps = steps; }
    // Runs before a waiting service database replacement is taken (the program makes an
    // automatic copy there); false puts the replacement off to a later start.
    void setBeforeServiceRefresh(std::function<bool()> f) { m_beforeServiceRefresh = std::move(f); }
    // The schema version of the connected data file (after any upgrade), 0 when not connected.
    int schemaVersion() const { return m_schemaVersion; }
    void disconnect();
    // Detaches every database of the process and stops the embedded engine, as its own
    // signal handler would; the program ends right after.
    static void shutdownEngine();
    // Whether a file is a service database: it opens and holds the reference tables.
    static bool isUsableServiceDatabase(const QString &path);
    // The cause of a failed connection in the user's words, or an empty text.
    static QString connectionCause(const QString &folder, const QString &error);

    QSqlDatabase ConnectionData() const;
    QSqlDatabase ConnectionService() const;
    bool isDataOpen() const;

    // Draws the next value of a generator ("select GEN_ID(…, 1) From RDB$DATABASE"), as
    // the 64-bit number the database gives.
    qint64 newId(const QString &generator) const { return newId(ConnectionData(), generator); }
    static qint64 newId(const QSqlDatabase &db, const QString &generator);

    // Datasets, by the names the rest of the program uses.
    WorkingCopy *DataSetOrg;
    WorkingCopy *DataSetOrgYears;
    WorkingCopy *MemTableEhObjectsNV;
    WorkingCopy *MemTableEhPolluters;
    WorkingCopy *DataSetAllPolluters;
    WorkingCopy *MemTableEhMatters;
    WorkingCopy *MTDetailS1;
    WorkingCopy *DataSetObjectsNV_Q;
    WorkingCopy *DataSetAllPolluters_Q;
    WorkingCopy *MemTableEhMatters_Q;
    WorkingCopy *MemTableEh2tp_S1;
    WorkingCopy *MemTableEh2tp_S2;
    WorkingCopy *MemTableEh2tp_S3;
    WorkingCopy *MemTableEh2tp_S4;
    WorkingCopy *MemTableEh2tp_S5;
    WorkingCopy *MemTableEh2tp_Express;
    WorkingCopy *MemTableEhMaterials;

    // The user's edits of the open year that can be undone and redone.
    EditHistory *history() const { return m_history; }

    // The name of a site of the year's site list, or an empty text.
    QString siteName(const QVariant &idSite) const { return m_siteIndex->value(idSite, "NAME").toString(); }
    // The name of a quarterly site of the year's quarterly site list, or an empty text.
    QString siteNameQ(const QVariant &idSite) const { return m_siteQIndex->value(idSite, "NAME").toString(); }

    // The amount fields that follow the numeric text rule.
    static QStringList numericRuleFields(const QString &table);

signals:
    void organisationScrolled(const QString &fullName); // DataSetOrgAfterScroll
    // The engine has been asked to attach the databases (whether or not it could).
    void attached();
    // Other officers committed these changes.
    void changedByOthers(const QList<OthersChange> &changes);

private:
    void setupDatasets();
    void serviceRefresh(const QString &folder, const FileOps &ops, ConnectResult &r);
    void bringSchemaUpToDate(const QString &path, const FileOps &ops, ConnectResult &r);

    WorkingState *m_state;
    EditHistory *m_history;
    QString m_dataName, m_serviceName;
    ConnectionSettings m_connection;
    qint64 m_watchedYear = -1;
    qint64 m_connectionId = 0;
    qint64 m_lastChange = 0;
    QSet<qint64> m_seenChanges; // read lately: a transaction may commit after a later one
    void connectToServer(ConnectResult &r);
    // The end of a connection: the organisations listed, or everything closed again with the
    // refusal's cause (the engine's text in the user's words, unless the schema refused).
    void connected(ConnectResult &r);
    void refused(ConnectResult &r, const DbError &e, const QString &cause);
    QList<SchemaStep> m_schemaSteps = schemaSteps();
    std::function<bool()> m_beforeServiceRefresh;
    int m_schemaVersion = 0;
    LookupIndex *m_polluterIndex = nullptr;
    LookupIndex *m_siteIndex = nullptr;
    LookupIndex *m_polluterQIndex = nullptr;
    LookupIndex *m_siteQIndex = nullptr;
};

} // namespace kal

Q_DECLARE_METATYPE(kal::OthersChange)
