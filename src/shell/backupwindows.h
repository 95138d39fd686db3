#pragma once
// Backups, restore and the check of the database, as the "Сервис" tab offers them, and the
// automatic copies other commands take before they replace data in bulk.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace kal {

class Workspace;

// An automatic copy before an operation that replaces data in bulk, with a progress window.
// When it cannot be made the user is told why and asked whether to go on without it; false
// when the operation should not go on (the copy failed and the user said no, or Cancel).
bool autoCopyBefore(Workspace *ws, const QString &reason);
// The day's automatic copy on the first start of the day; a failure is only a warning.
void dailyCopy(Workspace *ws);
// "Резервная копия…": a checked backup into a file the user names.
void backupToFile(Workspace *ws);
// Restores the data database from a backup file: restored and checked beside it, shown to
// the user, an automatic copy of the current one taken, put in place in one step, connected
// again. True when the program let go of its data (restored, or given up after that: the
// database is then as it was): the caller closes its window and opens the organisation
// manager (openManagerAfterRestore) as after start. False when nothing was touched.
// `freshCopy`: the backup was made of the current database a moment ago (the backup and
// restore cycle), so neither the question nor another copy is needed.
// An automatic copy is named in the questions by `when` it was made ("13.12.2026 10:45") and
// `why`; any other file by its name.
bool restoreFrom(Workspace *ws, const QString &backup, bool freshCopy = false, const QString &when = QString(),
                 const QString &why = QString());
void openManagerAfterRestore(Workspace *ws);

// "Восстановить из копии…": the automatic copies (date, size, why, what they hold) and any
// other backup file.
class TFormRestore : public QDialog {
    Q_OBJECT
public:
    TFormRestore(Workspace *ws, QWidget *parent = nullptr);
    void reload();
    void sB_restoreClick();
    void sB_otherFileClick();

    QTreeWidget *copiesList;
    QLabel *emptyNote;
    QPushButton *sB_restore, *sB_otherFile, *sB_close;

private:
    Workspace *m_ws;
};

// "Проверка базы данных": Firebird's validation of both files and the program's own checks,
// in plain words, with the repairs that are safe.
class TFormDbCheck : public QDialog {
    Q_OBJECT
public:
    TFormDbCheck(Workspace *ws, QWidget *parent = nullptr);
    // Runs the checks (with a progress window); false when cancelled.
    bool runChecks();
    void sB_sweepClick();
    void sB_recreateClick();
    void sB_generatorsClick();

    QLabel *verdict;
    QPlainTextEdit *report;
    QPushButton *sB_sweep, *sB_recreate, *sB_generators, *sB_close;

private:
    Workspace *m_ws;
};

} // namespace kal
