/*
 * Connects the calculation to the database: it reads a year's substance records and their sources,
 * writes the computed form tables, and runs the fill under a year lock in one transaction.
 * readRows reads either through FbReader's client-library buffers, when available and no Qt
 * transaction is open, or through a QSqlQuery. Callers see the same RowView either way.
 * calcSections reads the input, refuses contradictory cleaning before any write, writes each
 * requested section and the nitric oxide rule, commits, then clears the edit history and reopens
 * the open section grids.
 */
#include "calculation.h"
#include "inventory/core/inventory.h"
#include "sectiontables.h"
#include "store/dberror.h"
#include "store/worklock.h"
#include "store/fbreader.h"
#include "store/fbtransaction.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <QSqlRecord>
#include <algorithm>
#include <functional>

// The calculation's side of the database: a year's records read for it, the computed tables
// written, the fill as one command.
namespace kal {

namespace {

// A record's columns, then its source's and its site's year.
#define MATTER_COLUMNS                                                                                                   \
    "m.\"_ID_MATTER\", m.ID_YEAR, m.ID_POLLUTER, m.CODE, m.NAME, m.IS_HARD, m.IS_HYDROCARBON, m.IS_LOS, m.OUT_FACT_ALL, " \
    "m.GAS_ALL, m.GAS_TO_CLEAN_CATCH, m.GAS_TO_CLEAN_UTIL, m.SET_NORM_PDV, m.SET_NORM_VSV"
// Fourteen record columns, read by index 0 to 13 in readCalcInput. RecordColumns adds the source
// key, type, group and site year at indexes 14 to 17.
const char *const MatterColumns = MATTER_COLUMNS;
const char *const RecordColumns = MATTER_COLUMNS ", p.\"_ID_POLLUTER\", p.\"TYPE\", p.\"GROUP\", o.ID_YEAR";
#undef MATTER_COLUMNS

// A fetched row, read in place: from the client library's buffers, or from the driver's query.
class RowView {
public:
    // Exactly one of fb and query is set by readRows. fb points at the current row only during the
    // row callback.
    const FbValue *fb = nullptr;
    const QVector<FbColumn> *columns = nullptr;
    const QSqlQuery *query = nullptr;

    bool isNull(int c) const { return fb ? fb[c].isNull : query->isNull(c); }
    qint64 integer(int c) const { return fb ? fb[c].i : query->value(c).toLongLong(); }
    double number(int c) const
    {
        if (!fb)
            return query->value(c).toDouble();
        // A client-library column that is not of Double kind holds its number as an integer, which
        // is converted here.
        return (*columns)[c].kind == FbColumn::Double ? fb[c].d : double(fb[c].i);
    }
    QString text(int c) const { return fb ? QString::fromUtf8(fb[c].text, fb[c].length) : query->value(c).toString(); }
    // A null column gives an empty Amount, so a missing figure is told apart from zero.
    Amount amount(int c) const { return isNull(c) ? Amount() : Amount(number(c)); }
    // A flag is set when it holds 'T'.
    bool flag(int c) const
    {
        // Only a one-character 'T' counts. Null, 'F' or any longer text is false.
        if (fb)
            return !fb[c].isNull && fb[c].length == 1 && fb[c].text[0] == 'T';
        return !query->isNull(c) && query->value(c).toString() == QLatin1String("T");
    }
};

// Reads rows through the client library where it can, through the driver otherwise.
void readRows(const QSqlDatabase &db, const QString &sql, const QVariantList &params,
              const std::function<void(const RowView &)> &onRow)
{
    RowView view;
    // The client-library path is taken only when FbReader supports the connection and no Qt
    // transaction is open on it.
    if (FbReader::available(db) && !inQtTransaction(db)) {
        QVector<FbColumn> columns;
        // The column descriptions arrive through the header callback before any row is delivered.
        view.columns = &columns;
        // The first reading uses short text buffers. FbReader::Truncated means a text did not fit,
        // and the whole query is run again with full-length texts.
        auto run = [&](bool shortTexts) {
            FbReader reader;
            reader.run(
                shortTexts, db, sql, params, [&](const QVector<FbColumn> &cols) { columns = cols; },
                [&](const FbValue *row) {
                    view.fb = row;
                    onRow(view);
                });
        };
        try {
            run(true);
        } catch (const FbReader::Truncated &) {
            run(false);
        }
        return;
    }
    QSqlQuery q = execSql(db, sql, params);
    view.query = &q;
    while (nextRow(q))
        onRow(view);
}

} // namespace

CalcInput readCalcInput(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int rule, qint64 site,
                        bool otherYears)
{
    CalcInput in;
    in.nitricOxideRule = rule;
    // A record read with the columns of RecordColumns; its source's when they are there too.
    auto record = [idYear](const RowView &v, bool withSource) {
        CalcRecord r;
        r.key = v.integer(0);
        // A null year counts as not in the year, and so does a record of another year.
        r.inYear = !v.isNull(1) && v.integer(1) == idYear;
        // -1 marks a record with no source.
        r.source = v.isNull(2) ? -1 : v.integer(2);
        r.code = int(v.integer(3));
        if (!v.isNull(4))
            r.name = v.text(4);
        r.hard = v.flag(5);
        // hardFlag keeps the raw text of IS_HARD, while hard is true only for 'T'.
        if (!v.isNull(5))
            r.hardFlag = v.text(5);
        r.hydrocarbon = v.flag(6);
        r.los = v.flag(7);
        r.outFactAll = v.amount(8);
        r.gasAll = v.amount(9);
        r.gasCatch = v.amount(10);
        r.gasUtil = v.amount(11);
        r.normPdv = v.amount(12);
        r.normVsv = v.amount(13);
        if (withSource) {
            // Only the otherYears query passes true. There, columns 14 to 17 come from its joins.
            r.sourceKnown = !v.isNull(14);
            r.sourceType = v.isNull(15) ? -1 : int(v.integer(15));
            r.sourceGroup = v.isNull(16) ? -1 : int(v.integer(16));
            r.siteInYear = !v.isNull(17) && v.integer(17) == idYear;
        }
        return r;
    };

    // The year's records are read alone and met with their sources here: the sources of the
    // year's sites in one reading, any other source a record names by its key afterwards (a join
    // per record costs the database more than reading the records).
    struct Source {
        int type = -1, group = -1;
        qint64 site = -1;
        bool siteInYear = false;
    };
    // Sources are keyed by polluter key, so each source is stored once, however many records name
    // it.
    QHash<qint64, Source> sources;
    auto readSources = [&](const QString &where, const QVariantList &params) {
        readRows(data,
                 QStringLiteral("select p.\"_ID_POLLUTER\", p.\"TYPE\", p.\"GROUP\", p.ID_OBJECTNV, o.ID_YEAR from POLLUTERS p "
                                "left join OBJECTSNV o on o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV where ")
                     + where,
                 params, [&](const RowView &v) {
                     sources.insert(v.integer(0), Source{v.isNull(1) ? -1 : int(v.integer(1)), v.isNull(2) ? -1 : int(v.integer(2)),
                                                         v.isNull(3) ? -1 : v.integer(3),
                                                         !v.isNull(4) && v.integer(4) == idYear});
                 });
    };
    // The first reading takes every source on a site of the year.
    readSources(QStringLiteral("o.ID_YEAR = ?"), {idYear});
    QVector<CalcRecord> records;
    QSet<qint64> elsewhere;
    readRows(data, QStringLiteral("select %1 from MATTERS m where m.ID_YEAR = ?").arg(QString::fromLatin1(MatterColumns)),
             {idYear}, [&](const RowView &v) {
                 records.append(record(v, false));
                 const qint64 source = records.last().source;
                 // A source that this reading did not bring goes to elsewhere, to be read by key
                 // afterwards.
                 if (source >= 0 && !sources.contains(source))
                     elsewhere.insert(source);
             });
    // Sources on another year's site, or on none, a hundred keys a reading.
    const QList<qint64> others(elsewhere.begin(), elsewhere.end());
    // Keys are read 100 per query. For example, 250 keys give three readings of 100, 100 and 50
    // placeholders.
    for (qsizetype i = 0; i < others.size(); i += 100) {
        const QList<qint64> part = others.mid(i, 100);
        QVariantList keys;
        for (qint64 k : part)
            keys << k;
        readSources(QStringLiteral("p.\"_ID_POLLUTER\" in (%1)").arg(QStringList(part.size(), QStringLiteral("?")).join(QLatin1Char(','))),
                    keys);
    }
    in.records.reserve(records.size());
    for (CalcRecord &r : records) {
        // A record with source -1, or with a source found in no reading, keeps the source fields
        // as the record lambda left them.
        const auto it = r.source >= 0 ? sources.constFind(r.source) : sources.constEnd();
        if (it != sources.constEnd()) {
            r.sourceKnown = true;
            r.sourceType = it->type;
            r.sourceGroup = it->group;
            r.siteInYear = it->siteInYear;
        }
        // A report of one site keeps the records of its sources.
        if (site >= 0 && (it == sources.constEnd() || it->site != site))
            continue;
        in.records.append(r);
    }
    // The records of the year's sites that carry another year: section 5 counts a record by its
    // site's year.
    if (otherYears) {
        // Limits this query to one site's sources when a site is given.
        const QString siteCondition = site >= 0 ? QStringLiteral(" and p.ID_OBJECTNV = %1").arg(site) : QString();
        readRows(data,
                 QStringLiteral("select %1 from OBJECTSNV o join POLLUTERS p on p.ID_OBJECTNV = o.\"_ID_OBJECTNV\" "
                                "join MATTERS m on m.ID_POLLUTER = p.\"_ID_POLLUTER\" "
                                "where o.ID_YEAR = ? and (m.ID_YEAR < ? or m.ID_YEAR > ? or m.ID_YEAR is null)%2")
                     .arg(QString::fromLatin1(RecordColumns), siteCondition),
                 {idYear, idYear, idYear}, [&](const RowView &v) { in.records.append(record(v, true)); });
    }
    // Required codes come in priority order, specific codes in code order, and excluded codes as a
    // set.
    QSqlQuery req = execSql(service, QStringLiteral("select CODE from REQ_MATERIALS order by PRIORITY asc"));
    while (nextRow(req))
        in.required.append(req.value(0).toInt());
    QSqlQuery specific = execSql(service, QStringLiteral("select CODE from SPEC_MATERIALS order by CODE asc"));
    while (nextRow(specific))
        in.specific.append(specific.value(0).toInt());
    QSqlQuery exc = execSql(service, QStringLiteral("select CODE from EXC_MATERIALS"));
    while (nextRow(exc))
        in.excluded.insert(exc.value(0).toInt());
    QSqlQuery names = execSql(service, QStringLiteral("select m.CODE, m.NAME from MATERIALS m where m.CODE in "
                                                      "(select r.CODE from REQ_MATERIALS r)"));
    // When MATERIALS holds a code more than once, only the first name read is kept.
    while (nextRow(names))
        if (!in.referenceNames.contains(names.value(0).toInt()))
            in.referenceNames.insert(names.value(0).toInt(), names.value(1).toString());
    return in;
}

void writeFormTable(const QSqlDatabase &db, qint64 idYear, const FormTable &t)
{
    // A sum that overflowed is no figure: nothing is written.
    for (const FormLine &l : t.lines)
        for (auto it = l.cells.cbegin(); it != l.cells.cend(); ++it)
            if (it->isFigure() && !std::isfinite(it->value))
                throw DbError(QStringLiteral("Расчет не выполнен: %1, строка %2, графа %3 — сумма слишком велика. Проверьте "
                                             "записи веществ года: в них есть числа больше 10¹².")
                                  .arg(t.table == 0 ? QStringLiteral("срочная форма") : QStringLiteral("раздел %1").arg(t.table))
                                  .arg(l.row)
                                  .arg(it.key()));
    const QString table = quoteId(formTableName(t.table));
    QList<const FormField *> figures;
    const FormField *code = nullptr;
    // All figure fields are collected. The code field is the last one of kind Code, or null when
    // the table has none.
    for (const FormField &f : sectionFields(t.table)) {
        if (f.isFigure())
            figures << &f;
        else if (f.kind == FormKind::Code)
            code = &f;
    }
    // Count fields are rounded to the nearest integer, with halves away from zero, e.g. 2.5
    // becomes 3. Other cells are stored through toStored.
    auto stored = [](const FormField *f, const FormCell &c) -> QVariant {
        if (c.isFigure() && f->kind == FormKind::Count)
            return qlonglong(std::llround(c.value));
        return c.toStored();
    };
    // Section 2 rows are deleted and inserted afresh. The name is cut to 2000 characters, and a
    // line without M_NAME gets a null string.
    if (t.table == 2) {
        // The free rows of section 2 are made anew.
        execSql(db, QStringLiteral("delete from %1 where ID_YEAR = ?").arg(table), {idYear});
        QStringList columns{QStringLiteral("ID_YEAR"), QStringLiteral("M_CODE"), QStringLiteral("M_NAME")};
        for (const FormField *f : figures)
            columns << quoteId(f->field);
        const QString insert = QStringLiteral("insert into %1 (%2) values (%3)")
                                   .arg(table, columns.join(QStringLiteral(", ")),
                                        QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
        for (const FormLine &l : t.lines) {
            const auto name = l.texts.constFind(QStringLiteral("M_NAME"));
            QVariantList values{idYear, l.code,
                                name == l.texts.constEnd() ? QVariant(QMetaType(QMetaType::QString))
                                                           : QVariant(leftCharacters(*name, 2000))};
            for (const FormField *f : figures)
                values << stored(f, l.cell(f->number()));
            execSql(db, insert, values);
        }
        return;
    }
    // Fixed rows are found by their code where the table has one (the calculation's way), by
    // their number otherwise.
    for (const FormLine &l : t.lines) {
        QStringList sets;
        QVariantList values;
        for (const FormField *f : figures) {
            const FormCell c = l.cell(f->number());
            // A cell that the line lacks, or that does not apply, is left out, so that column
            // keeps its stored value.
            if (!l.cells.contains(f->number()) || !c.applies())
                continue;
            sets << quoteId(f->field) + QStringLiteral(" = ?");
            values << stored(f, c);
        }
        // A line with nothing to set sends no update.
        if (sets.isEmpty())
            continue;
        // The row is matched by its code when the table has a code field, by ROW otherwise.
        values << idYear << (code ? QVariant(l.code) : QVariant(l.row));
        execSql(db,
                QStringLiteral("update %1 set %2 where ID_YEAR = ? and %3 = ?")
                    .arg(table, sets.join(QStringLiteral(", ")), code ? quoteId(code->field) : QStringLiteral("\"ROW\"")),
                values);
    }
}

namespace {

// Section 1 takes what was emitted without cleaning as the total less what entered cleaning
// and was not caught: records whose cleaning contradicts their total would give it negative
// emissions. The fill names them instead of writing such figures.
void refuseContradictoryCleaning(const QSqlDatabase &db, const CalcInput &in)
{
    QStringList listed;
    int broken = 0;
    // Only records of the year itself are checked. Those read for other years are skipped.
    for (const CalcRecord &r : in.records) {
        if (!r.inYear)
            continue;
        MatterFigures f;
        f.all = r.outFactAll.value_or(0);
        f.gasAll = r.gasAll.value_or(0);
        f.gasCatch = r.gasCatch.value_or(0);
        f.gasUtil = r.gasUtil.value_or(0);
        // Every contradictory record is counted, but only the first ten are looked up and listed.
        // For example, 13 give ten lines and "… и еще 3".
        if (!breaksCleaningRules(f) || ++broken > 10)
            continue;
        const QString rules = cleaningContradiction(f);
        QSqlQuery q = execSql(db,
                              QStringLiteral("select o.NAME, p.NAME from POLLUTERS p left join OBJECTSNV o on "
                                             "o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV where p.\"_ID_POLLUTER\" = ?"),
                              {r.source});
        const bool named = nextRow(q);
        listed << QStringLiteral("• %1, код %2: %3")
                      .arg(named ? QStringLiteral("«%1» / «%2»").arg(q.value(0).toString(), q.value(1).toString())
                                 : QStringLiteral("источник не найден"))
                      .arg(r.code, 4, 10, QLatin1Char('0'))
                      .arg(rules.split(QLatin1Char('\n')).join(QStringLiteral("; ")));
    }
    if (broken == 0)
        return;
    if (broken > listed.size())
        listed << QStringLiteral("… и еще %1").arg(broken - listed.size());
    throw DbError(QStringLiteral("Форма не заполнена: в записях о веществах газопылеочистка противоречит выбросу, и в "
                                 "разделе 1 получились бы отрицательные выбросы. Исправьте ячейки, отмеченные в таблице "
                                 "веществ красным:\n%1")
                      .arg(listed.join(QLatin1Char('\n'))));
}

} // namespace

void calcSections(TDM &dm, qint64 idYear, int rule, int sections)
{
    const QSqlDatabase db = dm.ConnectionData();
    // The year stays locked for the whole fill, up to the reopening at the end.
    const WorkLock lock(db, WorkLock::Year, idYear);
    const CalcInput in = readCalcInput(db, dm.ConnectionService(), idYear, rule);
    // The refusal comes before the transaction opens, so a refused fill writes nothing.
    if (sections & Section1)
        refuseContradictoryCleaning(db, in);
    {
        // Written through the client library in one transaction: all or nothing.
        FbTransaction tx(db);
        if (sections & Section1) {
            writeFormTable(db, idYear, computeSection1(in));
            // The section 1 changed-flag is reset to 'F' in the same transaction that writes
            // section 1.
            execSql(db, QStringLiteral("update YEARS set \"2TP_S1_CHANGED\" = 'F' where \"_ID_YEAR\" = ?"), {idYear});
        }
        if (sections & Section2)
            writeFormTable(db, idYear, computeSection2(in));
        if (sections & Section3)
            writeFormTable(db, idYear, computeSection3(in));
        // Section 4 is only cleared for the year. Nothing is computed for it.
        if (sections & Section4)
            execSql(db, QStringLiteral("delete from \"2TP_S4\" where ID_YEAR = ?"), {idYear});
        if (sections & Section5)
            writeFormTable(db, idYear, computeSection5(in));
        // The sections that depend on the rule say which one they hold.
        if (sections & (Section1 | Section3 | Section5))
            execSql(db, QStringLiteral("update YEARS set CALC_NITRIC_OXIDE = ? where \"_ID_YEAR\" = ?"),
                    {rule == 0 ? 0 : 1, idYear});
        tx.commit();
    }
    // The sections hold new figures: the edits before can no longer be taken back.
    dm.history()->clear();
    // The grids show the new figures.
    WorkingCopy *copies[5] = {dm.MemTableEh2tp_S1, dm.MemTableEh2tp_S2, dm.MemTableEh2tp_S3, dm.MemTableEh2tp_S4,
                              dm.MemTableEh2tp_S5};
    // copies[i] is reopened when bit i of sections is set and that copy is open.
    for (int i = 0; i < 5; ++i)
        if ((sections & (1 << i)) && copies[i]->isOpen())
            copies[i]->reopen();
}

std::optional<int> computedRule(const QSqlDatabase &data, qint64 idYear)
{
    const QVariant v =
        scalar(data, QStringLiteral("select CALC_NITRIC_OXIDE from YEARS where \"_ID_YEAR\" = ?"), {idYear});
    // A missing year row or a null column gives no rule. 0 gives 0, and any other value gives 1.
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toInt() == 0 ? 0 : 1;
}

} // namespace kal
