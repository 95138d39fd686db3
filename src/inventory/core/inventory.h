#pragma once
#include <QSqlDatabase>
#include <QString>
#include "store/tablemodel.h"

namespace kal {

// Sites and sources of a reporting year. Keys are drawn from their generators.
int addSite(const QSqlDatabase &db, int idYear, const QString &name);
int addSource(const QSqlDatabase &db, int idSite, const QString &name);
void updateSite(const QSqlDatabase &db, int idSite, const QString &name, const QString &address);
void updateSource(const QSqlDatabase &db, int idSource, const QString &name, int type, int group);
// A site with its sources and their substances of the year; one transaction.
void deleteSite(const QSqlDatabase &db, int idYear, int idSite);
// A source with its substances of the year; one transaction.
void deleteSource(const QSqlDatabase &db, int idYear, int idSource);

// Every substance record of the year.
void clearMatters(const QSqlDatabase &db, int idYear);
// Actual ПДВ and ВСВ from the norms, then the total; СЛВ and cleaning stay. One transaction.
void normToFact(const QSqlDatabase &db, int idYear);
// Whether the year already holds the code on the source.
bool hasMatter(const QSqlDatabase &db, int idYear, int idSource, int code);

// The figures of a substance row the highlighting compares.
struct MatterFigures {
    double normPdv = 0, normVsv = 0, all = 0, pdv = 0, vsv = 0, slv = 0, gasAll = 0, gasCatch = 0, gasUtil = 0;
};
// Whether a cell of the substance grid contradicts the other figures of its row.
bool isContradictory(const QString &field, const MatterFigures &r);

// The columns of the substance grid, with the colours of their cells.
QList<struct ColumnDef> mattersColumns(class WorkingCopy *matters);

// The reference search: codes containing the code text and names containing the name
// text, letter case ignored; an empty text does not restrict.
QString materialsSearchSql();

} // namespace kal
