/*
 * Keeps two named Firebird connections, one for data and one for the service reference, plus the
 * WorkingCopy datasets built over them, and opens them either as files in the program folder
 * through the embedded engine or as databases on a server. connectToBase is the entry point: it
 * closes whatever is open, then either checks the server schema and subscribes to change events,
 * or brings the local data file's schema up to date and swaps in a waiting service database before
 * recording versions in FILES. Success ends in connected and failure in refused, and attached is
 * emitted in both cases. On a shared base, readOthersChanges turns the CHANGE_LOG rows of other
 * connections into changedByOthers after each driver notification, and watchYear picks which
 * year's event is subscribed. FileOps lets the renames, removals and copies of those steps be
 * replaced.
 */
#include "tdm.h"
#include "dberror.h"
#include "sql.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDriver>
#include <QSqlError>
#include <atomic>
#include <ibase.h>
#include <cmath>
#include <limits>

namespace kal {

// The operations act on disk through QFile. Each returns false on failure, and serviceRefresh and
// bringSchemaUpToDate check that result before going on.
FileOps FileOps::real()
{
    FileOps ops;
    ops.rename = [](const QString &a, const QString &b) { return QFile::rename(a, b); };
    ops.remove = [](const QString &p) { return QFile::remove(p); };
    ops.copy = [](const QString &a, const QString &b) { return QFile::copy(a, b); };
    return ops;
}

TDM::TDM(WorkingState *state, QObject *parent)
    : QObject(parent), m_state(state), m_history(new EditHistory(this))
{
    // The counter is process-wide and atomic, so each TDM gets its own pair of connection names
    // even when instances are made on different threads: the first gets ConnectionData#1 and
    // ConnectionService#1, the second #2. Both names are registered before setupDatasets binds
    // datasets to them.
    static std::atomic<int> counter{0};
    const int n = ++counter;
    m_dataName = QStringLiteral("ConnectionData#%1").arg(n);
    m_serviceName = QStringLiteral("ConnectionService#%1").arg(n);
    for (const QString &name : {m_dataName, m_serviceName}) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
    }
    setupDatasets();
}

TDM::~TDM()
{
    disconnect();
    // Child datasets are deleted here rather than by QObject's own destructor, which runs only
    // after this body, so that none of them outlives the connection registrations removed below.
    const auto children = findChildren<WorkingCopy *>();
    for (WorkingCopy *c : children)
        delete c;
    QSqlDatabase::removeDatabase(m_dataName);
    QSqlDatabase::removeDatabase(m_serviceName);
}

// The handle is fetched with open set to false, so asking for a connection never tries to open it.
QSqlDatabase TDM::ConnectionData() const { return QSqlDatabase::database(m_dataName, false); }
QSqlDatabase TDM::ConnectionService() const { return QSqlDatabase::database(m_serviceName, false); }
bool TDM::isDataOpen() const { return ConnectionData().isOpen(); }

// Advances the generator by one and returns the new value read through scalar. A result that is
// not a number throws, and so does one outside qint32: for example 2147483648 is refused rather
// than stored as a wrapped key.
qint64 TDM::newId(const QSqlDatabase &db, const QString &generator)
{
    const QVariant v = scalar(db, QStringLiteral("select GEN_ID(%1, 1) from RDB$DATABASE").arg(quoteId(generator)));
    bool ok = false;
    const qint64 id = v.toLongLong(&ok);
    if (!ok)
        throw DbError(QObject::tr("Генератор %1 не выдал значение ключа.").arg(generator));
    // Every key column holds a 32-bit integer; the client would wrap a larger value silently.
    if (id > std::numeric_limits<qint32>::max() || id < std::numeric_limits<qint32>::min())
        throw DbError(QObject::tr("Генератор %1 выдал ключ %2, который не помещается в поле ключа. Обратитесь в "
                                  "техническую поддержку.")
                          .arg(generator)
                          .arg(id));
    return id;
}

QStringList TDM::numericRuleFields(const QString &table)
{
    // The name is compared in upper case, so "matters" and "MATTERS" give the same list. Any other
    // table gets an empty list, which setupDatasets passes to setNumericTextRule unchanged.
    const QString t = table.toUpper();
    if (t == QLatin1String("2TP_S1"))
        return {"OUT_NOT_CLEAN_ALL", "OUT_NOT_CLEAN_IZA", "IN_WASTE_ALL", "IN_TO_CLEAN_ALL",
                "IN_TO_CLEAN_UTIL", "OUT_TO_AIR_FOR_YEAR", "OUT_TO_AIR_FOR_LAST_YEAR",
                "STANDART_PDV", "STANDART_VSV"};
    if (t == QLatin1String("MATTERS"))
        return {"SET_NORM_PDV", "SET_NORM_VSV", "OUT_FACT_ALL", "OUT_FACT_PDV", "OUT_FACT_VSV",
                "OUT_FACT_SLV", "GAS_ALL", "GAS_TO_CLEAN_CATCH", "GAS_TO_CLEAN_UTIL"};
    if (t == QLatin1String("2TP_S2"))
        return {"OUT_TO_AIR_SPEC_FOR_YEAR", "OUT_TO_AIR_SPEC_FOR_LAST_YEAR", "STANDART_PDV",
                "STANDART_VSV"};
    if (t == QLatin1String("2TP_S3"))
        return {"ACCEPT_OUT", "FACT_OUT"};
    if (t == QLatin1String("2TP_S4"))
        return {"MEANS_TO_ACTION_FOR_YEAR", "MEANS_TO_ACTION_FOR_PREV_YEAR", "DEC_OUT_TO_AIR_PLAN",
                "DEC_OUT_TO_AIR_FACT"};
    if (t == QLatin1String("2TP_EXPRESS"))
        return {"EMISSIONS"};
    return {};
}

// Builds every WorkingCopy once, as children of this object, and binds each to its connection,
// select and rules. Nothing is opened here; the datasets are opened later, for example DataSetOrg
// in connected.
void TDM::setupDatasets()
{
    // A dataset on the data connection unless service is true; only Materials uses the service
    // connection. The numeric text rule fields come from numericRuleFields for the same table.
    auto make = [this](const char *name, const QString &table, const QString &key,
                       const QString &select, bool service = false) {
        auto *c = new WorkingCopy(QString::fromLatin1(name), table, key, this);
        c->setDatabase(service ? m_serviceName : m_dataName);
        c->setSelect(select);
        c->setNumericTextRule(numericRuleFields(table));
        return c;
    };
    // The supplier reads m_state each time it is called, so datasets follow the year chosen later.
    // A negative idYear, meaning no year, gives a null QVariant.
    auto year = [this]() -> QVariant {
        return m_state->idYear >= 0 ? QVariant(m_state->idYear) : QVariant();
    };

    DataSetOrg = make("DataSetOrg", "ORGANIZATIONS", "_ID_ORG",
                      "select * from ORGANIZATIONS order by \"_ID_ORG\" asc");
    DataSetOrg->setReadOnly(true);
    // A current row of -1 announces an empty organisation name.
    connect(DataSetOrg, &WorkingCopy::currentChanged, this, [this](int row) {
        emit organisationScrolled(row < 0 ? QString() : DataSetOrg->value(row, "NAME").toString());
    });
    // After a reset, a closed list also announces an empty name, so whatever shows the
    // organisation is cleared when the data is disconnected.
    connect(DataSetOrg, &WorkingCopy::modelReset, this, [this] {
        if (!DataSetOrg->isOpen())
            emit organisationScrolled(QString());
    });

    DataSetOrgYears = make("DataSetOrgYears", "YEARS", "_ID_YEAR", "select * from Years");
    DataSetOrgYears->setReadOnly(true);

    MemTableEhObjectsNV = make("MemTableEhObjectsNV", "OBJECTSNV", "_ID_OBJECTNV",
                               "select * from OBJECTSNV");
    MemTableEhObjectsNV->setKeyGenerator("GEN_OBJECTSNV_ID");
    MemTableEhObjectsNV->setYearSupplier(year);

    MemTableEhPolluters = make("MemTableEhPolluters", "POLLUTERS", "_ID_POLLUTER",
                               "select * from POLLUTERS");
    MemTableEhPolluters->setKeyGenerator("GEN_POLLUTERS_ID");

    DataSetAllPolluters = make("DataSetAllPolluters", "POLLUTERS", "_ID_POLLUTER",
                               "select * from POLLUTERS");
    DataSetAllPolluters->setReadOnly(true);

    // Polluters are looked up by _ID_POLLUTER in the read-only full list, and sites by
    // _ID_OBJECTNV in the editable sites table.
    m_polluterIndex = new LookupIndex(DataSetAllPolluters, "_ID_POLLUTER", this);
    m_siteIndex = new LookupIndex(MemTableEhObjectsNV, "_ID_OBJECTNV", this);

    // Adds three calculated columns that follow a row's ID_POLLUTER: the polluter's site id, the
    // site's name (two lookups chained through that site id), and the polluter's name. Both matter
    // datasets below get them.
    auto addInventoryLookups = [this](WorkingCopy *t) {
        t->addCalcField("ID_OBJECTNV", FieldKind::Integer, [this, t](int row) {
            return m_polluterIndex->value(t->value(row, "ID_POLLUTER"), "ID_OBJECTNV");
        });
        t->addCalcField("OBJECTNV", FieldKind::Text, [this, t](int row) {
            const QVariant site = m_polluterIndex->value(t->value(row, "ID_POLLUTER"), "ID_OBJECTNV");
            return m_siteIndex->value(site, "NAME");
        });
        t->addCalcField("POLLUTER", FieldKind::Text, [this, t](int row) {
            return m_polluterIndex->value(t->value(row, "ID_POLLUTER"), "NAME");
        });
    };

    MemTableEhMatters = make("MemTableEhMatters", "MATTERS", "_ID_MATTER", "select * from MATTERS");
    MemTableEhMatters->setKeyGenerator("GEN_MATTERS_ID");
    MemTableEhMatters->setYearSupplier(year);
    // OUT_FACT_ALL cannot be edited in this dataset; MTDetailS1 is read-only as a whole.
    MemTableEhMatters->setFieldReadOnly("OUT_FACT_ALL", true);
    addInventoryLookups(MemTableEhMatters);
    MTDetailS1 = make("MTDetailS1", "MATTERS", "_ID_MATTER", "select * from MATTERS");
    MTDetailS1->setReadOnly(true);
    addInventoryLookups(MTDetailS1);

    // The quarterly tables keep their own read-only sources and indexes, keyed by their _Q
    // columns.
    DataSetObjectsNV_Q = make("DataSetObjectsNV_Q", "OBJECTSNV_Q", "_ID_OBJECTNV_Q",
                              "select * from OBJECTSNV_Q");
    DataSetObjectsNV_Q->setReadOnly(true);
    DataSetAllPolluters_Q = make("DataSetAllPolluters_Q", "POLLUTERS_Q", "_ID_POLLUTER_Q",
                                 "select * from POLLUTERS_Q");
    DataSetAllPolluters_Q->setReadOnly(true);
    m_polluterQIndex = new LookupIndex(DataSetAllPolluters_Q, "_ID_POLLUTER_Q", this);
    m_siteQIndex = new LookupIndex(DataSetObjectsNV_Q, "_ID_OBJECTNV_Q", this);

    MemTableEhMatters_Q = make("MemTableEhMatters_Q", "MATTERS_Q", "_ID_MATTER_Q",
                               "select * from matters_q");
    MemTableEhMatters_Q->setKeyGenerator("GEN_MATTERS_Q_ID");
    MemTableEhMatters_Q->setYearSupplier(year);
    {
        // These are the same three lookups as addInventoryLookups, but through the quarterly
        // indexes, whose polluter rows name their site in ID_OBJECTNV_Q.
        WorkingCopy *t = MemTableEhMatters_Q;
        t->addCalcField("ID_OBJECTNV", FieldKind::Integer, [this, t](int row) {
            return m_polluterQIndex->value(t->value(row, "ID_POLLUTER"), "ID_OBJECTNV_Q");
        });
        t->addCalcField("OBJECTNV", FieldKind::Text, [this, t](int row) {
            const QVariant site = m_polluterQIndex->value(t->value(row, "ID_POLLUTER"), "ID_OBJECTNV_Q");
            return m_siteQIndex->value(site, "NAME");
        });
        t->addCalcField("POLLUTER", FieldKind::Text, [this, t](int row) {
            return m_polluterQIndex->value(t->value(row, "ID_POLLUTER"), "NAME");
        });
        // Before a row is posted, an empty QUARTER is filled from the working state's quarter,
        // while a quarter already set is kept.
        t->onBeforePost = [this](WorkingCopy &w) {
            if (w.fieldValue("QUARTER").isNull())
                w.setFieldValue("QUARTER", m_state->quarter);
        };
    }

    // Each section's select takes the year as its only parameter. The table names are quoted
    // because an identifier that begins with a digit must be quoted in SQL.
    const QString bySection = QStringLiteral("select * from %1 where id_year = ?");
    MemTableEh2tp_S1 = make("MemTableEh2tp_S1", "2TP_S1", "_ID_2TP_S1",
                            bySection.arg("\"2TP_S1\"") + " order by \"ROW\"");
    MemTableEh2tp_S2 = make("MemTableEh2tp_S2", "2TP_S2", "_ID_2TP_S2",
                            bySection.arg("\"2TP_S2\"") + " order by \"_ID_2TP_S2\"");
    MemTableEh2tp_S2->setKeyGenerator("GEN_2TP_S2_ID");
    MemTableEh2tp_S3 = make("MemTableEh2tp_S3", "2TP_S3", "_ID_2TP_S3",
                            bySection.arg("\"2TP_S3\"") + " order by \"ROW\"");
    MemTableEh2tp_S4 = make("MemTableEh2tp_S4", "2TP_S4", "_ID_2TP_S4",
                            bySection.arg("\"2TP_S4\"") + " order by \"_ID_2TP_S4\"");
    MemTableEh2tp_S4->setKeyGenerator("GEN_2TP_S5_ID");
    MemTableEh2tp_S5 = make("MemTableEh2tp_S5", "2TP_S5", "_ID_2TP_S5",
                            bySection.arg("\"2TP_S5\"") + " order by \"ROW\"");
    MemTableEh2tp_Express = make("MemTableEh2tp_Express", "2TP_EXPRESS", "_ID_2TP_EXPRESS",
                                 bySection.arg("\"2TP_EXPRESS\"") + " order by \"ROW\"");
    // All six sections filter and fill by the current year.
    for (WorkingCopy *t : {MemTableEh2tp_S1, MemTableEh2tp_S2, MemTableEh2tp_S3, MemTableEh2tp_S4,
                           MemTableEh2tp_S5, MemTableEh2tp_Express})
        t->setYearSupplier(year);
    // ROW, M_CODE, M_NAME and ROW_NAME are locked in every section except S4, where this code
    // leaves them editable.
    for (WorkingCopy *t : {MemTableEh2tp_S1, MemTableEh2tp_S2, MemTableEh2tp_S3, MemTableEh2tp_S5,
                           MemTableEh2tp_Express}) {
        t->setFieldReadOnly("ROW", true);
        t->setFieldReadOnly("M_CODE", true);
        t->setFieldReadOnly("M_NAME", true);
        t->setFieldReadOnly("ROW_NAME", true);
    }
    // Sections 2 and 4 number their rows when shown: 201…, 401… in key order.
    for (auto [t, base] : {std::pair{MemTableEh2tp_S2, 200}, std::pair{MemTableEh2tp_S4, 400}}) {
        // The number comes from the row's position in the dataset, not from stored data: the fifth
        // row of S4 (index 4) shows 400 + 4 + 1 = 405.
        t->addCalcField("ROW_NUMBER", FieldKind::Integer, [base](int row) { return base + row + 1; });
    }

    // The rules of each table's rows are its subsystem's (installed when a year opens).

    MemTableEhMaterials = make("MemTableEhMaterials", "MATERIALS", "CODE",
                               "select * from Materials", true);
    // Materials is the only dataset on the service connection, and it is read-only.
    MemTableEhMaterials->setReadOnly(true);
}

// Datasets are closed before the two connections, so no dataset is left over a closed connection.
// The destructor and connectToBase both use this.
void TDM::disconnect()
{
    const auto children = findChildren<WorkingCopy *>();
    for (WorkingCopy *c : children)
        c->close();
    ConnectionData().close();
    ConnectionService().close();
}

static void openFile(QSqlDatabase db, const QString &path)
{
    // A missing file is reported with its path before the engine is asked, rather than surfacing
    // as an engine error.
    if (!QFileInfo(path).isFile())
        throw DbError(QObject::tr("Файл базы данных не найден: %1").arg(path));
    db.setDatabaseName(path);
    if (!db.open())
        throw DbError(errorText(db.lastError()));
}

static void openRemote(QSqlDatabase db, const ConnectionSettings &c, const QString &database)
{
    db.setHostName(c.host.trimmed());
    // A port of 0 or less becomes -1, the driver's default. The password is the only setting that
    // is not trimmed.
    db.setPort(c.port > 0 ? c.port : -1);
    db.setDatabaseName(database.trimmed());
    db.setUserName(c.user.trimmed());
    db.setPassword(c.password);
    QString options = QStringLiteral("ISC_DPB_LC_CTYPE=UTF8");
    // The role joins the connect options only when one is set.
    if (!c.role.isEmpty())
        options += QStringLiteral(";ISC_DPB_SQL_ROLE_NAME=") + c.role;
    db.setConnectOptions(options);
    if (!db.open())
        throw DbError(errorText(db.lastError()));
}

// The log of committed changes serves the programs running now: what is older than two days
// has been read by all of them.
static void forgetOldChanges(const QSqlDatabase &data)
{
    // The two days are counted back from the server's current_timestamp.
    execSql(data, QStringLiteral("delete from CHANGE_LOG where CHANGED_AT < dateadd(-2 day to current_timestamp)"));
}

// The server schema must equal the latest version exactly: an older or newer one is refused with a
// SchemaError, and the schema is never upgraded from here. The data base is checked first, then
// the service base is opened and probed, and finally the connection id and the change generator
// are captured so that only later changes of others are read.
void TDM::connectToServer(ConnectResult &r)
{
    const ConnectionSettings &c = m_connection;
    if (const QString problem = c.problem(); !problem.isEmpty())
        throw SchemaError(problem);
    QSqlDatabase data = ConnectionData();
    openRemote(data, c, c.data);
    // A base without a FILES table fails here, inside scalar, before its schema version is read.
    scalar(data, QStringLiteral("select count(*) from FILES"));
    const int current = kal::schemaVersion(data);
    const int latest = latestSchemaVersion(m_schemaSteps);
    if (current > latest)
        throw SchemaError(tr("База данных «%1» на сервере создана более новой версией программы: версия ее схемы %2, а "
                             "эта программа работает с версией %3. Установите новую версию программы.")
                              .arg(c.data)
                              .arg(current)
                              .arg(latest));
    if (current < latest)
        throw SchemaError(tr("База данных «%1» на сервере создана прежней версией программы: версия ее схемы %2, а эта "
                             "программа работает с версией %3. Обновить ее может администратор сервера командой "
                             "«kalvora-cli upgrade-server»; до тех пор работайте прежней версией программы.")
                              .arg(c.data)
                              .arg(current)
                              .arg(latest));
    m_schemaVersion = latest;
    QSqlDatabase service = ConnectionService();
    openRemote(service, c, c.service);
    scalar(service, QStringLiteral("select SPR_VERSION from SERVICE_TABLE"));
    Q_UNUSED(r);
    // The changes of others from now on.
    m_connectionId = scalar(data, QStringLiteral("select CURRENT_CONNECTION from RDB$DATABASE")).toLongLong();
    // GEN_ID with step 0 reads the generator without advancing it.
    m_lastChange = scalar(data, QStringLiteral("select GEN_ID(GEN_CHANGE_LOG_ID, 0) from RDB$DATABASE")).toLongLong();
    // Ids seen on a previous connection and its watched year no longer apply.
    m_seenChanges.clear();
    m_watchedYear = -1;
    QSqlDriver *driver = data.driver();
    // Any earlier handler on this driver is dropped first, so reconnecting does not attach a
    // second slot that would read each change twice.
    QObject::disconnect(driver, &QSqlDriver::notification, this, nullptr);
    connect(driver, &QSqlDriver::notification, this, [this] { readOthersChanges(); });
    // The organisations event is always subscribed; year events are handled by watchYear.
    driver->subscribeToNotification(QStringLiteral("KALVORA_ORGANIZATIONS"));
}

// Does nothing for local files, a closed base or the year already watched. Moving from year 5 to 7
// unsubscribes KALVORA_YEAR_5 and then subscribes KALVORA_YEAR_7, while an id of 0 or less only
// unsubscribes.
void TDM::watchYear(qint64 idYear)
{
    if (!isShared() || !isDataOpen() || idYear == m_watchedYear)
        return;
    QSqlDriver *driver = ConnectionData().driver();
    if (m_watchedYear > 0)
        driver->unsubscribeFromNotification(QStringLiteral("KALVORA_YEAR_%1").arg(m_watchedYear));
    m_watchedYear = idYear;
    if (idYear > 0)
        driver->subscribeToNotification(QStringLiteral("KALVORA_YEAR_%1").arg(idYear));
}

void TDM::readOthersChanges()
{
    if (!isShared() || !isDataOpen())
        return;
    // Reads the log rows of other connections for year 0 and the watched year, emits each one not
    // seen before once, and moves m_lastChange to the generator's current value.
    QSqlDatabase data = ConnectionData();
    // A reading never joins a command's transaction: it may come between two of its steps.
    if (inTransaction(data))
        return;
    QList<OthersChange> changes;
    // A transaction that drew its log key before another may commit after it: the last keys
    // are read again and those seen already skipped. The program's own changes and other years'
    // stay in the database; the last row is the log's generator, where the next reading starts.
    const qint64 from = qMax<qint64>(0, m_lastChange - 200);
    // While no year is watched, m_watchedYear is -1, so only rows with ID_YEAR 0 match.
    QSqlQuery q = execSql(data,
                          QStringLiteral("select \"_ID_CHANGE\", ID_YEAR, TABLE_NAME, ROW_KEYS from CHANGE_LOG "
                                         "where \"_ID_CHANGE\" > ? and CONNECTION_ID <> ? and ID_YEAR in (0, ?) "
                                         "union all select GEN_ID(GEN_CHANGE_LOG_ID, 0), -1, null, null from RDB$DATABASE"),
                          {from, m_connectionId, m_watchedYear});
    qint64 last = m_lastChange;
    while (nextRow(q)) {
        const qint64 id = q.value(0).toLongLong();
        const qint64 year = q.value(1).toLongLong();
        // Only the appended generator row carries year -1; its id moves m_lastChange forward even
        // when no log row came back.
        if (year < 0) {
            last = qMax(last, id);
            continue;
        }
        if (m_seenChanges.contains(id))
            continue;
        m_seenChanges.insert(id);
        OthersChange c;
        c.idYear = year;
        c.table = q.value(2).toString().trimmed();
        const QString keys = q.value(3).toString().trimmed();
        // A key list of "*" leaves keys empty. Otherwise the comma-separated keys are parsed, and
        // a text that is not a number parses as 0.
        if (keys != QLatin1String("*"))
            for (const QString &k : keys.split(QLatin1Char(','), Qt::SkipEmptyParts))
                c.keys << k.toLongLong();
        changes << c;
    }
    q.finish();
    m_lastChange = last;
    // The next reading asks only for ids above last - 200, so once the set holds more than 2000
    // ids, those at or below that bound can be dropped without being emitted again.
    if (m_seenChanges.size() > 2000) {
        for (auto it = m_seenChanges.begin(); it != m_seenChanges.end();)
            it = *it <= last - 200 ? m_seenChanges.erase(it) : std::next(it);
    }
    // A reading that found nothing new emits no signal.
    if (!changes.isEmpty())
        emit changedByOthers(changes);
}

// Matches the driver's error text case-insensitively, in order, and gives the first matching
// explanation in the user's words. An empty result means no known pattern was found.
QString TDM::serverCause(const ConnectionSettings &c, const QString &error)
{
    const QString e = error;
    auto has = [&e](const char *text) { return e.contains(QLatin1String(text), Qt::CaseInsensitive); };
    if (has("user name and password are not defined"))
        return tr("Сервер не принял имя пользователя «%1» и пароль: проверьте их (пароль набирается с учетом регистра "
                  "и раскладки клавиатуры).")
            .arg(c.user);
    if (has("Failed to locate host machine") || has("Name or service not known") || has("host not found"))
        return tr("Сервер «%1» не найден в сети: проверьте имя сервера в настройках подключения.").arg(c.host);
    if (has("Connection refused") || has("Failed to establish a connection") || has("connection shutdown")
        || has("Unable to complete network request") || has("connection rejected by remote interface"))
        return tr("Сервер «%1» не отвечает: сервер Firebird на нем не запущен, указан не тот порт или подключение "
                  "закрыто сетевым экраном.")
            .arg(c.serverName());
    if (has("Error while trying to open file") || has("No such file or directory") || has("is not a valid database")
        || has("Access to database") || has("database alias"))
        return tr("На сервере «%1» нет базы данных «%2» (или «%3»): проверьте псевдонимы баз в настройках подключения.")
            .arg(c.serverName(), c.data, c.service);
    if (has("no permission for"))
        return tr("У пользователя «%1» нет прав на базы данных программы: администратор сервера должен выдать ему роль "
                  "%2.")
            .arg(c.user, c.role);
    return {};
}

ConnectResult TDM::connectToBase(const QString &programFolder, const QString &programVersion,
                                 const FileOps &ops)
{
    ConnectResult r;
    // DataSetOrg is closed even when the base is not open, so the organisation list is closed in
    // every case before the new connection is made.
    DataSetOrg->close();
    if (isDataOpen())
        disconnect();
    m_schemaVersion = 0;
    // For a server, the program version is stored in the working state only after the connection
    // succeeds, and any DbError is turned into a refusal with its cause.
    if (m_connection.server) {
        try {
            connectToServer(r);
            if (!programVersion.isEmpty())
                m_state->programVersion = programVersion;
            connected(r);
        } catch (const DbError &e) {
            refused(r, e, serverCause(m_connection, e.message()));
        }
        emit attached();
        return r;
    }
    // The files of the program folder, through the embedded engine.
    for (const QString &name : {m_dataName, m_serviceName}) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.setHostName(QString());
        db.setPort(-1);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setPassword(QString());
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
    }
    const QString folder = QDir(programFolder).absolutePath();
    QDir::setCurrent(folder);
    try {
        QSqlDatabase data = ConnectionData();
        const QString dataPath = QDir(folder).absoluteFilePath(DataFileName);
        openFile(data, dataPath);
        // A file that opens but is not the program's data database is refused here.
        scalar(data, QStringLiteral("select count(*) from FILES"));
        // The schema is brought up to date before the service file is touched, and a failure here
        // leaves the service database as it was.
        bringSchemaUpToDate(dataPath, ops, r);

        // This runs while the service connection is still closed from disconnect, so its file can
        // be renamed.
        serviceRefresh(folder, ops, r);

        QSqlDatabase service = ConnectionService();
        openFile(service, QDir(folder).absoluteFilePath(ServiceFileName));
        const QString sprVersion =
            scalar(service, QStringLiteral("select SPR_VERSION from SERVICE_TABLE")).toString().trimmed();

        if (!programVersion.isEmpty())
            m_state->programVersion = programVersion;
        {
            // Both version updates are committed together by tx.commit().
            TxGuard tx(data);
            // The program's row is the FILES row with the program file name and no path, with the
            // lowest id when several match; it is updated only if one exists. The service row is
            // matched by file name alone.
            const QVariant programRow =
                scalar(data,
                       QStringLiteral("select \"_ID_FILE\" from FILES where upper(FILENAME) = ? and "
                                      "(FILEPATH is null or FILEPATH = '') order by \"_ID_FILE\""),
                       {ProgramFileName.toUpper()});
            if (programRow.isValid())
                execSql(data, QStringLiteral("update FILES set VERSION = ? where \"_ID_FILE\" = ?"),
                        {m_state->programVersion, programRow});
            execSql(data, QStringLiteral("update FILES set VERSION = ? where upper(FILENAME) = ?"),
                    {sprVersion, ServiceFileName.toUpper()});
            tx.commit();
        }

        connected(r);
    } catch (const DbError &e) {
        refused(r, e, connectionCause(folder, e.message()));
    }
    emit attached();
    return r;
}

// Clears old log rows and sets idOrg to -1 so that no organisation is chosen. It then opens the
// organisation list and takes the base version from the first column of SERVICE_TABLE.
void TDM::connected(ConnectResult &r)
{
    forgetOldChanges(ConnectionData());
    m_state->idOrg = -1;
    DataSetOrg->open();
    m_state->baseVersion = scalar(ConnectionService(), QStringLiteral("select * from SERVICE_TABLE")).toString().trimmed();
    r.ok = true;
}

void TDM::refused(ConnectResult &r, const DbError &e, const QString &cause)
{
    r.error = e.message();
    // A refusal because of the schema is already in the user's words.
    r.cause = dynamic_cast<const SchemaError *>(&e) ? r.error : cause;
    // A failed attempt leaves the schema version at 0 and the organisation list and both
    // connections closed.
    m_schemaVersion = 0;
    DataSetOrg->close();
    ConnectionData().close();
    ConnectionService().close();
}

// A newer schema is refused with the file untouched, and an equal one only records the version. An
// older one is closed, copied, reopened and upgraded step by step; the result records the version
// it came from and the path of the copy.
void TDM::bringSchemaUpToDate(const QString &path, const FileOps &ops, ConnectResult &r)
{
    QSqlDatabase data = ConnectionData();
    const int current = kal::schemaVersion(data);
    const int latest = latestSchemaVersion(m_schemaSteps);
    if (current > latest)
        throw SchemaError(tr("Файл «%1» создан более новой версией программы: версия его схемы базы данных %2, а эта "
                             "программа работает с версией %3. Установите новую версию программы; файл оставлен "
                             "без изменений.")
                              .arg(DataFileName)
                              .arg(current)
                              .arg(latest));
    if (current < latest) {
        // The copy is made of the closed file, so that it is whole.
        data.close();
        const QString copy = upgradeCopyPath(path, current);
        // A copy that failed partway is removed before the refusal, so no partial copy is left.
        if (!ops.copy(path, copy)) {
            if (QFileInfo::exists(copy))
                ops.remove(copy);
            throw SchemaError(tr("Не удалось обновить базу данных «%1» с версии %2 до версии %3: не удалось сохранить "
                                 "копию файла «%4» — папка программы недоступна для записи или диск заполнен. "
                                 "База данных оставлена без изменений.")
                                  .arg(DataFileName)
                                  .arg(current)
                                  .arg(latest)
                                  .arg(QFileInfo(copy).fileName()));
        }
        // If reopening or any step fails, the copy is removed and the error passed on.
        try {
            openFile(data, path);
            runSchemaSteps(data, current, m_schemaSteps);
        } catch (const DbError &) {
            // Nothing changed: the copy of an unchanged file is not kept.
            data.close();
            ops.remove(copy);
            throw;
        }
        r.upgradedFrom = current;
        r.upgradeCopy = copy;
    }
    m_schemaVersion = latest;
}

// Asks the Firebird client to shut down its engine, with a 10000-millisecond timeout.
void TDM::shutdownEngine() { fb_shutdown(10000, fb_shutrsn_app_stopped); }

// Opens the file on a temporary connection with its own numbered name. The four reference tables
// must all be readable, MATERIALS must hold at least one row, and SERVICE_TABLE must give a
// version. Any DbError makes the file unusable.
bool TDM::isUsableServiceDatabase(const QString &path)
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("ServiceCheck#%1").arg(++counter);
    bool usable = false;
    {
        // The braces end the db handle's life before removeDatabase, which expects no handle to
        // that name to remain.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
        db.setDatabaseName(path);
        if (db.open()) {
            try {
                for (const char *table : {"MATERIALS", "REQ_MATERIALS", "SPEC_MATERIALS", "EXC_MATERIALS"})
                    scalar(db, QStringLiteral("select count(*) from %1").arg(QString::fromLatin1(table)));
                usable = scalar(db, QStringLiteral("select count(*) from MATERIALS")).toInt() > 0
                         && scalar(db, QStringLiteral("select SPR_VERSION from SERVICE_TABLE")).isValid();
            } catch (const DbError &) {
                usable = false;
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return usable;
}

// Checks the data file and then the service file, naming the first one that is missing or
// read-only. After that it looks at the error text, and gives an empty cause when nothing matches.
QString TDM::connectionCause(const QString &folder, const QString &error)
{
    for (const QString &name : {DataFileName, ServiceFileName}) {
        const QFileInfo f(QDir(folder).absoluteFilePath(name));
        if (!f.exists())
            return tr("Файл «%1» не найден в папке программы.").arg(name);
        if (!f.isWritable())
            return tr("Файл «%1» доступен только для чтения.").arg(name);
    }
    // The embedded engine holds its files for one process only.
    if (error.contains(QLatin1String("already opened"), Qt::CaseInsensitive)
        || error.contains(QLatin1String("\"lock\" operation"), Qt::CaseInsensitive))
        return tr("Программа уже запущена.");
    if (error.contains(QLatin1String("is not a valid database"), Qt::CaseInsensitive))
        return tr("Файл базы данных в папке программы поврежден или не является базой данных Firebird: восстановите его "
                  "из резервной копии («Сервис» → «Восстановить из копии…» или kalvora-cli … restore).");
    return {};
}

// Acts only when a ".new" service file waits in the folder. An unusable replacement is renamed to
// ".bad" (or deleted if the rename fails), and a good one is taken by moving the current file to
// ".OLD" and the new one into its place. Any step that fails leaves the current file in use. The
// version written to FILES comes from updates.ini, and is empty when the key is missing.
void TDM::serviceRefresh(const QString &folder, const FileOps &ops, ConnectResult &r)
{
    const QString d = folder + QLatin1Char('/');
    const QString current = d + ServiceFileName;
    const QString fresh = current + QStringLiteral(".new");
    const QString old = current + QStringLiteral(".OLD");
    if (!QFileInfo::exists(fresh))
        return;
    // The version is read here, before the replacement is checked.
    QSettings ini(d + QStringLiteral("updates.ini"), QSettings::IniFormat);
    const QString newVersion = ini.value(QStringLiteral("2TP_air_Service/Version")).toString().trimmed();

    // A replacement is taken only when it opens and holds the reference; anything else is
    // put aside as ".bad" and the program goes on with the database it has.
    if (!isUsableServiceDatabase(fresh)) {
        const QString bad = fresh + QStringLiteral(".bad");
        if (QFileInfo::exists(bad))
            ops.remove(bad);
        if (!ops.rename(fresh, bad))
            ops.remove(fresh);
        return;
    }
    // The hook, when set, can refuse the swap; the ".new" file then stays for a later start.
    if (m_beforeServiceRefresh && !m_beforeServiceRefresh())
        return; // no copy of the data: the replacement waits for a later start
    if (QFileInfo::exists(old) && !ops.remove(old))
        return; // the previous copy cannot go: keep the current file, take .new later
    // Without a current file there is nothing to move aside, and nothing to put back if the final
    // rename fails.
    const bool hadCurrent = QFileInfo::exists(current);
    if (hadCurrent && !ops.rename(current, old))
        return;
    if (!ops.rename(fresh, current)) {
        // Never leave the program without a service database: put the old one back.
        if (hadCurrent)
            ops.rename(old, current);
        return;
    }
    // Only a completed swap is reported in the result and recorded in FILES.
    r.serviceReplaced = true;
    execSql(ConnectionData(), QStringLiteral("update FILES set VERSION = ? where upper(FILENAME) = ?"),
            {newVersion, ServiceFileName.toUpper()});
}

} // namespace kal
