#pragma once
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

namespace kal {

// A site's or source's name as stored: control characters as blanks, no blanks around.
QString siteSourceName(const QString &typed);

// Sites and sources of a reporting year. Keys are drawn from their generators; names are
// stored as siteSourceName gives them.
qint64 addSite(const QSqlDatabase &db, qint64 idYear, const QString &name);
// The one insert of a site and of a source, for texts already checked: the key drawn from
// the generator and returned. Used by the editor, the carry-over, the roll-up and the import.
qint64 insertSite(const QSqlDatabase &db, qint64 idYear, const QVariant &name, const QVariant &address,
                  const QVariant &idNv = QVariant());
qint64 insertSource(const QSqlDatabase &db, qint64 idSite, const QVariant &name, const QVariant &type,
                    const QVariant &group);
qint64 addSource(const QSqlDatabase &db, qint64 idSite, const QString &name);
void updateSite(const QSqlDatabase &db, qint64 idSite, const QString &name, const QString &address);
void updateSource(const QSqlDatabase &db, qint64 idSource, const QString &name, int type, int group);
// A site with its sources and their substances of the year; one transaction.
void deleteSite(const QSqlDatabase &db, qint64 idYear, qint64 idSite);
// A source with its substances of the year; one transaction.
void deleteSource(const QSqlDatabase &db, qint64 idYear, qint64 idSource);

// Every substance record of the year.
void clearMatters(const QSqlDatabase &db, qint64 idYear);
// Actual ПДВ and ВСВ from the norms, then the total; СЛВ and cleaning stay. One transaction.
void normToFact(const QSqlDatabase &db, qint64 idYear);
// Whether the year already holds the code on the source (a record other than `except`).
bool hasMatter(const QSqlDatabase &db, qint64 idYear, qint64 idSource, int code, qint64 except = -1);

// The figures of a substance row the highlighting compares.
struct MatterFigures {
    double normPdv = 0, normVsv = 0, all = 0, pdv = 0, vsv = 0, slv = 0, gasAll = 0, gasCatch = 0, gasUtil = 0;
};
// Whether a cell of the substance grid contradicts the other figures of its row, and the
// rules it breaks in the user's words (one a line).
bool isContradictory(const QString &field, const MatterFigures &r);
QString contradiction(const QString &field, const MatterFigures &r);
// The rules of gas cleaning a row breaks, one a line (empty when none): what is caught comes
// out of what entered cleaning, and what is left of that is part of the total. A row that
// breaks them would give the form negative emissions.
QString cleaningContradiction(const MatterFigures &r);
bool breaksCleaningRules(const MatterFigures &r);

// A typed code as the reference searches it: leading zeros dropped ("0301" finds 301).
QString codeSearchText(const QString &typed);
// A typed or pasted name with tabs, line feeds and other control characters as blanks.
QString cleanName(const QString &text);

// The reference search: codes containing the code text and names containing the name
// text, letter case ignored; an empty text does not restrict.
QString materialsSearchSql();

} // namespace kal
