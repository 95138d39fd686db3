#pragma once
#include "store/tdm.h"
#include <QTemporaryDir>
#include <memory>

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

} // namespace kal::test
