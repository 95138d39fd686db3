/*
 * Provides the test fixtures. One process-wide responder answers every box, dialog, file picker
 * and URL hand-over from queues that the free functions fill and that reset() empties. Each
 * fixture copies the shipped databases into a temporary folder, then either connects a data module
 * or starts the whole program on it. A tmpfs mount gives a test a small disk to fill or make
 * read-only, and a checker says why a line edit fails to act as a copyable display-only field.
 */
#include "testutil.h"
#include "organisations/core/currentyear.h"
#include "organisations/formaddyear.h"
#include "organisations/formchooseorg.h"
#include "shell/dialogs.h"
#include "shell/mainform.h"
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QToolButton>
#include "store/firebirdenv.h"
#include "store/sql.h"
#include <QDialog>
#include <QFile>
#include <QQueue>
#include <QLocale>
#include <QtTest>
#include <sys/mount.h>

namespace kal::test {

namespace {
class TestResponder : public DlgResponder {
public:
    QQueue<QMessageBox::StandardButton> answers;
    QQueue<std::function<int(QDialog *)>> dialogs;
    std::function<bool(const QUrl &)> openUrlHandler;
    QList<Shown> shown;

    // Every box is recorded first, so shown() lists it even when a queued answer decides it. Then
    // the queued answer wins; otherwise Cancel if offered, else No, else Ok. For example, Yes|No
    // with an empty queue returns No.
    QMessageBox::StandardButton box(QMessageBox::Icon icon, const QString &caption, const QString &text,
                                    QMessageBox::StandardButtons buttons, const QString &detail,
                                    QMessageBox::StandardButton defaultButton) override
    {
        shown.append({caption, text, icon, detail, defaultButton});
        if (!answers.isEmpty())
            return answers.dequeue();
        if (buttons & QMessageBox::Cancel)
            return QMessageBox::Cancel;
        if (buttons & QMessageBox::No)
            return QMessageBox::No;
        return QMessageBox::Ok;
    }
    // Each queued handler serves exactly one dialog and its return value is the dialog's result.
    // With the queue empty, the dialog is rejected without being shown.
    int exec(QDialog *dialog) override
    {
        if (!dialogs.isEmpty())
            return dialogs.dequeue()(dialog);
        return QDialog::Rejected;
    }
    // With no handler set, every URL counts as opened.
    bool openUrl(const QUrl &url) override { return openUrlHandler ? openUrlHandler(url) : true; }
    // Open and save pickers share one queue of file names; an empty queue gives an empty string,
    // as a cancelled picker would.
    QString openFileName(const QString &, const QString &) override { return fileNames.isEmpty() ? QString() : fileNames.dequeue(); }
    QString saveFileName(const QString &, const QString &, const QString &) override
    {
        return fileNames.isEmpty() ? QString() : fileNames.dequeue();
    }
    QQueue<QString> fileNames;
};

// A function-local static lives for the whole process and is built on first use, so every helper
// and Dlg see the same queues.
TestResponder &responder()
{
    static TestResponder r;
    return r;
}
} // namespace

void answerNext(QMessageBox::StandardButton button) { responder().answers.enqueue(button); }
void onNextDialog(std::function<int(QDialog *)> handler) { responder().dialogs.enqueue(std::move(handler)); }
void pickFileNext(const QString &path) { responder().fileNames.enqueue(path); }
void onOpenUrl(std::function<bool(const QUrl &)> handler) { responder().openUrlHandler = std::move(handler); }
QList<Shown> &shown() { return responder().shown; }
int pendingAnswers() { return responder().answers.size(); }
// Also drops the URL handler, so later URLs count as opened again.
void reset()
{
    responder().answers.clear();
    responder().dialogs.clear();
    responder().openUrlHandler = nullptr;
    responder().fileNames.clear();
    responder().shown.clear();
}

void initTestEnvironment()
{
    ensureFirebirdLock();
    // Boxes and dialogs reach the queues only after this registration.
    Dlg::setResponder(&responder());
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

QString ProgramFolder::shippedFolder() { return QStringLiteral(KALVORA_PROGRAM_DIR); }

// A failed copy aborts the whole run with qFatal. Setting owner read and write replaces whatever
// permissions the shipped files carried, so the copies can be changed.
ProgramFolder::ProgramFolder()
{
    for (const QString &name : {DataFileName, ServiceFileName}) {
        const QString to = m_dir.filePath(name);
        if (!QFile::copy(shippedFolder() + QLatin1Char('/') + name, to))
            qFatal("cannot copy %s", qPrintable(name));
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

Store::Store()
{
    dm = std::make_unique<TDM>(&state);
    const ConnectResult r = dm->connectToBase(folder.path(), QStringLiteral("9.9.9.9"));
    if (!r.ok)
        qFatal("connect failed: %s", qPrintable(r.error));
    // The row rules, as opening a year puts them on.
    installRowRules(*dm);
}

// Both inserts return the generated keys. They are stored in state so later calls work on this
// organisation and year.
int Store::addOrgAndYear(const QString &org, int year)
{
    QSqlQuery q = execSql(db(), QStringLiteral("insert into ORGANIZATIONS (NAME) values (?) returning \"_ID_ORG\""), {org});
    q.next();
    const int idOrg = q.value(0).toInt();
    QSqlQuery y = execSql(db(), QStringLiteral("insert into YEARS (ID_ORG, \"YEAR\") values (?, ?) returning \"_ID_YEAR\""),
                          {idOrg, year});
    y.next();
    state.idOrg = idOrg;
    state.idYear = y.value(0).toInt();
    return state.idYear;
}

Gui::Gui()
{
    program = std::make_unique<Program>(folder.path());
    program->chooseOrg->FormShow();
}

Gui::~Gui() = default;

TMF *Gui::mf() const { return program->mf; }
TDM *Gui::dm() const { return program->dm.get(); }

// An unknown object name aborts with qFatal rather than returning null.
QToolButton *Gui::button(const char *name) const
{
    QToolButton *b = mf()->findChild<QToolButton *>(QString::fromLatin1(name));
    if (!b)
        qFatal("no button %s", name);
    return b;
}

void Gui::addAndChoose(const QString &name)
{
    program->addOrg->EditNameNewOrg->setText(name);
    program->addOrg->b_applyAddOrgClick();
    program->chooseOrg->sBB_chooseClick();
}

// Only a box shown after the apply counts, so an earlier message is never returned as this one's;
// an empty string means none was shown.
QString Gui::addYear(const QString &year, bool copy)
{
    const int before = shown().size();
    program->addYear->EditNameNewYear->setText(year);
    program->addYear->sCheckCopyFromOrgData->setChecked(copy);
    program->addYear->b_applyAddYearClick();
    return shown().size() > before ? shown().last().text : QString();
}

QVariant Gui::value(const QString &sql, const QVariantList &params) const { return scalar(db(), sql, params); }

ScratchMount::ScratchMount(qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes);
    // Without the privilege to mount, m_mounted stays false and ok() reports it. The folder then
    // remains an ordinary temporary directory.
    m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
}

ScratchMount::~ScratchMount()
{
    // A detached unmount succeeds even with files still open, so the temporary directory can then
    // be removed.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

// Remounts in place with the files kept; false if never mounted or if the remount fails.
bool ScratchMount::makeReadOnly()
{
    return m_mounted
           && ::mount(nullptr, QFile::encodeName(m_dir.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

QString lastMessage() { return shown().isEmpty() ? QString() : shown().last().text; }

// The checks run in order and the first fault found is returned. The background must match the
// window's and differ from the application's input background.
QString shownOnlyFault(QLineEdit *field)
{
    const QString name = field->objectName();
    if (!field->isReadOnly())
        return name + QStringLiteral(": editable");
    if (!field->isEnabled())
        return name + QStringLiteral(": disabled, its text cannot be selected");
    if (field->focusPolicy() & Qt::TabFocus)
        return name + QStringLiteral(": in the Tab order");
    if (!(field->focusPolicy() & Qt::ClickFocus))
        return name + QStringLiteral(": takes no focus, Ctrl+C cannot copy from it");
    const QPalette p = field->palette();
    if (p.color(QPalette::Base) != p.color(QPalette::Window)
        || p.color(QPalette::Base) == QApplication::palette().color(QPalette::Base))
        return name + QStringLiteral(": drawn on an input's background");
    if (!field->text().isEmpty()) {
        // Setting the clipboard to "-" first means a copy that does nothing leaves a mismatch. An
        // empty field skips this check.
        QGuiApplication::clipboard()->setText(QStringLiteral("-"));
        field->selectAll();
        field->copy();
        if (QGuiApplication::clipboard()->text() != field->text())
            return name + QStringLiteral(": its text was not copied");
    }
    return {};
}

} // namespace kal::test
