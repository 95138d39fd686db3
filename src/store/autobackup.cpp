/*
 * Keeps the folder of automatic database copies. Each copy is made by backupDatabase with checking
 * on. It gets an INI description saying when and why it was made and what it holds, and copies are
 * listed newest first from those descriptions. A new copy first clears what an interrupted run
 * left and picks a name not yet taken. Only after the checked backup and its description exist
 * does it remove the oldest copies beyond the number to keep. makeAutoCopyApart gives the same
 * work to a separate command-line process: it waits, polls the progress for a cancel, and turns a
 * failed exit into an error.
 */
#include "autobackup.h"
#include "tdm.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <algorithm>

namespace kal {

namespace {

QString descriptionPath(const QString &copy) { return copy + QStringLiteral(".ini"); }

void describe(const AutoCopy &c)
{
    // Clearing drops any keys left by an earlier description under the same name, so nothing stale
    // survives.
    QSettings ini(descriptionPath(c.file), QSettings::IniFormat);
    ini.clear();
    ini.beginGroup(QStringLiteral("copy"));
    ini.setValue(QStringLiteral("made"), c.made.toString(Qt::ISODateWithMs));
    ini.setValue(QStringLiteral("reason"), c.reason);
    ini.setValue(QStringLiteral("daily"), c.daily);
    ini.setValue(QStringLiteral("schema"), c.contents.schemaVersion);
    ini.setValue(QStringLiteral("records"), c.contents.records);
    ini.setValue(QStringLiteral("rows"), c.contents.rows);
    ini.endGroup();
    ini.beginWriteArray(QStringLiteral("organisations"), int(c.contents.organisations.size()));
    for (int i = 0; i < c.contents.organisations.size(); ++i) {
        ini.setArrayIndex(i);
        const DataContents::Organisation &o = c.contents.organisations[i];
        ini.setValue(QStringLiteral("name"), o.name);
        QStringList years;
        // The years are stored as one value separated by spaces, e.g. "2023 2024", and readCopy
        // splits them back the same way.
        for (int y : o.years)
            years << QString::number(y);
        ini.setValue(QStringLiteral("years"), years.join(QLatin1Char(' ')));
    }
    ini.endArray();
    ini.sync();
}

AutoCopy readCopy(const QFileInfo &f)
{
    AutoCopy c;
    c.file = f.absoluteFilePath();
    c.size = f.size();
    c.made = f.lastModified();
    // A copy without a description, such as one put there by hand, keeps its file's size and
    // modification time and stays undescribed.
    if (!QFileInfo::exists(descriptionPath(c.file)))
        return c;
    QSettings ini(descriptionPath(c.file), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("copy"));
    const QDateTime made = QDateTime::fromString(ini.value(QStringLiteral("made")).toString(), Qt::ISODateWithMs);
    // An unreadable time also leaves the copy undescribed, and the file's own time is used for
    // sorting.
    if (!made.isValid())
        return c;
    c.described = true;
    c.made = made;
    c.reason = ini.value(QStringLiteral("reason")).toString();
    c.daily = ini.value(QStringLiteral("daily")).toBool();
    c.contents.schemaVersion = ini.value(QStringLiteral("schema")).toInt();
    c.contents.records = ini.value(QStringLiteral("records")).toLongLong();
    c.contents.rows = ini.value(QStringLiteral("rows")).toLongLong();
    ini.endGroup();
    const int n = ini.beginReadArray(QStringLiteral("organisations"));
    for (int i = 0; i < n; ++i) {
        ini.setArrayIndex(i);
        DataContents::Organisation o{ini.value(QStringLiteral("name")).toString(), {}};
        for (const QString &y : ini.value(QStringLiteral("years")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            o.years << y.toInt();
        c.contents.organisations << o;
    }
    ini.endArray();
    return c;
}

// What an interrupted run left: unfinished copies, scratch restores, descriptions of nothing.
void removeLeftovers(const QDir &dir)
{
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files)) {
        const QString name = f.fileName();
        const bool unfinished = name.endsWith(QLatin1String(".part")) || name.endsWith(QLatin1String(".check.fdb"));
        // chopped(4) strips ".ini", so X.fbk.ini counts as an orphan when X.fbk no longer exists.
        const bool orphan = name.endsWith(QLatin1String(".fbk.ini")) && !QFileInfo::exists(f.absoluteFilePath().chopped(4));
        if (unfinished || orphan)
            QFile::remove(f.absoluteFilePath());
    }
}

} // namespace

QString autoBackupFolder(const QString &programFolder) { return QDir(programFolder).filePath(AutoBackupFolderName); }

QList<AutoCopy> autoCopies(const QString &programFolder)
{
    QList<AutoCopy> copies;
    const QDir dir(autoBackupFolder(programFolder));
    for (const QFileInfo &f : dir.entryInfoList({QStringLiteral("*.fbk")}, QDir::Files))
        copies << readCopy(f);
    std::sort(copies.begin(), copies.end(), [](const AutoCopy &a, const AutoCopy &b) {
        // Sorts newest first by the made time. Equal times fall back to the file name in
        // descending order, so the order is stable.
        return a.made != b.made ? a.made > b.made : a.file > b.file;
    });
    return copies;
}

bool hasDailyCopy(const QString &programFolder, const QDate &day)
{
    const QList<AutoCopy> copies = autoCopies(programFolder);
    return std::any_of(copies.begin(), copies.end(),
                       [&](const AutoCopy &c) { return c.daily && c.made.date() == day; });
}

AutoCopy makeAutoCopy(const QString &programFolder, const QString &reason, bool daily, int keep,
                      const TaskProgress &progress)
{
    const QDir dir(autoBackupFolder(programFolder));
    // mkpath also creates missing parent folders; it is tried only when the folder does not exist.
    if (!dir.exists() && !QDir().mkpath(dir.path()))
        throw DbError(QStringLiteral("Не удалось создать папку «%1» для резервных копий: папка программы недоступна для "
                                     "записи.")
                          .arg(QDir::toNativeSeparators(dir.path())));
    removeLeftovers(dir);
    AutoCopy c;
    c.made = QDateTime::currentDateTime();
    c.reason = reason;
    c.daily = daily;
    const QString stem = QStringLiteral("2TP_AIR_DATA ") + c.made.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    c.file = dir.filePath(stem + QStringLiteral(".fbk"));
    // Two copies made in the same second would share a stem, so the second becomes "… (2).fbk",
    // then "(3)", and so on.
    for (int n = 2; QFileInfo::exists(c.file); ++n)
        c.file = dir.filePath(QStringLiteral("%1 (%2).fbk").arg(stem).arg(n));
    // The last argument turns checking on: the source is validated, and the backup is restored and
    // counted before it is kept.
    const BackupResult r = backupDatabase(QDir(programFolder).filePath(DataFileName), c.file, progress, true);
    c.size = r.bytes;
    c.contents = r.contents;
    c.described = true;
    describe(c);
    // Only now, with a checked copy in hand, do the oldest go.
    const QList<AutoCopy> copies = autoCopies(programFolder);
    // Removes, with their descriptions, every copy from index qMax(1, keep) of the newest-first
    // list. Example: keep 20 with 23 copies removes three; keep 0 still leaves one.
    for (int i = qMax(1, keep); i < copies.size(); ++i) {
        QFile::remove(copies[i].file);
        QFile::remove(descriptionPath(copies[i].file));
    }
    return c;
}

void makeAutoCopyApart(const QString &cli, const QString &programFolder, const QString &reason,
                       const TaskProgress &progress)
{
    if (!QFileInfo(cli).isExecutable())
        throw DbError(QStringLiteral("Не найдена программа «%1», которая делает копию.").arg(QDir::toNativeSeparators(cli)));
    QProcess child;
    child.start(cli, {programFolder, QStringLiteral("auto-backup"), reason});
    if (!child.waitForStarted(30000))
        throw DbError(QStringLiteral("Не удалось запустить «%1».").arg(QDir::toNativeSeparators(cli)));
    // Polls every 100 ms so the progress can be asked whether to stop. It is passed 0 of 0 because
    // the child reports no amount.
    while (!child.waitForFinished(100)) {
        if (progress && !progress(0, 0)) {
            child.kill();
            child.waitForFinished(10000);
            throw TaskCancelled(QStringLiteral("Резервное копирование отменено. База данных не изменена."));
        }
    }
    // A crash or a non-zero exit code is an error; the child's standard error, if it said
    // anything, becomes the message.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        const QString said = QString::fromUtf8(child.readAllStandardError()).trimmed();
        throw DbError(said.isEmpty() ? QStringLiteral("Копирование прервалось: файл базы данных, по-видимому, поврежден.")
                                     : said);
    }
}

} // namespace kal
