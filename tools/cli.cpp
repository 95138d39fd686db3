// Command-line access to the program folder's databases, without a window.
// Usage: kalvora-cli FOLDER COMMAND [ARGUMENTS]
//   check                                   connect as the program does and print the versions
//                                           (program, service base, data database schema)
//   organisations                           list the organisations (key and name)
//   fill ORG YEAR [--nitric-oxide 0|1]      "Заполнить 2-ТП (воздух)" for a year
//   sections ORG YEAR                       the five sections as tab-separated text
//   add-year ORG YEAR [--carry-over]        add a reporting year, carrying the inventory over
//   import ORG YEAR FILE [--quarterly [--quarter N]] [--mode update|add|replace]
//                                           import an inventory from an Excel or CSV table
//   rollup ORG YEAR [--replace]             the annual inventory from the quarterly data
//   export ORG YEAR FILE [--form full|urgent] [--edition 2014|2015|2016|2018] [--site NAME] [--comparison]
//                                           the report as an Excel workbook (the edition in force
//                                           for the year by default; --comparison adds the sheet
//                                           comparing it with the nearest earlier filled year)
//   controls ORG YEAR                       the form check: status 0 without errors, 3 with errors
//   backup FILE                             a checked Firebird backup (.fbk) of the data database
//   restore FILE                            the data database restored from a backup, after an
//                                           automatic copy of the current one; the replaced file is
//                                           kept as "2TP_AIR_DATA.FDB.before-restore"
//   validate                                Firebird's validation of both files and the program's own
//                                           checks: status 0 when nothing is found, 1 otherwise
//   auto-backup [REASON]                    an automatic copy into "Резервные копии", as the program
//                                           makes them (for a scheduler; the program runs it before a
//                                           restore, apart from its own process)
//   move-to-server [--replace]              the folder's data database moved to the server of --server
//                                           (or settings.ini) with Firebird's backup and restore, as
//                                           its administrator; the officers keep the role
//   upgrade-server                          the data database on the server brought up to this
//                                           version's schema, after a backup the server keeps
//   compare ORG YEAR [--with YEAR] [--threshold PERCENT]
//                                           the form against another year's (the nearest earlier
//                                           year with a filled form by default): one line a figure,
//                                           only the changes beyond PERCENT when it is given
// sections, controls, export, compare and backup only read the databases.
// After any command: --server HOST[/PORT]:DATA [--service SERVICE] [--user NAME] works with the
// databases of a Firebird server (DATA and SERVICE: aliases or paths there) instead of the
// program folder's files; the password comes from the environment variable ISC_PASSWORD, the
// name from --user, ISC_USER or settings.ini. Without --server, settings.ini decides.
// ORG is the organisation's key (_ID_ORG), YEAR the reporting year (2016).
// Every command checks its arguments before it opens a database; a failure prints a
// Russian message on standard error, exits with status 1 and changes nothing.
#include "organisations/core/consistency.h"
#include "store/servermove.h"
#include "organisations/core/currentyear.h"
#include "organisations/core/requisites.h"
#include "output/core/formcheck.h"
#include "output/core/reportdata.h"
#include "output/core/workbook.h"
#include "quarterly/core/importer.h"
#include "quarterly/core/quarterly.h"
#include "sections/core/calculation.h"
#include "sections/core/comparison.h"
#include "sections/core/formmodel.h"
#include "sections/core/sectiontables.h"
#include "store/numericrule.h"
#include "shell/core/settingsfile.h"
#include "store/autobackup.h"
#include "store/backup.h"
#include "store/dberror.h"
#include "store/sql.h"
#include "store/firebirdenv.h"
#include "store/tdm.h"
#include "version.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <functional>

namespace {

// Arguments checked before any database is opened.
struct Arguments {
    qint64 org = -1;
    int year = 0;
    int rule = -1; // -1: the rule of settings.ini
    bool carryOver = false;
    bool quarterly = false;
    int quarter = 0;                   // --quarter N: the quarter of a table without one
    std::optional<kal::ImportMode> mode; // --mode
    QString file;
    kal::ReportOptions report;
    QString site; // --site: one object of negative impact by its name
    int with = 0;               // --with: the year compared with
    std::optional<double> threshold; // --threshold: only the changes beyond it
    bool replace = false;             // --replace: a database on the server with organisations is replaced
    kal::ConnectionSettings connection; // the databases the command works with
};

struct CliCommand {
    const char *name;
    const char *usage;
    int arguments; // after the command's name, options not counted
    std::function<void(kal::TDM &dm, const QString &folder, const Arguments &a)> run;
    // Whether the command runs on a connected data module; the file commands connect, if at
    // all, themselves.
    bool connects = true;
};

void say(const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }

// The status of a command that ran to its end (the check's 3 for a form with errors).
int commandStatus = 0;

// A failure to report: the message, status 1.
struct Refusal {
    QString message;
};

// The key of a year of an organisation.
qint64 yearKey(kal::TDM &dm, const Arguments &a)
{
    const QVariant id = kal::scalar(dm.ConnectionData(),
                                    QStringLiteral("select \"_ID_YEAR\" from YEARS where ID_ORG = ? and \"YEAR\" = ?"),
                                    {a.org, a.year});
    if (!id.isValid()) {
        if (kal::scalar(dm.ConnectionData(), QStringLiteral("select count(*) from ORGANIZATIONS where \"_ID_ORG\" = ?"), {a.org})
                .toInt()
            == 0)
            throw Refusal{QStringLiteral("Организации с ключом %1 нет (см. команду organisations).").arg(a.org)};
        throw Refusal{QStringLiteral("У организации с ключом %1 нет отчетного года %2.").arg(a.org).arg(a.year)};
    }
    return id.toLongLong();
}

// The year opened as the program opens it (its missing fixed rows made), for the commands
// that change it.
qint64 openYear(kal::TDM &dm, const Arguments &a)
{
    const qint64 id = yearKey(dm, a);
    dm.state()->idOrg = a.org;
    dm.state()->idYear = id;
    dm.state()->yearText = QString::number(a.year);
    kal::installRowRules(dm);
    kal::openSectionTables(dm);
    return id;
}

// A figure with a point, nine decimals at most, trailing zeros dropped: 1.80000000000007
// reads 1.8; X for a cell that does not apply.
QString cellText(const kal::FormCell &c)
{
    if (c.state == kal::FormCell::NotApplicable)
        return QStringLiteral("X");
    if (!c.isFigure())
        return {};
    QString t = QString::number(kal::roundFigure(c.value), 'f', kal::FigureDecimals);
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    return t == QLatin1String("-0") ? QStringLiteral("0") : t;
}

// A number with a point, as cellText writes a figure.
QString numberText(double v) { return cellText(kal::FormCell::figure(v)); }

// The five sections as stored, one line a row: number, code, then the figures in the
// form's column order.
void printSections(const kal::YearForm &form)
{
    for (int n = 1; n <= 5; ++n) {
        std::printf("%s\n", qPrintable(QStringLiteral("Раздел %1").arg(n)));
        QList<int> columns;
        for (const kal::FormField &f : kal::sectionFields(n))
            if (f.isFigure())
                columns << f.number();
        for (const kal::FormLine &l : form.table(n).lines) {
            QStringList cells{QString::number(l.row), l.code};
            for (int c : columns)
                cells << cellText(l.cell(c));
            std::printf("%s\n", qPrintable(cells.join(QLatin1Char('\t'))));
        }
    }
}

// The data database restored from a backup: an automatic copy of the current file first
// (a file too damaged to be copied is still kept as it is replaced), the backup restored
// beside it and checked, put in place in one step, and connected to as the program does.
void restore(kal::TDM &dm, const QString &folder, const QString &file)
{
    const QString data = QDir(folder).filePath(kal::DataFileName);
    // The backup is restored beside the database and checked first: a file that is no backup
    // of this program leaves everything as it was, the automatic copies included.
    const kal::PreparedRestore p = kal::prepareRestore(file, data, kal::latestSchemaVersion(kal::schemaSteps()));
    QString copy;
    try {
        // In a process of its own: a damaged page of the file being replaced must not stop this one.
        kal::makeAutoCopyApart(QCoreApplication::applicationFilePath(), folder,
                               QStringLiteral("перед восстановлением из копии «%1»").arg(QFileInfo(file).fileName()));
        const QList<kal::AutoCopy> copies = kal::autoCopies(folder);
        if (!copies.isEmpty())
            copy = QFileInfo(copies.first().file).fileName();
    } catch (const kal::DbError &e) {
        say(QStringLiteral("Автоматическую копию текущей базы данных сделать не удалось (%1); прежний файл будет сохранен "
                           "как «%2».")
                .arg(e.message(), QFileInfo(kal::beforeRestorePath(data)).fileName()));
    }
    kal::putInPlace(p.file, data);
    const kal::ConnectResult r = dm.connectToBase(folder, QStringLiteral(KALVORA_VERSION));
    if (!r.ok) {
        dm.disconnect();
        kal::undoPutInPlace(data);
        throw Refusal{QStringLiteral("Восстановленная база данных не открылась (%1); прежний файл возвращен на место.")
                          .arg(r.cause.isEmpty() ? r.error : r.cause)};
    }
    QString summary = QStringLiteral("База данных восстановлена из «%1»: %2; прежний файл сохранен как «%3»")
                          .arg(QFileInfo(file).fileName(), p.contents.summary(),
                               QFileInfo(kal::beforeRestorePath(data)).fileName());
    if (!copy.isEmpty())
        summary += QStringLiteral(", автоматическая копия — «%1»").arg(copy);
    if (r.upgradedFrom > 0)
        summary += QStringLiteral("; база данных обновлена с версии %1 до версии %2").arg(r.upgradedFrom).arg(dm.schemaVersion());
    std::printf("%s\n", qPrintable(summary + QLatin1Char('.')));
}

// Firebird's validation of both files, then the program's own checks of the data database.
void validate(kal::TDM &dm, const QString &folder)
{
    QStringList found;
    bool damaged = false;
    for (const QString &name : {kal::DataFileName, kal::ServiceFileName})
        for (const QString &f : kal::validateDatabase(QDir(folder).filePath(name))) {
            found << QStringLiteral("%1: %2").arg(name, f);
            damaged = true;
        }
    // The links of the data are read only from files the engine found whole: reading damaged
    // pages can stop the engine.
    if (damaged) {
        found << QStringLiteral("Связи данных не проверялись, пока файлы повреждены: восстановите базу данных из резервной копии.");
    } else {
        const kal::ConnectResult r = dm.connectToBase(folder, QStringLiteral(KALVORA_VERSION));
        if (!r.ok)
            found << QStringLiteral("База данных не открывается: %1").arg(r.cause.isEmpty() ? r.error : r.cause);
        else
            for (const kal::ConsistencyFinding &f : kal::checkConsistency(dm.ConnectionData()))
                found << f.text;
    }
    for (const QString &f : found)
        std::printf("%s\n", qPrintable(f));
    std::printf("%s\n", qPrintable(found.isEmpty() ? QStringLiteral("Проверка базы данных: повреждений и нарушений целостности "
                                                                     "не найдено.")
                                                   : QStringLiteral("Проверка базы данных: найдено замечаний — %1.")
                                                         .arg(found.size())));
    commandStatus = found.isEmpty() ? 0 : 1;
}

const QList<CliCommand> &commands()
{
    static const QList<CliCommand> list = {
        {"check", "check", 0,
         [](kal::TDM &dm, const QString &, const Arguments &) {
             std::printf("program %s\nbase %s\nschema %d\n", qPrintable(dm.state()->programVersion),
                         qPrintable(dm.state()->baseVersion), dm.schemaVersion());
         }},
        {"organisations", "organisations", 0,
         [](kal::TDM &dm, const QString &, const Arguments &) {
             for (int i = 0; i < dm.DataSetOrg->rowCount(); ++i)
                 std::printf("%lld\t%s\n", dm.DataSetOrg->value(i, "_ID_ORG").toLongLong(),
                             qPrintable(dm.DataSetOrg->value(i, "NAME").toString()));
         }},
        {"fill", "fill ORG YEAR [--nitric-oxide 0|1]", 2,
         [](kal::TDM &dm, const QString &folder, const Arguments &a) {
             const int rule = a.rule >= 0 ? a.rule : kal::loadNitricOxideSetting(folder).rule;
             const qint64 idYear = openYear(dm, a);
             kal::calcSections(dm, idYear, rule, kal::AllSections);
             const QVariant records = kal::scalar(dm.ConnectionData(),
                                                  QStringLiteral("select count(*) from MATTERS where ID_YEAR = ?"), {idYear});
             const QVariant rows2 = kal::scalar(dm.ConnectionData(),
                                                QStringLiteral("select count(*) from \"2TP_S2\" where ID_YEAR = ?"), {idYear});
             std::printf("%s\n", qPrintable(QStringLiteral("Разделы 1–5 формы 2-ТП (воздух) за %1 год заполнены: записей "
                                                          "веществ %2, строк раздела 2 %3, правило для оксида азота %4.")
                                                 .arg(a.year)
                                                 .arg(records.toLongLong())
                                                 .arg(rows2.toLongLong())
                                                 .arg(rule)));
         }},
        {"add-year", "add-year ORG YEAR [--carry-over]", 2,
         [](kal::TDM &dm, const QString &, const Arguments &a) {
             if (!kal::scalar(dm.ConnectionData(), QStringLiteral("select count(*) from ORGANIZATIONS where \"_ID_ORG\" = ?"),
                              {a.org})
                      .toInt())
                 throw Refusal{QStringLiteral("Организации с ключом %1 нет.").arg(a.org)};
             qint64 idYear = -1;
             kal::CarriedOver carried;
             const kal::AddYearResult r = kal::addYear(dm.ConnectionData(), a.org, QString::number(a.year), true, &idYear,
                                                       a.carryOver, &carried);
             if (r == kal::AddYearResult::Duplicate)
                 throw Refusal{QStringLiteral("Указанный год уже есть в списках для данной организации")};
             if (!a.carryOver) {
                 std::printf("%s\n", qPrintable(QStringLiteral("Год %1 добавлен.").arg(a.year)));
                 return;
             }
             std::printf("%s\n", qPrintable(QStringLiteral("Год %1 добавлен: перенесено промплощадок %2, источников %3, "
                                                          "веществ %4.")
                                                 .arg(a.year)
                                                 .arg(carried.sites)
                                                 .arg(carried.sources)
                                                 .arg(carried.substances)));
         }},
        {"import", "import ORG YEAR FILE [--quarterly [--quarter N]] [--mode update|add|replace]", 3,
         [](kal::TDM &dm, const QString &, const Arguments &a) {
             const qint64 idYear = openYear(dm, a);
             const kal::ImportTable table = *kal::readImportTable(a.file);
             const kal::ImportPlan plan = kal::planImport(dm.ConnectionService(), table, a.quarterly,
                                                          a.quarter > 0 ? std::optional<int>(a.quarter) : std::nullopt);
             // How the file meets the year's records is the user's to say.
             if (!a.quarterly && !a.mode && kal::yearHasRecords(dm.ConnectionData(), idYear))
                 throw Refusal{QStringLiteral("В %1 году уже есть записи веществ: укажите, как загрузить файл, — --mode update "
                                              "(обновить и добавить), --mode add (добавить) или --mode replace (заменить).")
                                   .arg(a.year)};
             const kal::ImportResult r =
                 kal::applyImport(dm.ConnectionData(), idYear, plan, a.mode.value_or(kal::ImportMode::Add));
             if (!r.problems.isEmpty()) {
                 QStringList lines{QStringLiteral("Файл не загружен, ошибок: %1.").arg(r.problems.size())};
                 for (int i = 0; i < r.problems.size() && i < 200; ++i)
                     lines << r.problems[i].text();
                 if (r.problems.size() > 200)
                     lines << QStringLiteral("… и еще %1.").arg(r.problems.size() - 200);
                 throw Refusal{lines.join(QLatin1Char('\n'))};
             }
             QString summary = QStringLiteral("Загружено записей: %1, обновлено: %2; новых промплощадок %3, источников %4.")
                                   .arg(r.records)
                                   .arg(r.updated)
                                   .arg(r.sitesAdded)
                                   .arg(r.sourcesAdded);
             if (!r.ignoredColumns.isEmpty())
                 summary += QStringLiteral(" Не загружены столбцы: %1.").arg(r.ignoredColumns.join(QStringLiteral(", ")));
             std::printf("%s\n", qPrintable(summary));
         }},
        {"rollup", "rollup ORG YEAR [--replace]", 2,
         [](kal::TDM &dm, const QString &, const Arguments &a) {
             const qint64 idYear = openYear(dm, a);
             if (!kal::hasQuarterlyData(dm.ConnectionData(), idYear))
                 throw Refusal{QStringLiteral("Невозможно произвести расчет, поскольку квартальные данные отсутствуют.")};
             const int held = kal::rollUpImpact(dm.ConnectionData(), idYear).records;
             if (held > 0 && !a.replace)
                 throw Refusal{QStringLiteral("У %1 года уже есть записи о веществах (%2): расчет по кварталам заменит их все. "
                                              "Чтобы заменить, добавьте --replace.")
                                   .arg(a.year)
                                   .arg(held)};
             const kal::RollUpResult r = kal::rollUpQuarters(dm.ConnectionData(), idYear);
             std::printf("%s\n", qPrintable(QStringLiteral("Годовые выбросы рассчитаны: промплощадок %1, записей веществ %2.")
                                                 .arg(r.groups)
                                                 .arg(r.substances)));
         }},
        {"export", "export ORG YEAR FILE [--form full|urgent] [--edition 2014|2015|2016|2018] [--site NAME] [--comparison]", 3,
         [](kal::TDM &dm, const QString &folder, const Arguments &a) {
             const qint64 idYear = yearKey(dm, a);
             QList<qint64> found;
             if (!a.site.isEmpty()) {
                 for (const auto &[key, name] : kal::yearSites(dm.ConnectionData(), idYear))
                     if (name.trimmed() == a.site.trimmed())
                         found << key;
                 if (found.isEmpty())
                     throw Refusal{QStringLiteral("Промплощадка «%1» не найдена в %2 году.").arg(a.site).arg(a.year)};
                 if (found.size() > 1)
                     throw Refusal{QStringLiteral("Промплощадок с именем «%1» в %2 году несколько.").arg(a.site).arg(a.year)};
             }
             kal::ReportData data =
                 kal::reportData(dm.ConnectionData(), dm.ConnectionService(), a.org, idYear, found.value(0, -1),
                                 kal::loadNitricOxideSetting(folder).rule);
             if (found.isEmpty())
                 kal::addComparedYear(data, dm.ConnectionData(), dm.ConnectionService(), idYear,
                                      kal::loadChangeThreshold(folder));
             if (a.report.comparison && !data.compared)
                 throw Refusal{QStringLiteral("У организации нет года раньше %1 с заполненной формой: листа сравнения не "
                                              "будет, отчет не сохранен.")
                                   .arg(a.year)};
             kal::ReportOptions options = a.report;
             if (options.edition == 0)
                 options.edition = kal::defaultEdition(a.year, options.urgent);
             const int errors = kal::errorCount(options.urgent ? kal::checkExpress(data)
                                                                : kal::checkForm(data, kal::loadNitricOxideSetting(folder).rule));
             kal::writeReportWorkbook(data, options, a.file);
             QString summary = QStringLiteral("Отчет сохранен: %1").arg(a.file);
             if (errors > 0)
                 summary += QStringLiteral(" (ошибок контроля: %1; см. команду controls)").arg(errors);
             std::printf("%s\n", qPrintable(summary));
         }},
        {"controls", "controls ORG YEAR", 2,
         [](kal::TDM &dm, const QString &folder, const Arguments &a) {
             const qint64 idYear = yearKey(dm, a);
             kal::ReportData data = kal::readReportData(dm.ConnectionData(), a.org, idYear);
             kal::addComparedYear(data, dm.ConnectionData(), dm.ConnectionService(), idYear,
                                  kal::loadChangeThreshold(folder));
             QList<kal::CheckFinding> findings = kal::checkForm(data, kal::loadNitricOxideSetting(folder).rule);
             // Both checks look at the requisites: they are listed once.
             for (const kal::CheckFinding &f : kal::checkExpress(data))
                 if (f.section != kal::CheckFinding::Requisites)
                     findings << f;
             for (const kal::CheckFinding &f : findings)
                 std::printf("%s\n", qPrintable(f.line()));
             const int errors = kal::errorCount(findings);
             std::printf("%s\n", qPrintable(QStringLiteral("Проверка формы за %1 год: ошибок %2, предупреждений %3.")
                                                 .arg(a.year)
                                                 .arg(errors)
                                                 .arg(findings.size() - errors)));
             commandStatus = errors > 0 ? 3 : 0;
         }},
        {"sections", "sections ORG YEAR", 2,
         [](kal::TDM &dm, const QString &, const Arguments &a) {
             printSections(kal::readYearForm(dm.ConnectionData(), yearKey(dm, a)));
         }},
        {"backup", "backup FILE", 1,
         [](kal::TDM &, const QString &folder, const Arguments &a) {
             const kal::BackupResult r = kal::backupDatabase(QDir(folder).filePath(kal::DataFileName), a.file);
             std::printf("%s\n", qPrintable(QStringLiteral("Резервная копия сохранена: %1 — %2; %3.")
                                                 .arg(a.file, kal::sizeText(r.bytes), r.contents.summary())));
         },
         false},
        {"restore", "restore FILE", 1,
         [](kal::TDM &dm, const QString &folder, const Arguments &a) { restore(dm, folder, a.file); }, false},
        {"validate", "validate", 0, [](kal::TDM &dm, const QString &folder, const Arguments &) { validate(dm, folder); },
         false},
        {"auto-backup", "auto-backup [REASON]", 0,
         [](kal::TDM &, const QString &folder, const Arguments &a) {
             const kal::AutoCopy c = kal::makeAutoCopy(folder, a.file.isEmpty() ? QStringLiteral("по расписанию") : a.file,
                                                       false, kal::loadBackupsKept(folder));
             std::printf("%s\n", qPrintable(QStringLiteral("Автоматическая копия сохранена: %1 — %2; %3.")
                                                 .arg(QFileInfo(c.file).fileName(), kal::sizeText(c.size),
                                                      c.contents.summary())));
         },
         false},
        {"move-to-server", "move-to-server [--replace]", 0,
         [](kal::TDM &dm, const QString &folder, const Arguments &a) {
             // The folder's file is first brought up to this version, as the program would.
             const kal::ConnectResult r = dm.connectToBase(folder, QStringLiteral(KALVORA_VERSION));
             if (!r.ok)
                 throw Refusal{r.cause.isEmpty() ? r.error : r.cause};
             dm.disconnect();
             const kal::ServerMove m = kal::moveDataToServer(QDir(folder).filePath(kal::DataFileName), a.connection, a.replace);
             QString summary = QStringLiteral("База данных перенесена на сервер %1 в «%2»%3: %4.")
                                   .arg(a.connection.serverName(), m.database,
                                        m.replaced ? QStringLiteral(" (прежняя база заменена)") : QString(),
                                        m.contents.summary());
             summary += m.officers.isEmpty()
                            ? QStringLiteral(" Роли %1 пока нет ни у кого: выдайте ее командой scripts/server-setup.sh --officer ИМЯ.")
                                  .arg(QString::fromLatin1(kal::OfficerRole))
                            : QStringLiteral(" Роль %1: %2.").arg(QString::fromLatin1(kal::OfficerRole), m.officers.join(QStringLiteral(", ")));
             std::printf("%s\n", qPrintable(summary));
         },
         false},
        {"upgrade-server", "upgrade-server", 0,
         [](kal::TDM &, const QString &, const Arguments &a) {
             const kal::ServerUpgrade u = kal::upgradeServerData(a.connection, kal::schemaSteps());
             const QString where = QStringLiteral("«%1» на сервере %2").arg(a.connection.data, a.connection.serverName());
             std::printf("%s\n", qPrintable(u.from == u.to ? QStringLiteral("База %1 уже в версии %2: обновлять нечего.").arg(where).arg(u.to)
                                                           : QStringLiteral("База %1 обновлена с версии %2 до версии %3; копия прежней "
                                                                            "базы на сервере: «%4».")
                                                                 .arg(where)
                                                                 .arg(u.from)
                                                                 .arg(u.to)
                                                                 .arg(u.backupOnServer)));
         },
         false},
        {"compare", "compare ORG YEAR [--with YEAR] [--threshold PERCENT]", 2,
         [](kal::TDM &dm, const QString &folder, const Arguments &a) {
             const qint64 idYear = yearKey(dm, a);
             qint64 idOther = -1;
             if (a.with > 0) {
                 if (a.with == a.year)
                     throw Refusal{QStringLiteral("Год сравнения %1 совпадает с отчетным годом.").arg(a.with)};
                 Arguments other = a;
                 other.year = a.with;
                 idOther = yearKey(dm, other);
             } else if (const auto previous = kal::previousFilledYear(dm.ConnectionData(), idYear)) {
                 idOther = previous->id;
             } else {
                 throw Refusal{QStringLiteral("У организации нет года раньше %1 с заполненной формой: укажите год сравнения "
                                              "параметром --with.")
                                   .arg(a.year)};
             }
             const kal::FormComparison cmp = kal::compareYears(dm.ConnectionData(), idYear, idOther,
                                                               a.threshold.value_or(kal::loadChangeThreshold(folder)));
             say(QStringLiteral("Сравнение формы за %1 год с формой за %2 год.").arg(cmp.year).arg(cmp.otherYear));
             if (cmp.rulesDiffer())
                 say(cmp.rulesNotice());
             for (const kal::CellChange &c : cmp.cells) {
                 if (a.threshold && !c.beyond)
                     continue;
                 const QStringList fields = {QString::number(c.table), QString::number(c.row), c.code, QString::number(c.column),
                                             cellText(c.mine), cellText(c.theirs), numberText(c.difference),
                                             c.percent ? numberText(*c.percent) : QString()};
                 std::printf("%s\n", qPrintable(fields.join(QLatin1Char('\t'))));
             }
         }},
    };
    return list;
}

QString usage()
{
    QStringList lines{QStringLiteral("Использование: kalvora-cli ПАПКА_ПРОГРАММЫ КОМАНДА [АРГУМЕНТЫ]"),
                      QStringLiteral("Команды:")};
    for (const CliCommand &c : commands())
        lines << QStringLiteral("  ") + QString::fromLatin1(c.usage);
    lines << QStringLiteral("Базы на сервере Firebird вместо папки программы (для любой команды): --server СЕРВЕР[/ПОРТ]:БАЗА "
                            "[--service БАЗА] [--user ИМЯ]; пароль — в переменной окружения ISC_PASSWORD.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// A page damaged badly enough stops the engine with a fault; the user is told so in Russian
// and the status is 1, as for any failure.
extern "C" void engineFault(int)
{
    static const char text[] = "Работа с базой данных прервалась: ядро Firebird остановилось на поврежденной странице файла. "
                               "Восстановите базу данных из резервной копии (команда restore).\n";
    [[maybe_unused]] const ssize_t n = ::write(2, text, sizeof text - 1);
    ::_exit(1);
}

int main(int argc, char **argv)
{
    std::signal(SIGSEGV, engineFault);
    std::signal(SIGBUS, engineFault);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        say(usage());
        return 1;
    }
    const QString folder = args[0];
    const CliCommand *command = nullptr;
    for (const CliCommand &c : commands())
        if (args[1] == QLatin1String(c.name))
            command = &c;
    if (!command) {
        say(QStringLiteral("Неизвестная команда «%1».").arg(args[1]));
        say(usage());
        return 1;
    }
    QStringList rest = args.mid(2);
    // The databases of a server instead of the program folder's, for any command.
    std::optional<kal::ConnectionSettings> server;
    {
        QString serverText, serviceText, userText;
        for (const char *name : {"--server", "--service", "--user"}) {
            const int at = rest.indexOf(QString::fromLatin1(name));
            if (at < 0)
                continue;
            const QString value = rest.value(at + 1);
            if (value.isEmpty() || value.startsWith(QLatin1String("--"))) {
                say(QStringLiteral("После %1 укажите значение.").arg(QString::fromLatin1(name)));
                return 1;
            }
            (qstrcmp(name, "--server") == 0 ? serverText : qstrcmp(name, "--service") == 0 ? serviceText : userText) = value;
            rest.remove(at, 2);
        }
        if (serverText.isEmpty() && (!serviceText.isEmpty() || !userText.isEmpty())) {
            say(QStringLiteral("Параметры --service и --user задаются вместе с --server СЕРВЕР[/ПОРТ]:БАЗА."));
            return 1;
        }
        if (!serverText.isEmpty()) {
            kal::ConnectionSettings c;
            c.server = true;
            QString error;
            if (!c.parseServer(serverText, &error)) {
                say(error);
                return 1;
            }
            c.service = serviceText.isEmpty() ? QStringLiteral("kalvora_service") : serviceText;
            c.user = userText.isEmpty() ? qEnvironmentVariable("ISC_USER") : userText;
            server = c;
        }
    }
    Arguments a;
    const int option = rest.indexOf(QStringLiteral("--nitric-oxide"));
    if (option >= 0 && QString::fromLatin1(command->name) == QLatin1String("fill")) {
        const QString value = rest.value(option + 1);
        if (value != QLatin1String("0") && value != QLatin1String("1")) {
            say(QStringLiteral("Правило для оксида азота задается числом 0 или 1."));
            return 1;
        }
        a.rule = value.toInt();
        rest.remove(option, 2);
    }
    if (QString::fromLatin1(command->name) == QLatin1String("auto-backup") && rest.size() == 1)
        a.file = rest.takeFirst(); // the reason, in the copy's description
    const int carry = rest.indexOf(QStringLiteral("--carry-over"));
    if (carry >= 0 && QString::fromLatin1(command->name) == QLatin1String("add-year")) {
        a.carryOver = true;
        rest.remove(carry);
    }
    const int quarterlyOption = rest.indexOf(QStringLiteral("--quarterly"));
    if (quarterlyOption >= 0 && QString::fromLatin1(command->name) == QLatin1String("import")) {
        a.quarterly = true;
        rest.remove(quarterlyOption);
    }
    // An option with a value from a fixed list; false after a message when the value is wrong.
    auto valued = [&](const char *name, const char *forCommand, const QStringList &allowed, QString *value) {
        const int at = rest.indexOf(QString::fromLatin1(name));
        if (at < 0 || QString::fromLatin1(command->name) != QLatin1String(forCommand))
            return true;
        *value = rest.value(at + 1);
        if (!allowed.contains(*value)) {
            say(QStringLiteral("Параметр %1 принимает значения: %2.").arg(QString::fromLatin1(name), allowed.join(QStringLiteral(", "))));
            return false;
        }
        rest.remove(at, 2);
        return true;
    };
    QString modeText, quarterText;
    if (!valued("--mode", "import", {QStringLiteral("update"), QStringLiteral("add"), QStringLiteral("replace")}, &modeText)
        || !valued("--quarter", "import", {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")},
                   &quarterText))
        return 1;
    if (!modeText.isEmpty())
        a.mode = modeText == QLatin1String("update") ? kal::ImportMode::Update
                 : modeText == QLatin1String("add")  ? kal::ImportMode::Add
                                                     : kal::ImportMode::Replace;
    a.quarter = quarterText.toInt();
    if (a.quarter > 0 && !a.quarterly) {
        say(QStringLiteral("Параметр --quarter задает квартал квартальной таблицы: укажите и --quarterly."));
        return 1;
    }
    QString form = QStringLiteral("full"), edition = QStringLiteral("0");
    if (!valued("--form", "export", {QStringLiteral("full"), QStringLiteral("urgent")}, &form)
        || !valued("--edition", "export",
                   {QStringLiteral("2014"), QStringLiteral("2015"), QStringLiteral("2016"), QStringLiteral("2018")}, &edition))
        return 1;
    a.report.urgent = form == QLatin1String("urgent");
    if (a.report.urgent && edition == QLatin1String("2018")) {
        say(QStringLiteral("Срочная форма есть только в редакциях 2014, 2015 и 2016 годов."));
        return 1;
    }
    if (const int at = rest.indexOf(QStringLiteral("--site")); at >= 0 && QString::fromLatin1(command->name) == QLatin1String("export")) {
        a.site = rest.value(at + 1);
        if (a.site.trimmed().isEmpty()) {
            say(QStringLiteral("После --site укажите название промплощадки."));
            return 1;
        }
        rest.remove(at, qMin(2, int(rest.size()) - at));
    }
    a.report.edition = edition.toInt();
    if (const int at = rest.indexOf(QStringLiteral("--comparison")); at >= 0 && QString::fromLatin1(command->name) == QLatin1String("export")) {
        a.report.comparison = true;
        rest.remove(at);
    }
    if (a.report.comparison && (a.report.urgent || !a.site.isEmpty())) {
        say(QStringLiteral("Лист сравнения с прошлым годом добавляется только к полной форме по всей организации."));
        return 1;
    }
    if (const int at = rest.indexOf(QStringLiteral("--replace"));
        at >= 0 && (QString::fromLatin1(command->name) == QLatin1String("move-to-server")
                    || QString::fromLatin1(command->name) == QLatin1String("rollup"))) {
        a.replace = true;
        rest.remove(at);
    }
    if (QString::fromLatin1(command->name) == QLatin1String("compare")) {
        if (const int at = rest.indexOf(QStringLiteral("--with")); at >= 0) {
            bool ok = false;
            a.with = rest.value(at + 1).toInt(&ok);
            if (!ok || a.with < 2005 || a.with > 2050) {
                say(QStringLiteral("Год сравнения «%1» должен быть числом от 2005 до 2050.").arg(rest.value(at + 1)));
                return 1;
            }
            rest.remove(at, 2);
        }
        if (const int at = rest.indexOf(QStringLiteral("--threshold")); at >= 0) {
            QString text = rest.value(at + 1).trimmed();
            text.replace(QLatin1Char(','), QLatin1Char('.'));
            bool ok = false;
            const double t = text.toDouble(&ok);
            if (!ok || !std::isfinite(t) || t < 0 || t > kal::MaxChangeThreshold) {
                say(QStringLiteral("Порог изменения «%1» должен быть числом процентов от 0 до %2.")
                        .arg(rest.value(at + 1))
                        .arg(kal::MaxChangeThreshold));
                return 1;
            }
            a.threshold = t;
            rest.remove(at, 2);
        }
    }
    if (rest.size() != command->arguments) {
        say(QStringLiteral("Неверное число аргументов команды «%1».").arg(args[1]));
        say(QStringLiteral("Использование: kalvora-cli ПАПКА_ПРОГРАММЫ ") + QString::fromLatin1(command->usage));
        return 1;
    }
    if (command->arguments == 3)
        a.file = QFileInfo(rest[2]).absoluteFilePath(); // the engine works from the program folder
    if (command->arguments == 1)
        a.file = QFileInfo(rest[0]).absoluteFilePath();
    if (command->arguments >= 2) {
        bool okOrg = false, okYear = false;
        a.org = rest[0].toLongLong(&okOrg);
        a.year = rest[1].toInt(&okYear);
        if (!okOrg || a.org < 0) {
            say(QStringLiteral("Ключ организации «%1» должен быть целым неотрицательным числом (см. команду organisations).")
                    .arg(rest[0]));
            return 1;
        }
        if (!okYear || a.year < 2005 || a.year > 2050) {
            say(QStringLiteral("Отчетный год «%1» должен быть числом от 2005 до 2050.").arg(rest[1]));
            return 1;
        }
    }
    const QString name = QString::fromLatin1(command->name);
    // A file a command writes: in a folder that exists, never a folder itself, nor a device, nor
    // one of the program's own databases.
    if (name == QLatin1String("export") || name == QLatin1String("backup")) {
        const QFileInfo target(a.file);
        QString refusal;
        if (!target.dir().exists())
            refusal = QStringLiteral("Папка «%1» не найдена.").arg(target.absolutePath());
        else if (target.isDir())
            refusal = QStringLiteral("«%1» — папка: укажите имя файла%2.")
                          .arg(a.file, name == QLatin1String("backup") ? QStringLiteral(" резервной копии") : QString());
        else if (target.exists() && !target.isFile())
            refusal = QStringLiteral("«%1» — не обычный файл: укажите имя файла.").arg(a.file);
        for (const QString &own : {kal::DataFileName, kal::ServiceFileName})
            if (refusal.isEmpty() && target.exists()
                && target.canonicalFilePath() == QFileInfo(QDir(folder).filePath(own)).canonicalFilePath())
                refusal = QStringLiteral("«%1» — файл базы данных программы: укажите другое имя файла.").arg(a.file);
        if (!refusal.isEmpty()) {
            say(refusal);
            return 1;
        }
    }
    // A file a command reads.
    if ((name == QLatin1String("import") || name == QLatin1String("restore")) && !QFileInfo(a.file).isFile()) {
        const QString what = name == QLatin1String("import") ? QStringLiteral("таблицы") : QStringLiteral("резервной копии");
        say(QFileInfo(a.file).isDir() ? QStringLiteral("«%1» — папка, а не файл %2.").arg(a.file, what)
                                      : QStringLiteral("Файл «%1» не найден.").arg(a.file));
        return 1;
    }
    if (!QFileInfo(folder).isDir()) {
        say(QStringLiteral("Папка программы «%1» не найдена.").arg(folder));
        return 1;
    }
    kal::ConnectionSettings connection = server ? *server : kal::loadConnectionSettings(folder);
    if (connection.server) {
        if (connection.user.isEmpty())
            connection.user = qEnvironmentVariable("ISC_USER");
        connection.password = qEnvironmentVariable("ISC_PASSWORD");
        if (const QString problem = connection.problem(); !problem.isEmpty()) {
            say(problem);
            return 1;
        }
        if (connection.password.isEmpty()) {
            say(QStringLiteral("Пароль пользователя %1 для сервера %2 задается переменной окружения ISC_PASSWORD.")
                    .arg(connection.user, connection.serverName()));
            return 1;
        }
    }
    const bool serverCommand = name == QLatin1String("move-to-server") || name == QLatin1String("upgrade-server");
    if (serverCommand && !connection.server) {
        say(QStringLiteral("Укажите сервер: --server СЕРВЕР[/ПОРТ]:БАЗА (или выберите сервер Firebird в настройках программы)."));
        return 1;
    }
    a.connection = connection;
    if (connection.server && !command->connects && !serverCommand) {
        say(QStringLiteral("Команда «%1» работает с базой данных в папке программы, а программа настроена на сервер %2. "
                           "Резервные копии баз на сервере делает его администратор.")
                .arg(name, connection.serverName()));
        return 1;
    }
    if (!command->connects && !QFileInfo(QDir(folder).filePath(kal::DataFileName)).isFile()
        && name != QLatin1String("restore") && name != QLatin1String("upgrade-server")) {
        say(QStringLiteral("Файл «%1» не найден в папке программы.").arg(kal::DataFileName));
        return 1;
    }
    if ((name == QLatin1String("backup") || name == QLatin1String("restore"))
        && QFileInfo(a.file) == QFileInfo(QDir(folder).filePath(kal::DataFileName))) {
        say(QStringLiteral("«%1» — сам файл базы данных, а не резервная копия.").arg(a.file));
        return 1;
    }
    kal::ensureFirebirdLock();
    kal::WorkingState state;
    kal::TDM dm(&state);
    if (!command->connects) {
        QDir::setCurrent(folder);
        try {
            command->run(dm, QDir(folder).absolutePath(), a);
            return commandStatus;
        } catch (const kal::DbError &e) {
            say(e.message());
            const QString cause = kal::TDM::connectionCause(folder, e.message());
            if (!cause.isEmpty() && !e.message().contains(cause))
                say(cause);
            return 1;
        } catch (const Refusal &r) {
            say(r.message);
            return 1;
        }
    }
    // A waiting reference replacement is taken after an automatic copy of the data, as the
    // program takes it.
    dm.setBeforeServiceRefresh([&folder] {
        try {
            kal::makeAutoCopy(folder, QStringLiteral("перед обновлением справочника"), false, kal::loadBackupsKept(folder));
            return true;
        } catch (const kal::DbError &e) {
            say(QStringLiteral("Справочник не обновлен: не удалось сделать резервную копию базы данных (%1).").arg(e.message()));
            return false;
        }
    });
    dm.setConnection(connection);
    const kal::ConnectResult r = dm.connectToBase(folder, QStringLiteral(KALVORA_VERSION));
    if (!r.ok) {
        say(connection.server ? QStringLiteral("Не удалось подключиться к серверу %1.").arg(connection.dataTarget())
                              : QStringLiteral("Не удалось установить соединение с базой данных. Проверьте правильность "
                                               "имени и типа файла."));
        say(r.cause.isEmpty() ? r.error : r.cause);
        return 1;
    }
    if (r.upgradedFrom > 0)
        say(QStringLiteral("База данных обновлена с версии %1 до версии %2; копия прежнего файла: «%3».")
                .arg(r.upgradedFrom)
                .arg(dm.schemaVersion())
                .arg(QFileInfo(r.upgradeCopy).fileName()));
    try {
        command->run(dm, folder, a);
        return commandStatus;
    } catch (const kal::DbError &e) {
        say(e.message());
        return 1;
    } catch (const Refusal &r) {
        say(r.message);
        return 1;
    }
    return 0;
}
