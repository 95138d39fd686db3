/*
 * Opens each section table's working copy for the current year and seeds the fixed rows of
 * sections 1, 3 and 5 and of the urgent form when they are needed. openFixed does the shared work.
 * It opens the copy with the year as its parameter. When the copy has fewer rows than the fixed
 * list, or a reseed is asked, it takes the year's work lock, clears the edit history, and deletes
 * and reinserts the year's rows in one transaction before reopening. Sections 2 and 4 have no
 * fixed rows: a reseed rebuilds section 2 from the section 2 calculation and simply deletes
 * section 4's rows. fixedRowText reads the same static lists, so texts shown elsewhere match what
 * is seeded.
 */
#include "sectiontables.h"
#include "calculation.h"
#include "store/sql.h"
#include "store/worklock.h"
#include "store/tdm.h"
#include <cmath>

namespace kal {

// Compared within 0.5 rather than exactly, so a stored value that comes back slightly off still
// counts as the mark.
bool isNotApplicable(double v) { return std::fabs(v - NotApplicable) < 0.5; }

namespace {

struct FixedRow {
    int row;
    const char *code; // nullptr where the table has no code column
    const char *name;
    bool marked;      // norms hold the not-applicable mark (section 1)
};

// Marked rows get NotApplicable in both norm columns when seeded, so their PDV and VSV cells show
// blank and read-only; row 104 gets 0 there instead.
const FixedRow Section1Rows[] = {
    {101, "0001", "Всего (102 + 103)", true},
    {102, "0002", "В том числе:\n  твердые", true},
    {103, "0004", "  газообразные и жидкие (104 - 109)", true},
    {104, "0330", "  из них:\n    диоксид серы", false},
    {105, "0337", "    оксид углерода", false},
    {106, "0301", "    оксиды азота (в пересчете на N02)", false},
    {107, "0401", "    углеводороды (без летучих органических соединений)", true},
    {108, "0006", "    летучие органические соединения (ЛОС)", true},
    {109, "0005", "    прочие газообразные и жидкие", true},
};
const FixedRow Section3Rows[] = {
    {301, nullptr, "Всего", false},
    {302, nullptr, "  в том числе с установленными нормативами: предельно допустимого выброса (ПДВ)", false},
    {303, nullptr, "  временно согласованного выброса (ВСВ)", false},
};
const FixedRow Section5Rows[] = {
    {501, "0002", "Твердые вещества", false},
    {502, "0330", "Диоксид серы", false},
    {503, "0337", "Оксид углерода", false},
    {504, "0301", "Оксиды азота (в пересчете на NO2)", false},
    {505, "0007", "Углеводороды с учетом ЛОС (исключая метан)", false},
};
const FixedRow ExpressRows[] = {
    {101, nullptr, "Всего загрязняющих веществ", false},
    {103, nullptr, "  в том числе газообразные и жидкие вещества", false},
};

// Opens the copy; when it holds fewer rows than the fixed ones (or reseed), the year's
// rows are replaced by fresh fixed rows and the copy opened again.
template <size_t N>
void openFixed(TDM &dm, WorkingCopy *copy, const QString &table, const FixedRow (&rows)[N], bool reseed,
               const std::function<void(const FixedRow &)> &insert)
{
    const int year = dm.state()->idYear;
    copy->close();
    copy->setParams({year});
    copy->open();
    // Only the row count is checked. A year holding, say, 5 of the 9 section 1 rows is reseeded in
    // full, and the figures of those 5 rows are replaced by zeros.
    if (copy->rowCount() >= int(N) && !reseed)
        return;
    // The lock lives until the function returns, so it covers the delete, the inserts and the
    // reopening.
    const WorkLock lock(dm.ConnectionData(), WorkLock::Year, year);
    // Fresh rows: the edits of the old ones can no longer be taken back.
    dm.history()->clear();
    // The copy is closed before its rows are rewritten in the database and is opened again on the
    // new rows only after the commit.
    copy->close();
    {
        // The delete and every insert share one transaction, committed only after the last insert.
        TxGuard tx(dm.ConnectionData());
        // The name goes through quoteId because table names such as 2TP_S1 begin with a digit; the
        // inserts below quote them by hand for the same reason.
        execSql(dm.ConnectionData(), QStringLiteral("delete from %1 where ID_YEAR = ?").arg(quoteId(table)), {year});
        for (const FixedRow &r : rows)
            insert(r);
        tx.commit();
    }
    copy->open();
}

} // namespace

void openSection1(TDM &dm, bool reseed)
{
    const QSqlDatabase db = dm.ConnectionData();
    const int year = dm.state()->idYear;
    // db and year are captured by reference; this is sound only because openFixed calls the lambda
    // before returning.
    openFixed(dm, dm.MemTableEh2tp_S1, QStringLiteral("2TP_S1"), Section1Rows, reseed, [&](const FixedRow &r) {
        const QVariant norm = r.marked ? NotApplicable : 0.0;
        execSql(db,
                QStringLiteral("insert into \"2TP_S1\" (ID_YEAR, \"ROW\", M_CODE, M_NAME, OUT_NOT_CLEAN_ALL, "
                               "OUT_NOT_CLEAN_IZA, IN_WASTE_ALL, IN_TO_CLEAN_ALL, IN_TO_CLEAN_UTIL, OUT_TO_AIR_FOR_YEAR, "
                               "OUT_TO_AIR_FOR_LAST_YEAR, STANDART_PDV, STANDART_VSV) "
                               "values (?, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, ?, ?)"),
                {year, r.row, QString::fromUtf8(r.code), QString::fromUtf8(r.name), norm, norm});
    });
}

void openSection3(TDM &dm, bool reseed)
{
    const QSqlDatabase db = dm.ConnectionData();
    const int year = dm.state()->idYear;
    openFixed(dm, dm.MemTableEh2tp_S3, QStringLiteral("2TP_S3"), Section3Rows, reseed, [&](const FixedRow &r) {
        execSql(db,
                QStringLiteral("insert into \"2TP_S3\" (ID_YEAR, \"ROW\", M_NAME, NUMBER_SOURCE_AIR_FOR_END_ALL, "
                               "NUMBER_SOURCE_AIR_FOR_END_ORG, ACCEPT_OUT, FACT_OUT) values (?, ?, ?, 0, 0, 0, 0)"),
                {year, r.row, QString::fromUtf8(r.name)});
    });
}

void openSection5(TDM &dm, bool reseed)
{
    const QSqlDatabase db = dm.ConnectionData();
    const int year = dm.state()->idYear;
    openFixed(dm, dm.MemTableEh2tp_S5, QStringLiteral("2TP_S5"), Section5Rows, reseed, [&](const FixedRow &r) {
        execSql(db,
                QStringLiteral("insert into \"2TP_S5\" (ID_YEAR, \"ROW\", M_CODE, M_NAME, OUT_AIR_FROM_FUEL, "
                               "OUT_AIR_FROM_OTHER) values (?, ?, ?, ?, 0, 0)"),
                {year, r.row, QString::fromUtf8(r.code), QString::fromUtf8(r.name)});
    });
}

void openExpressTable(TDM &dm, bool reseed)
{
    const QSqlDatabase db = dm.ConnectionData();
    const int year = dm.state()->idYear;
    openFixed(dm, dm.MemTableEh2tp_Express, QStringLiteral("2TP_EXPRESS"), ExpressRows, reseed, [&](const FixedRow &r) {
        execSql(db, QStringLiteral("insert into \"2TP_EXPRESS\" (ID_YEAR, \"ROW\", ROW_NAME, EMISSIONS) values (?, ?, ?, 0)"),
                {year, r.row, QString::fromUtf8(r.name)});
    });
}

void openSection2(TDM &dm, bool reseed)
{
    const int year = dm.state()->idYear;
    WorkingCopy *copy = dm.MemTableEh2tp_S2;
    copy->close();
    // Without reseed, section 2 is only reopened: it has no fixed rows to check. With reseed, the
    // calculation's list of required substances is written in one transaction under the year's
    // lock.
    if (reseed) {
        const WorkLock lock(dm.ConnectionData(), WorkLock::Year, year);
        dm.history()->clear();
        // The required substances, as the section 2 calculation lists them.
        const QSqlDatabase db = dm.ConnectionData();
        const CalcInput in = readCalcInput(db, dm.ConnectionService(), year, dm.state()->nitricOxideRule);
        runInTransaction(db, [&] { writeFormTable(db, year, computeSection2(in, true)); });
    }
    // The parameter is set after any rewrite, so the copy opens on the rows now stored.
    copy->setParams({year});
    copy->open();
}

void openSection4(TDM &dm, bool reseed)
{
    const int year = dm.state()->idYear;
    WorkingCopy *copy = dm.MemTableEh2tp_S4;
    copy->close();
    if (reseed) {
        const WorkLock lock(dm.ConnectionData(), WorkLock::Year, year);
        dm.history()->clear();
        // A single statement, so no transaction is opened here; the rows are not replaced, and the
        // table opens empty for the year.
        execSql(dm.ConnectionData(), QStringLiteral("delete from \"2TP_S4\" where ID_YEAR = ?"), {year});
    }
    copy->setParams({year});
    copy->open();
}

FixedRowText fixedRowText(int section, int row)
{
    // Returns the first row with that number. A table without a code column (nullptr code) gives
    // an empty code, not a string read from a null pointer.
    auto find = [row](const auto &rows) {
        for (const FixedRow &r : rows)
            if (r.row == row)
                return FixedRowText{r.code ? QString::fromUtf8(r.code) : QString(), QString::fromUtf8(r.name)};
        return FixedRowText{};
    };
    // Sections 2 and 4 have no fixed rows and fall to the default, as does any other number; all
    // of these give empty texts.
    switch (section) {
    case 0:
        return find(ExpressRows);
    case 1:
        return find(Section1Rows);
    case 3:
        return find(Section3Rows);
    case 5:
        return find(Section5Rows);
    default:
        return {};
    }
}

// All six are opened without reseed, so only a year missing fixed rows gets seeded, and its
// history is cleared at that point.
void openSectionTables(TDM &dm)
{
    openSection1(dm, false);
    openSection2(dm, false);
    openSection3(dm, false);
    openSection4(dm, false);
    openSection5(dm, false);
    openExpressTable(dm, false);
}

} // namespace kal
