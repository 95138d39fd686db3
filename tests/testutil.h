#pragma once
#include "shell/startup.h"
#include "store/tdm.h"
#include <QTemporaryDir>
#include <memory>

class QToolButton;
namespace kal {
class TMF;
}

namespace kal::test {

// Embedded engine lock folder, pre-answerable dialogs, a fixed locale.
void initTestEnvironment();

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

// The text of the last message shown.
QString lastMessage();

} // namespace kal::test
