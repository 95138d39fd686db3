#pragma once
#include "grid/gridviews.h"
#include "grid/tablemodel.h"
#include "inventory/matterspage.h"
#include "organisations/orgpages.h"
#include "quarterly/quarterlypage.h"
#include "sections/expresspage.h"
#include "sections/sectionspage.h"
#include "shell/mainform.h"
#include "shell/servicepage.h"
#include "shell/startup.h"
#include "store/tdm.h"
#include <QMessageBox>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>

class QLineEdit;
class QToolButton;
namespace kal {
class TMF;
}

namespace kal::test {

// Embedded engine lock folder, pre-answerable dialogs, a fixed locale.
void initTestEnvironment();

// The stand-in user: every box, dialog and desktop hand-over is answered here.
struct Shown {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QString detail;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton; // what Enter presses
};
// The answer to the next box; an unanswered box gets the safe answer (Cancel, No, or its
// only button).
void answerNext(QMessageBox::StandardButton button);
// What the next modal dialog does instead of waiting for a person; an unhandled dialog is
// rejected.
void onNextDialog(std::function<int(QDialog *)> handler);
void onOpenUrl(std::function<bool(const QUrl &)> handler);
// The file the next file dialog picks.
void pickFileNext(const QString &path);
// Every box shown since the last reset.
QList<Shown> &shown();
int pendingAnswers();
void reset();

// A program folder of its own holding fresh copies of the two shipped databases.
class ProgramFolder {
public:
    ProgramFolder();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    static QString shippedFolder();

private:
    QTemporaryDir m_dir;
};

// A data module connected to a fresh program folder.
struct Store {
    Store();
    ProgramFolder folder;
    WorkingState state;
    std::unique_ptr<TDM> dm;
    QSqlDatabase db() const { return dm->ConnectionData(); }
    // Adds an organisation and a year row; returns the year's key.
    int addOrgAndYear(const QString &org = QStringLiteral("ООО «Тест»"), int year = 2016);
};

// A running program whose manager has connected, for the GUI tests.
struct Gui {
    Gui();
    ~Gui();
    ProgramFolder folder;
    std::unique_ptr<kal::Program> program;
    kal::TMF *mf() const;
    QToolButton *button(const char *name) const;
    QSqlDatabase db() const { return dm()->ConnectionData(); }
    kal::TDM *dm() const;
    // Adds an organisation through the manager's dialog and chooses it.
    void addAndChoose(const QString &name);
    // Adds a year through the add-year dialog; returns the message shown, if any.
    QString addYear(const QString &year, bool copy = true);
    QVariant value(const QString &sql, const QVariantList &params = {}) const;
};

// A small file system of the test's own (tmpfs), to fill up or to make read-only. Mounting
// needs root; ok() says whether it could be had.
class ScratchMount {
public:
    explicit ScratchMount(qint64 bytes);
    ~ScratchMount();
    bool ok() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    bool makeReadOnly();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// The text of the last message shown.
QString lastMessage();

// What keeps a field from looking and acting as one that only shows its value (read-only,
// enabled, on the window's background, outside the Tab order, its text copyable), or an
// empty text.
QString shownOnlyFault(QLineEdit *field);

} // namespace kal::test
