/*
 * Backup and restore, and the two dialogs that run them. The free functions copy the data before
 * risky actions and once a day (not for shared server databases), save a checked copy to a chosen
 * file, and restore: restoreFrom checks the backup unpacked beside the data file, asks, lets go of
 * the connection, copies the current file, puts the new one in place and reconnects, undoing it if
 * the new one fails to open. TFormRestore hands a listed automatic copy or chosen file to
 * restoreFrom; TFormDbCheck checks both files and the data links and offers repairs.
 */
#include "backupwindows.h"
#include "core/settingsfile.h"
#include "dialogs.h"
#include "organisations/core/consistency.h"
#include "store/autobackup.h"
#include "store/schema.h"
#include "store/tdm.h"
#include "version.h"
#include "widgets.h"
#include "workspace.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace kal {

namespace {

// The lambda holds p by reference, so the callback must not outlive p; each caller here uses it
// only inside the try block where its StepProgress lives, and step's result is passed back to the
// task.
TaskProgress progressOf(StepProgress &p)
{
    return [&p](qint64 done, qint64 total) { return p.step(done, total); };
}

QString dataFile(Workspace *ws) { return QDir(ws->programFolder()).filePath(DataFileName); }

// Day, month and four-digit year, then hours and minutes; the same text becomes the "when" of a
// restore message.
QString when(const QDateTime &t) { return QLocale(QLocale::Russian).toString(t, QStringLiteral("dd.MM.yyyy HH:mm")); }

void inform(const QString &text)
{
    Dlg::box(QMessageBox::Information, QStringLiteral("Сообщение"), text, QMessageBox::Ok);
}

// The copy of the data file a restore replaces, made by the command-line program in a process
// of its own (a damaged page must not stop this one), or here when it is not beside the
// program. False when the restore should not go on.
bool copyBeforeRestore(Workspace *ws, const QString &reason)
{
    // Both copy paths below work on this program folder; the command-line program is looked for
    // beside the running executable.
    const QString folder = ws->programFolder();
    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kalvora-cli"));
    try {
        StepProgress progress(QStringLiteral("Резервная копия текущей базы данных %1…").arg(reason), ws->owner(),
                              QStringLiteral("Резервная копия"));
        // Without an executable command-line program the copy is made in this process, with the
        // configured number of copies kept.
        if (QFileInfo(cli).isExecutable())
            makeAutoCopyApart(cli, folder, reason, progressOf(progress));
        else
            makeAutoCopy(folder, reason, false, loadBackupsKept(folder), progressOf(progress));
        return true;
    } catch (const TaskCancelled &) {
        // Cancelling the copy cancels the restore.
        return false;
    } catch (const DbError &e) {
        // A failed copy asks whether to restore anyway; only Yes lets the restore go on, and the
        // message names the file the old data stay in.
        return Dlg::box(QMessageBox::Warning, QStringLiteral("Предупреждение"),
                        QStringLiteral("Не удалось сделать резервную копию текущей базы данных.\n%1\n\nВосстановить копию "
                                       "без нее? Прежний файл останется рядом под именем «%2».")
                            .arg(e.message(), QFileInfo(beforeRestorePath(dataFile(ws))).fileName()),
                        QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }
}

} // namespace

// Returns whether the action that asked for the copy may go on: true after a copy or for a shared
// database, false when the copy was cancelled or failed and the user declined to continue.
bool autoCopyBefore(Workspace *ws, const QString &reason)
{
    if (ws->dm()->isShared())
        return true; // the databases on a server are copied by its administrator
    const QString folder = ws->programFolder();
    try {
        StepProgress progress(QStringLiteral("Резервная копия базы данных %1…").arg(reason), ws->owner(),
                              QStringLiteral("Резервная копия"));
        makeAutoCopy(folder, reason, false, loadBackupsKept(folder), progressOf(progress));
        return true;
    } catch (const TaskCancelled &) {
        // Cancelling the copy also stops the action, and the status bar says so.
        ws->setStatusMessage(QStringLiteral("Резервная копия отменена; действие не выполнено"));
        return false;
    } catch (const DbError &e) {
        // A failed copy lets the user choose between going on without it (Yes) and dropping the
        // action.
        return Dlg::box(QMessageBox::Warning, QStringLiteral("Предупреждение"),
                        QStringLiteral("Не удалось сделать резервную копию базы данных %1.\n%2\n\nПродолжить без "
                                       "резервной копии?")
                            .arg(reason, e.message()),
                        QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }
}

// At most one copy per calendar day: hasDailyCopy is checked for today before anything is written.
// Cancelling and DbError are only reported, so the caller goes on either way.
void dailyCopy(Workspace *ws)
{
    if (ws->dm()->isShared())
        return;
    const QString folder = ws->programFolder();
    if (hasDailyCopy(folder, QDate::currentDate()))
        return;
    try {
        StepProgress progress(QStringLiteral("Ежедневная резервная копия базы данных…"), ws->owner(),
                              QStringLiteral("Резервная копия"));
        makeAutoCopy(folder, QStringLiteral("при первом запуске за день"), true, loadBackupsKept(folder),
                     progressOf(progress));
    } catch (const TaskCancelled &) {
        ws->setStatusMessage(QStringLiteral("Ежедневная резервная копия отменена"));
    } catch (const DbError &e) {
        Dlg::warn(QStringLiteral("Не удалось сделать ежедневную резервную копию базы данных.\n%1").arg(e.message()));
    }
}

void backupToFile(Workspace *ws)
{
    // The suggested name carries the current time with a hyphen between hours and minutes, so no
    // colon reaches the file name.
    const QString suggested = QDir(QDir::homePath())
                                  .filePath(QStringLiteral("2TP_AIR_DATA %1.fbk")
                                                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"))));
    QString file = Dlg::saveFileName(QStringLiteral("Резервная копия базы данных"),
                                     QStringLiteral("Резервные копии (*.fbk)"), suggested);
    if (file.isEmpty())
        return;
    // A name typed without the extension gets it, e.g. "copy" becomes "copy.fbk"; "copy.FBK" is
    // kept as typed.
    if (!file.endsWith(QLatin1String(".fbk"), Qt::CaseInsensitive))
        file += QStringLiteral(".fbk");
    // Writing the copy over the live data file would destroy it, so that target is refused before
    // any work starts.
    if (QFileInfo(file) == QFileInfo(dataFile(ws))) {
        Dlg::refuse(QStringLiteral("Резервную копию нельзя записать поверх самой базы данных: выберите другое имя."));
        return;
    }
    BackupResult r;
    try {
        StepProgress progress(QStringLiteral("Резервная копия базы данных в «%1»…").arg(QFileInfo(file).fileName()),
                              ws->owner(), QStringLiteral("Резервная копия"));
        // backupDatabase returns the size and the contents summary shown in the closing message.
        r = backupDatabase(dataFile(ws), file, progressOf(progress));
    } catch (const TaskCancelled &) {
        ws->setStatusMessage(QStringLiteral("Резервная копия отменена"));
        return;
    } catch (const DbError &e) {
        Dlg::error(e.message());
        return;
    }
    ws->setStatusMessage(QStringLiteral("Резервная копия сохранена"));
    inform(QStringLiteral("Резервная копия сохранена и проверена:\n%1\n\nРазмер: %2.\nВ копии: %3.")
               .arg(QDir::toNativeSeparators(file), sizeText(r.bytes), r.contents.summary()));
}

// Returns false when the database was left untouched and still open, true once the connection was
// released, whether the restore then succeeded, was cancelled at the copy, or was rolled back;
// callers close their dialog on true.
bool restoreFrom(Workspace *ws, const QString &backup, bool freshCopy, const QString &when, const QString &why)
{
    // Unsaved edits are written first; if that fails nothing else happens.
    if (!ws->commitEdits())
        return false;
    TDM *dm = ws->dm();
    const QString folder = ws->programFolder();
    const QString data = dataFile(ws);
    const QString name = QFileInfo(backup).fileName();
    // Names the copy in the messages: a chosen file by its name, a listed copy by its time, with
    // its reason in brackets when there is one.
    const QString copy = when.isEmpty() ? QStringLiteral("«%1»").arg(name)
                         : why.isEmpty() ? QStringLiteral("от %1").arg(when)
                                         : QStringLiteral("от %1 (%2)").arg(when, why);
    PreparedRestore p;
    try {
        StepProgress progress(QStringLiteral("Копия «%1» разворачивается рядом с базой данных и проверяется…").arg(name),
                              ws->owner(), QStringLiteral("Восстановление"));
        // The backup is unpacked beside the data file and checked against the newest schema
        // version before the user is asked, so a bad backup is refused while the current database
        // is still open.
        p = prepareRestore(backup, data, latestSchemaVersion(schemaSteps()), progressOf(progress));
    } catch (const TaskCancelled &) {
        ws->setStatusMessage(QStringLiteral("Восстановление отменено; база данных не изменена"));
        return false;
    } catch (const DbError &e) {
        Dlg::refuse(e.message());
        return false;
    }
    const QString kept = QFileInfo(beforeRestorePath(data)).fileName();
    // freshCopy skips this question: the rebuild command has already asked it. Enter declines
    // here, so a stray key press does not replace the data.
    if (!freshCopy && !Dlg::askOkCancel(QStringLiteral("Заменить текущую базу данных копией %1?\n\nВ копии: %2.\n\nТекущая база "
                                                       "данных будет сохранена в автоматическую копию и в файл «%3».")
                                            .arg(copy, p.contents.summary(), kept),
                                        QString(), Dlg::EnterDeclines)) {
        // Each path that abandons the restore deletes the prepared file.
        QFile::remove(p.file);
        return false;
    }
    // The program lets go of the file before it is copied and replaced, and opens the new one as
    // at start.
    ws->clearYearData();
    ws->clearOrgData();
    ws->updateCaption();
    // The edit history belongs to the database being released, so it is emptied with the other
    // data.
    dm->history()->clear();
    dm->disconnect();
    const QString reason = when.isEmpty() ? QStringLiteral("перед восстановлением из копии «%1»").arg(name)
                                          : QStringLiteral("перед восстановлением копии от %1").arg(when);
    // With freshCopy the copy before restore is skipped, because the rebuild command made one just
    // before calling here.
    if (!freshCopy && !copyBeforeRestore(ws, reason)) {
        QFile::remove(p.file);
        // The connection was already dropped, so the old file is reopened before reporting the
        // cancellation.
        dm->connectToBase(folder, QStringLiteral(KALVORA_VERSION));
        ws->setStatusMessage(QStringLiteral("Восстановление отменено; база данных не изменена"));
        return true; // the data were let go: the manager opens again
    }
    try {
        // Replaces the data file with the prepared one; the previous file stays under the
        // beforeRestorePath name named in the messages.
        putInPlace(p.file, data);
    } catch (const DbError &e) {
        QFile::remove(p.file);
        dm->connectToBase(folder, QStringLiteral(KALVORA_VERSION));
        Dlg::error(e.message());
        return true;
    }
    // The restored file is opened as at start; the result tells whether it opened and whether its
    // schema was upgraded.
    const ConnectResult r = dm->connectToBase(folder, QStringLiteral(KALVORA_VERSION));
    // If the restored file does not open, the connection is dropped again, the previous file is
    // put back and reopened.
    if (!r.ok) {
        dm->disconnect();
        try {
            undoPutInPlace(data);
        } catch (const DbError &e) {
            Dlg::error(e.message());
            // If putting the old file back fails, no reconnect is tried; the error is shown and
            // the caller is still told the data were let go.
            return true;
        }
        dm->connectToBase(folder, QStringLiteral(KALVORA_VERSION));
        Dlg::error(QStringLiteral("Восстановленная база данных не открылась: %1\nПрежний файл базы данных возвращен на место.")
                       .arg(r.cause.isEmpty() ? r.error : r.cause));
        return true;
    }
    ws->setStatusMessage(QStringLiteral("База данных восстановлена"));
    QString text = QStringLiteral("База данных восстановлена из копии %1.\n\nВ ней: %2.\n\nПрежний файл базы данных сохранен "
                                  "как «%3».")
                       .arg(copy, p.contents.summary(), kept);
    // A positive upgradedFrom means the backup had an older schema and was upgraded while opening.
    if (r.upgradedFrom > 0)
        text += QStringLiteral("\nБаза данных обновлена до текущей версии программы.");
    inform(text);
    return true;
}

void openManagerAfterRestore(Workspace *ws)
{
    // Presses the organisation manager's ribbon command; nothing happens when that command does
    // not exist.
    if (QToolButton *b = ws->command(QStringLiteral("sRB_orgControl")))
        b->click();
}

// ---------------------------------------------------------------- TFormRestore

TFormRestore::TFormRestore(Workspace *ws, QWidget *parent) : QDialog(parent), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormRestore"));
    setWindowTitle(QStringLiteral("Восстановление из резервной копии"));
    auto *v = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("Автоматические копии базы данных, от новых к старым. Выберите копию и нажмите "
                                            "«Восстановить»: текущая база данных будет заменена копией, а перед этим сама "
                                            "сохранена в копию."));
    intro->setWordWrap(true);
    v->addWidget(intro);
    copiesList = new QTreeWidget;
    copiesList->setObjectName(QStringLiteral("copiesList"));
    copiesList->setHeaderLabels({QStringLiteral("Дата и время"), QStringLiteral("Размер"), QStringLiteral("Когда сделана"),
                                 QStringLiteral("Организации и годы")});
    copiesList->setRootIsDecorated(false);
    copiesList->setAlternatingRowColors(true);
    copiesList->setWordWrap(true);
    copiesList->header()->setStretchLastSection(true);
    v->addWidget(copiesList, 1);
    emptyNote = new QLabel(QStringLiteral("Автоматических копий пока нет. Выберите файл копии кнопкой «Другой файл…»."));
    emptyNote->setWordWrap(true);
    v->addWidget(emptyNote);
    sB_restore = makeButton("sB_restore", QStringLiteral("Восстановить"));
    sB_restore->setDefault(true);
    sB_otherFile = makeButton("sB_otherFile", QStringLiteral("Другой файл…"));
    sB_close = makeButton("sB_close", QStringLiteral("Закрыть"));
    v->addLayout(buttonRow({sB_restore, sB_otherFile, sB_close}));
    // Each handler is wrapped in safely; a double click on a copy does the same as "Восстановить".
    connect(sB_restore, &QPushButton::clicked, this, safely([this] { sB_restoreClick(); }));
    connect(sB_otherFile, &QPushButton::clicked, this, safely([this] { sB_otherFileClick(); }));
    connect(sB_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(copiesList, &QTreeWidget::itemDoubleClicked, this, safely([this] { sB_restoreClick(); }));
    resize(900, 420);
    // Fills the list at once, so the dialog opens showing the copies or the empty note.
    reload();
}

void TFormRestore::reload()
{
    copiesList->clear();
    for (const AutoCopy &c : autoCopies(m_ws->programFolder())) {
        auto *item = new QTreeWidgetItem(copiesList);
        // Column 0 holds the display time and, under UserRole, the copy's file path; both are read
        // back in sB_restoreClick.
        item->setText(0, when(c.made));
        item->setText(1, sizeText(c.size));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // The raw reason is kept under UserRole even when the copy has no description, and goes to
        // restoreFrom as "why".
        item->setText(2, c.described ? c.reason : QStringLiteral("—"));
        item->setData(2, Qt::UserRole, c.reason);
        item->setText(3, c.described ? c.contents.summary() : QStringLiteral("нет описания"));
        item->setToolTip(3, item->text(3));
        item->setData(0, Qt::UserRole, c.file);
    }
    const bool any = copiesList->topLevelItemCount() > 0;
    // The first copy is preselected, so "Восстановить" works at once on the newest.
    if (any)
        copiesList->setCurrentItem(copiesList->topLevelItem(0));
    // The first three columns fit their contents plus 16 pixels; the last one stretches over the
    // rest.
    for (int c = 0; c < 3; ++c) {
        copiesList->resizeColumnToContents(c);
        copiesList->setColumnWidth(c, copiesList->columnWidth(c) + 16);
    }
    // With no copies the list is hidden behind a note and the restore button is disabled; only
    // "Другой файл…" is left.
    copiesList->setVisible(any);
    emptyNote->setVisible(!any);
    sB_restore->setEnabled(any);
}

void TFormRestore::sB_restoreClick()
{
    QTreeWidgetItem *item = copiesList->currentItem();
    if (!item)
        return;
    // On true the dialog closes, since the data were let go; on false the database is unchanged
    // and the list is read again.
    if (restoreFrom(m_ws, item->data(0, Qt::UserRole).toString(), false, item->text(0), item->data(2, Qt::UserRole).toString()))
        accept();
    else
        reload();
}

void TFormRestore::sB_otherFileClick()
{
    const QString file = Dlg::openFileName(QStringLiteral("Файл резервной копии"),
                                           QStringLiteral("Резервные копии (*.fbk);;Все файлы (*)"));
    if (file.isEmpty())
        return;
    // A chosen file has no time or reason, so the messages name it by file name.
    if (restoreFrom(m_ws, file))
        accept();
    else
        reload();
}

// ---------------------------------------------------------------- TFormDbCheck

TFormDbCheck::TFormDbCheck(Workspace *ws, QWidget *parent) : QDialog(parent), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormDbCheck"));
    setWindowTitle(QStringLiteral("Проверка базы данных"));
    auto *v = new QVBoxLayout(this);
    verdict = new QLabel;
    verdict->setObjectName(QStringLiteral("verdict"));
    verdict->setWordWrap(true);
    verdict->setStyleSheet(QStringLiteral("font-weight: bold;"));
    v->addWidget(verdict);
    report = new QPlainTextEdit;
    report->setObjectName(QStringLiteral("report"));
    report->setReadOnly(true);
    v->addWidget(report, 1);
    sB_sweep = makeButton("sB_sweep", QStringLiteral("Сборка мусора"));
    sB_sweep->setToolTip(QStringLiteral("Убрать из файлов старые версии строк; данные не меняются"));
    sB_recreate = makeButton("sB_recreate", QStringLiteral("Пересоздать через копию"));
    sB_recreate->setToolTip(QStringLiteral("Сделать резервную копию и восстановить базу данных из нее: файл "
                                           "строится заново со всеми данными"));
    sB_generators = makeButton("sB_generators", QStringLiteral("Исправить счетчики ключей"));
    sB_close = makeButton("sB_close", QStringLiteral("Закрыть"));
    // Close is the default button, so Enter on this dialog changes nothing.
    sB_close->setDefault(true);
    v->addLayout(buttonRow({sB_sweep, sB_recreate, sB_generators, sB_close}));
    connect(sB_sweep, &QPushButton::clicked, this, safely([this] { sB_sweepClick(); }));
    connect(sB_recreate, &QPushButton::clicked, this, safely([this] { sB_recreateClick(); }));
    connect(sB_generators, &QPushButton::clicked, this, safely([this] { sB_generatorsClick(); }));
    connect(sB_close, &QPushButton::clicked, this, &QDialog::reject);
    resize(720, 400);
}

// Returns false only when the checks are cancelled, leaving the verdict and report as they were.
bool TFormDbCheck::runChecks()
{
    QStringList lines;
    bool generators = false;
    int problems = 0, fileProblems = 0;
    try {
        StepProgress progress(QStringLiteral("Проверка файлов базы данных…"), m_ws->owner(),
                              QStringLiteral("Проверка базы данных"));
        // The progress runs to 1000: each file takes 450 units, the first 0 to 450, the second 450
        // to 900. E.g. half of the second file gives 450 + 450/2 = 675. qMax keeps a zero total
        // from dividing by zero.
        int at = 0;
        for (const QString &name : {DataFileName, ServiceFileName}) {
            const int from = at;
            const QStringList found = validateDatabase(QDir(m_ws->programFolder()).filePath(name),
                                                       [&](qint64 done, qint64 total) {
                                                           return progress.step(from + done * 450 / qMax<qint64>(total, 1), 1000);
                                                       });
            at += 450;
            problems += int(found.size());
            lines << (found.isEmpty() ? QStringLiteral("Файл «%1»: повреждений не найдено.").arg(name)
                                      : QStringLiteral("Файл «%1» поврежден:").arg(name));
            for (const QString &f : found)
                lines << QStringLiteral("  • ") + f;
        }
        // The links check reports no steps, so the bar jumps to 950 before it.
        progress.step(950, 1000);
        // Damaged pages are not read for the links: reading them can stop the engine.
        fileProblems = problems;
        const bool damaged = fileProblems > 0;
        const QList<ConsistencyFinding> findings =
            damaged ? QList<ConsistencyFinding>() : checkConsistency(m_ws->dm()->ConnectionData());
        problems += int(findings.size());
        lines << (damaged             ? QStringLiteral("Связи данных не проверялись, пока файлы повреждены.")
                  : findings.isEmpty() ? QStringLiteral("Связи данных: нарушений не найдено.")
                                       : QStringLiteral("Связи данных нарушены:"));
        for (const ConsistencyFinding &f : findings) {
            lines << QStringLiteral("  • ") + f.text;
            // The repair button is offered when any finding says a key counter lags behind its
            // data.
            generators = generators || f.generatorBehind;
        }
    } catch (const TaskCancelled &) {
        return false;
    }
    QString advice;
    // File damage decides the advice first; the counter advice is given only when that single
    // counter finding is the one problem, and any other mix gets the general advice.
    if (fileProblems > 0)
        advice = QStringLiteral("Восстановите базу данных из резервной копии («Восстановить из копии…») или пересоздайте "
                                "файл через копию.");
    else if (generators && problems == 1)
        advice = QStringLiteral("Исправьте счетчики ключей кнопкой ниже.");
    else
        advice = QStringLiteral("Строки с нарушенными связями можно удалить или поправить в программе; если они появились "
                                "после неудачной загрузки, восстановите базу данных из резервной копии.");
    verdict->setText(problems == 0 ? QStringLiteral("База данных в порядке: повреждений и нарушений не найдено.")
                                   : QStringLiteral("Найдено замечаний: %1. %2").arg(problems).arg(advice));
    // Green for a clean database, red for any finding.
    verdict->setStyleSheet(problems == 0 ? QStringLiteral("font-weight: bold; color: #006400;")
                                         : QStringLiteral("font-weight: bold; color: #c00000;"));
    report->setPlainText(lines.join(QLatin1Char('\n')));
    sB_generators->setVisible(generators);
    return true;
}

void TFormDbCheck::sB_sweepClick()
{
    // Both database files are swept, then the checks run again so the report shows the new state.
    for (const QString &name : {DataFileName, ServiceFileName})
        sweepDatabase(QDir(m_ws->programFolder()).filePath(name));
    m_ws->setStatusMessage(QStringLiteral("Сборка мусора выполнена"));
    inform(QStringLiteral("Сборка мусора выполнена в обоих файлах базы данных."));
    runChecks();
}

void TFormDbCheck::sB_recreateClick()
{
    // This question replaces the one restoreFrom would ask, since freshCopy is passed below.
    if (!Dlg::askOkCancel(QStringLiteral("Сделать резервную копию базы данных и восстановить базу данных из нее? Файл будет "
                                         "построен заново со всеми данными; прежний файл сохранится как «%1».")
                              .arg(QFileInfo(beforeRestorePath(dataFile(m_ws))).fileName())))
        return;
    const QString folder = m_ws->programFolder();
    AutoCopy copy;
    try {
        StepProgress progress(QStringLiteral("Резервная копия базы данных для пересоздания…"), m_ws->owner(),
                              QStringLiteral("Резервная копия"));
        // The copy is an automatic one, so it also counts against the kept copies and shows in the
        // restore list.
        copy = makeAutoCopy(folder, QStringLiteral("для пересоздания базы данных"), false, loadBackupsKept(folder),
                            progressOf(progress));
    } catch (const TaskCancelled &) {
        // Cancelling the copy leaves the database as it was and the dialog open.
        return;
    }
    // Rebuilding is a restore of the copy just made; on true the connection was let go, so the
    // dialog closes.
    if (restoreFrom(m_ws, copy.file, true))
        accept();
}

void TFormDbCheck::sB_generatorsClick()
{
    // repairGenerators reports how many counters it moved; the checks then run again to confirm
    // the repair.
    const int moved = repairGenerators(m_ws->dm()->ConnectionData());
    m_ws->setStatusMessage(QStringLiteral("Счетчики ключей исправлены: %1").arg(moved));
    runChecks();
}

} // namespace kal
