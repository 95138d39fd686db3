// The databases on a Firebird server shared by several officers (a private server of its own,
// tests/testserver.*). Eight officers' programs, each a process with a login of its own, edit
// the same 200 substance records of one year at once through their working copies: half of
// them add 1 to a record's ПДВ figure, the other half to its ВСВ figure, each post on what its
// copy shows, a refused post being tried again on the row as stored; two of them start the
// year's fill halfway through (one is refused while the other's runs). Afterwards every record
// must hold its figures before plus one for each post that succeeded, and its total must agree
// with its parts. The same edits by one officer alone are the baseline; both are run twice and
// the faster round of each counts. Last, a year of 100,000 records is opened over the server.
// Prints
//   bench-shared: lost_updates=… conflicts=… throughput_vs_one=… open_vs_raw=…
// (increments missing from the stored figures and posts refused as changed by another officer,
// over all rounds; edits per second of eight officers at once against one alone; opening the
// substance working copy of the large year with its lookups, grouping and footer against
// reading the same rows with a plain QSqlQuery over the same connection).
// Usage: bench_shared [records [edits]]   (records of the large year, edits per officer)
// Exits with status 1 when an update was lost, a total disagrees, an officer's program met an
// error other than a refusal, or did not finish.
#include "grid/tablemodel.h"
#include "organisations/core/currentyear.h"
#include "sections/core/calculation.h"
#include "store/dberror.h"
#include "store/firebirdenv.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include "store/tdm.h"
#include "store/worklock.h"
#include "testserver.h"
#include "yeardata.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

using namespace kal;

namespace {

const QString DataAlias = QStringLiteral("kalvora_data");
const QString ServiceAlias = QStringLiteral("kalvora_service");
const QString ChangedText = QStringLiteral("Запись изменена другим пользователем. Данные обновлены.");
constexpr int Officers = 8;
constexpr int SharedRecords = 200;

QString officerName(int index) { return QStringLiteral("OFFICER%1").arg(index + 1); }
QString officerPassword(int index) { return QStringLiteral("bench-%1-pw").arg(index + 1); }
const char *officerField(int index) { return index % 2 == 0 ? "OUT_FACT_PDV" : "OUT_FACT_VSV"; }

ConnectionSettings serverSettings(const QString &host, int port, int index)
{
    ConnectionSettings c;
    c.server = true;
    c.host = host;
    c.port = port;
    c.data = DataAlias;
    c.service = ServiceAlias;
    c.user = officerName(index);
    c.password = officerPassword(index);
    return c;
}

// A line of the report an officer's program hands back, the text part with its line breaks
// kept out.
QByteArray oneLine(const QString &text) { return text.simplified().toUtf8(); }

// ---- one officer's program: a process of its own

// Arguments: INDEX HOST PORT ORG YEAR EDITS FILL. Says "ready" once the year is open, starts
// on a line from standard input, then prints what it did.
int officerMain(const QStringList &args)
{
    const int index = args.value(0).toInt();
    const QString host = args.value(1);
    const int port = args.value(2).toInt();
    const qint64 idOrg = args.value(3).toLongLong(), idYear = args.value(4).toLongLong();
    const int edits = args.value(5).toInt();
    const bool fill = args.value(6) == QLatin1String("1");

    WorkingState state;
    TDM dm(&state);
    dm.setConnection(serverSettings(host, port, index));
    QTemporaryDir folder; // a program folder without any database
    const ConnectResult cr = dm.connectToBase(folder.path(), QStringLiteral("bench"));
    if (!cr.ok) {
        std::fprintf(stderr, "officer %d cannot connect: %s\n", index, qPrintable(cr.cause + " " + cr.error));
        return 2;
    }
    state.idOrg = idOrg;
    state.idYear = idYear;
    openYearData(dm, idYear, 1);
    // Others' changes are read again between two edits, as the main window does at a safe moment.
    QList<OthersChange> pending;
    QObject::connect(&dm, &TDM::changedByOthers, &dm, [&pending](const QList<OthersChange> &c) { pending += c; });

    WorkingCopy *m = dm.MemTableEhMatters;
    QVector<qint64> keys;
    for (int r = 0; r < m->rowCount(); ++r)
        keys << m->value(r, "_ID_MATTER").toLongLong();
    std::printf("ready %lld\n", qint64(keys.size()));
    std::fflush(stdout);
    char go[16];
    if (keys.isEmpty() || !std::fgets(go, sizeof go, stdin))
        return 2;

    const char *field = officerField(index);
    std::mt19937 rng(index + 1);
    std::map<qint64, int> posted;
    int conflicts = 0, gaveUp = 0, errors = 0, reloads = 0;
    std::map<QString, int> messages;
    QString fillOutcome = QStringLiteral("-");
    QElapsedTimer t;
    t.start();
    for (int e = 0; e < edits; ++e) {
        if (fill && e == edits / 2) {
            QElapsedTimer ft;
            ft.start();
            try {
                calcSections(dm, idYear, state.nitricOxideRule, AllSections);
                fillOutcome = QStringLiteral("filled in %1 ms").arg(ft.elapsed());
            } catch (const BusyError &b) {
                fillOutcome = QStringLiteral("busy");
                if (b.message() != WorkLock::busyMessage(WorkLock::Year)) {
                    ++errors;
                    fillOutcome += QStringLiteral(", saying: ") + b.message();
                }
            } catch (const DbError &d) {
                ++errors;
                fillOutcome = QStringLiteral("failed: ") + d.message();
            }
        }
        const qint64 key = keys[int(rng() % quint32(keys.size()))];
        for (int attempt = 1;; ++attempt) {
            QCoreApplication::processEvents();
            if (!pending.isEmpty()) {
                applyOthersChanges(dm, std::exchange(pending, {}), idOrg, idYear);
                ++reloads;
            }
            const int row = m->rowOfKey(QVariant(key));
            if (row < 0) {
                ++errors;
                ++messages[QStringLiteral("the record is gone from the working copy")];
                break;
            }
            m->setCurrentRow(row);
            m->edit();
            m->setFieldValue(field, m->fieldValue(field).toDouble() + 1);
            try {
                m->post();
                ++posted[key];
                break;
            } catch (const DbError &d) {
                if (m->isEditing())
                    m->cancel();
                ++messages[d.message()];
                if (d.message() != ChangedText && d.message() != ConcurrentChangeText) {
                    ++errors;
                    break;
                }
                ++conflicts;
                if (attempt >= 100) {
                    ++gaveUp;
                    break;
                }
            }
        }
    }
    const qint64 ms = t.elapsed();
    int succeeded = 0;
    for (const auto &[key, n] : posted)
        succeeded += n;
    std::printf("result %d %d %d %d %d %lld\n", succeeded, conflicts, gaveUp, errors, reloads, ms);
    std::printf("fill %s\n", oneLine(fillOutcome).constData());
    for (const auto &[key, n] : posted)
        std::printf("row %lld %d\n", key, n);
    for (const auto &[text, n] : messages)
        std::printf("message %d %s\n", n, oneLine(text).constData());
    std::printf("end\n");
    std::fflush(stdout);
    closeYearData(dm);
    return 0;
}

// ---- the bench itself

struct OfficerReport {
    bool finished = false;
    int succeeded = 0, conflicts = 0, gaveUp = 0, errors = 0, reloads = 0;
    qint64 ms = 0;
    QString fill;
    QHash<qint64, int> posted;
    QStringList messages;
};

struct PhaseResult {
    QVector<OfficerReport> officers;
    qint64 ms = 0; // from the start to the last officer's last post
    int succeeded = 0, conflicts = 0, gaveUp = 0, errors = 0;
    bool allFinished = true;
};

bool readLine(QProcess &p, QByteArray *line, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!p.canReadLine()) {
        if (p.state() == QProcess::NotRunning || t.elapsed() > timeoutMs)
            return false;
        p.waitForReadyRead(200);
    }
    *line = p.readLine().trimmed();
    return true;
}

// Runs officers 0..count-1 at once on the shared year; the first two fill the year halfway
// when fill is set.
PhaseResult runOfficers(const test::TestServer &server, const GeneratedYear &year, int count, int edits, bool fill)
{
    PhaseResult result;
    result.officers.resize(count);
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--officer"), QString::number(i), server.host(), QString::number(server.port()),
                  QString::number(year.idOrg), QString::number(year.idYear), QString::number(edits),
                  fill && i < 2 ? QStringLiteral("1") : QStringLiteral("0")});
        programs.push_back(std::move(p));
    }
    for (int i = 0; i < count; ++i) {
        QByteArray line;
        if (!readLine(*programs[i], &line, 120000) || !line.startsWith("ready"))
            qFatal("officer %d did not open the year: %s", i, line.constData());
    }
    QElapsedTimer wall;
    wall.start();
    for (auto &p : programs) {
        p->write("go\n");
        p->waitForBytesWritten(10000); // a QProcess writes only when waited on
        p->closeWriteChannel();
    }
    // Eight officers' 500 edits take well under a minute; much longer is a program that waits.
    const int timeoutMs = 150000;
    for (int i = 0; i < count; ++i) {
        QProcess &p = *programs[i];
        OfficerReport &r = result.officers[i];
        QByteArray line;
        while (readLine(p, &line, qMax<qint64>(1000, timeoutMs - wall.elapsed()))) {
            const QList<QByteArray> f = line.split(' ');
            if (f[0] == "result" && f.size() >= 7) {
                r.succeeded = f[1].toInt();
                r.conflicts = f[2].toInt();
                r.gaveUp = f[3].toInt();
                r.errors = f[4].toInt();
                r.reloads = f[5].toInt();
                r.ms = f[6].toLongLong();
            } else if (f[0] == "fill") {
                r.fill = QString::fromUtf8(line.mid(5));
            } else if (f[0] == "row" && f.size() >= 3) {
                r.posted[f[1].toLongLong()] += f[2].toInt();
            } else if (f[0] == "message") {
                r.messages << QString::fromUtf8(line.mid(8));
            } else if (f[0] == "end") {
                r.finished = true;
                break;
            }
        }
        if (!r.finished) {
            std::fprintf(stderr, "officer %d did not finish within %d s: killed\n", i, timeoutMs / 1000);
            p.kill();
        }
        p.waitForFinished(30000);
        result.allFinished = result.allFinished && r.finished;
        result.ms = qMax(result.ms, r.ms);
        result.succeeded += r.succeeded;
        result.conflicts += r.conflicts;
        result.gaveUp += r.gaveUp;
        result.errors += r.errors;
    }
    return result;
}

struct Figures {
    double pdv = 0, vsv = 0, slv = 0, all = 0;
};

QHash<qint64, Figures> readFigures(const QSqlDatabase &db, qint64 idYear)
{
    QHash<qint64, Figures> figures;
    QSqlQuery q = execSql(db, "select \"_ID_MATTER\", OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV, OUT_FACT_ALL from MATTERS "
                              "where ID_YEAR = ?",
                          {idYear});
    while (nextRow(q))
        figures.insert(q.value(0).toLongLong(),
                       {q.value(1).toDouble(), q.value(2).toDouble(), q.value(3).toDouble(), q.value(4).toDouble()});
    return figures;
}

struct Check {
    long long lost = 0;     // increments that did not reach the database
    long long extra = 0;    // increments stored for posts that were refused
    int wrongTotals = 0;    // records whose total is not the sum of their parts
};

// The stored figures against those before plus the posts that succeeded.
Check check(const QHash<qint64, Figures> &before, const QHash<qint64, Figures> &after, const PhaseResult &phase)
{
    Check c;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        double pdv = it->pdv, vsv = it->vsv;
        for (int i = 0; i < phase.officers.size(); ++i)
            (i % 2 == 0 ? pdv : vsv) += phase.officers[i].posted.value(it.key());
        const Figures now = after.value(it.key());
        for (const double diff : {pdv - now.pdv, vsv - now.vsv}) {
            const long long n = std::llround(diff);
            (n > 0 ? c.lost : c.extra) += std::llabs(n);
        }
        if (std::abs(now.all - roundFigure(now.pdv + now.vsv + now.slv)) > 1e-6)
            ++c.wrongTotals;
    }
    return c;
}

// Processor time of the officers' programs that have ended.
double childrenProcessorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor time of the Firebird server this process started.
double serverProcessorSeconds()
{
    double seconds = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!pid.at(0).isDigit() || !f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // pid (comm) state ppid … utime stime: fields 14 and 15
        const int close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (stat.contains("(firebird)") && fields.size() > 12 && fields[1].toLongLong() == getpid())
            seconds += (fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return seconds;
}

void describe(const QString &what, const PhaseResult &p, const Check &c, double programsCpu, double serverCpu)
{
    std::fprintf(stderr, "%s: %d posts in %lld ms, %d refused, %d given up, %d errors; lost %lld, extra %lld, "
                         "wrong totals %d; processor time: the programs %.1f s, the server %.1f s\n",
                 qPrintable(what), p.succeeded, p.ms, p.conflicts, p.gaveUp, p.errors, c.lost, c.extra, c.wrongTotals,
                 programsCpu, serverCpu);
    for (int i = 0; i < p.officers.size(); ++i) {
        const OfficerReport &r = p.officers[i];
        std::fprintf(stderr, "  officer %d (%s): %d posts, %d refused, %lld ms, %d reloads of others' changes, fill: %s\n",
                     i + 1, officerField(i), r.succeeded, r.conflicts, r.ms, r.reloads, qPrintable(r.fill));
        for (const QString &m : r.messages)
            std::fprintf(stderr, "    %s\n", qPrintable(m));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ensureFirebirdLock();
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--officer"))
        return officerMain(args.mid(1));
    const int records = args.size() > 0 ? args[0].toInt() : 100000;
    const int edits = args.size() > 1 ? args[1].toInt() : 500;

    QElapsedTimer setup;
    setup.start();
    test::TestServer server;
    if (!server.ok() || !server.placeShippedDatabases())
        qFatal("server: %s", qPrintable(server.error()));
    for (int i = 0; i < Officers; ++i)
        if (!server.addOfficer(officerName(i), officerPassword(i)))
            qFatal("officer: %s", qPrintable(server.error()));

    // The first officer's program prepares the years and checks them afterwards.
    WorkingState state;
    TDM dm(&state);
    dm.setConnection(serverSettings(server.host(), server.port(), 0));
    QTemporaryDir folder;
    const ConnectResult cr = dm.connectToBase(folder.path(), QStringLiteral("bench"));
    if (!cr.ok)
        qFatal("connect: %s %s", qPrintable(cr.cause), qPrintable(cr.error));
    QSqlDatabase db = dm.ConnectionData();
    const GeneratedYear shared = generateYear(db, dm.ConnectionService(), SharedRecords, 4, 20, QStringLiteral("Общий завод"));
    // Opening it once makes the form's fixed rows, so that the officers' programs only read.
    state.idOrg = shared.idOrg;
    state.idYear = shared.idYear;
    openYearData(dm, shared.idYear, 1);
    closeYearData(dm);
    std::fprintf(stderr, "server and shared year ready in %.1f s\n", setup.elapsed() / 1000.0);

    // ---- one officer alone, then eight at once; two rounds, the faster of each counting: other
    // work on the machine sways a round of a few seconds
    QHash<qint64, Figures> before = readFigures(db, shared.idYear);
    long long lost = 0;
    int conflicts = 0;
    bool faults = false;
    double oneRate = 0, allRate = 0;
    for (int round = 1; round <= 2; ++round) {
        for (const int count : {1, Officers}) {
            const double cpu = childrenProcessorSeconds(), serverCpu = serverProcessorSeconds();
            const PhaseResult phase = runOfficers(server, shared, count, edits, count > 1);
            const QHash<qint64, Figures> after = readFigures(db, shared.idYear);
            const Check c = check(before, after, phase);
            before = after;
            describe(QStringLiteral("round %1, %2 officer(s)").arg(round).arg(count), phase, c,
                     childrenProcessorSeconds() - cpu, serverProcessorSeconds() - serverCpu);
            lost += c.lost;
            conflicts += phase.conflicts;
            faults = faults || c.lost + c.extra > 0 || c.wrongTotals > 0 || phase.errors > 0 || !phase.allFinished;
            const double rate = phase.ms > 0 ? phase.succeeded * 1000.0 / phase.ms : 0;
            double &best = count == 1 ? oneRate : allRate;
            best = std::max(best, rate);
        }
    }

    // ---- the large year opened over the server
    QElapsedTimer gen;
    gen.start();
    const GeneratedYear large = generateYear(db, dm.ConnectionService(), records);
    std::fprintf(stderr, "generated %d records over the server in %.1f s\n", records, gen.elapsed() / 1000.0);
    state.idOrg = large.idOrg;
    state.idYear = large.idYear;
    setYearSelects(dm, large.idYear);
    long long sink = 0;
    const double raw = bestOf(3, [&] {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare("select * from MATTERS where ID_YEAR = ?");
        q.addBindValue(large.idYear);
        q.exec();
        const int n = q.record().count();
        while (q.next())
            for (int i = 0; i < n; ++i)
                sink += q.value(i).isNull() ? 0 : 1;
    });
    QList<ColumnDef> columns;
    for (const char *f : {"CODE", "NAME", "SET_NORM_PDV", "SET_NORM_VSV", "OUT_FACT_ALL", "OUT_FACT_PDV", "OUT_FACT_VSV",
                          "OUT_FACT_SLV", "GAS_ALL", "GAS_TO_CLEAN_CATCH", "GAS_TO_CLEAN_UTIL"})
        columns.append(ColumnDef{.field = QString::fromLatin1(f), .title = QString::fromLatin1(f), .format = "0.000"});
    GroupedModel grouped(dm.MemTableEhMatters, "ID_OBJECTNV", "POLLUTER", columns);
    grouped.setRowKeyField("ID_POLLUTER");
    FooterModel footer(dm.MemTableEhMatters, columns);
    const double open = bestOf(3, [&] {
        dm.MemTableEhMatters->close();
        dm.DataSetAllPolluters->close();
        dm.MemTableEhObjectsNV->close();
        dm.MemTableEhObjectsNV->open();
        dm.DataSetAllPolluters->open();
        dm.MemTableEhMatters->open();
        sink += footer.data(footer.index(0, 4)).toString().size();
    });
    const int opened = dm.MemTableEhMatters->rowCount();
    dm.MemTableEhMatters->close();
    std::fprintf(stderr, "raw read %.1f ms, working copy + grouping %.1f ms (%d rows, %lld)\n", raw, open, opened, sink % 10);

    std::printf("bench-shared: lost_updates=%lld conflicts=%d throughput_vs_one=%.2f open_vs_raw=%.2f\n", lost,
                conflicts, oneRate > 0 ? allRate / oneRate : 0.0, open / raw);
    return faults || opened != records ? 1 : 0;
}
