/*
 * Validates, loads and saves the requisites of an organisation and of a reporting year, and adds a
 * year, optionally carrying the previous year's inventory into it. Validation collects one
 * user-facing line per broken field, and problemsQuestion turns these into a question whether to
 * save anyway. Saving passes each value through requireFits and then sends one update through
 * writeFields. Given the values read earlier, writeFields changes only the fields that differ and
 * only while the row still holds what was read, so a concurrent edit is detected rather than
 * overwritten. addYear creates the year under an organisation lock, inside an FbTransaction that
 * carryInventory also writes through.
 */
#include "requisites.h"
#include "inventory/core/inventory.h"
#include "organisations.h"
#include "store/dberror.h"
#include "store/worklock.h"
#include "store/fbtransaction.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <QHash>

namespace kal {

// "Поле «ИНН организации»: …"
static QString fieldProblem(const QString &label, const QString &fault)
{
    return QStringLiteral("Поле «%1»: %2").arg(label, fault);
}

// An e-mail may stay empty; one that is filled in must look like an address.
static QString emailProblem(const QString &email)
{
    // An empty address gives no problem; a filled one reports emailFault's reason under the
    // "E-mail" label.
    const QString fault = email.isEmpty() ? QString() : emailFault(email);
    return fault.isEmpty() ? QString() : fieldProblem(QStringLiteral("E-mail"), fault);
}

QStringList organisationProblems(const OrgRequisites &r)
{
    QStringList p;
    // Only the name, ИНН, КПП and e-mail of an organisation are checked, and the КПП is judged
    // against the ИНН entered with it.
    if (r.name.isEmpty())
        p << fieldProblem(QStringLiteral("Наименование организации"), QStringLiteral("не заполнено"));
    if (const QString f = innFault(r.inn); !f.isEmpty())
        p << fieldProblem(QStringLiteral("ИНН организации"), f);
    if (const QString f = kppFault(r.kpp, r.inn); !f.isEmpty())
        p << fieldProblem(QStringLiteral("КПП организации"), f);
    if (const QString e = emailProblem(r.email); !e.isEmpty())
        p << e;
    return p;
}

QStringList yearProblems(const YearRequisites &r)
{
    QStringList p;
    // Pointers into r pair each required field with its label, so one loop reports every empty
    // one; the document date is not among them.
    const std::pair<const QString *, const char *> fields[] = {{&r.address, "Адрес"},
                                                               {&r.okpo, "Код организации по ОКПО"},
                                                               {&r.post, "Должность"},
                                                               {&r.compiler, "ФИО"},
                                                               {&r.phone, "Номер телефона"}};
    for (const auto &[value, label] : fields)
        if (value->isEmpty())
            p << fieldProblem(QString::fromUtf8(label), QStringLiteral("не заполнено"));
    if (const QString e = emailProblem(r.email); !e.isEmpty())
        p << e;
    return p;
}

QString problemsQuestion(const QStringList &problems)
{
    // Example: two problems give the heading, the two problem lines each ending in a newline, a
    // blank line, and then the question.
    QString text = QStringLiteral("Обнаружены следующие ошибки:\n");
    for (const QString &p : problems)
        text += p + QLatin1Char('\n');
    return text + QStringLiteral("\nСохранить изменения?");
}

OrgRequisites loadOrganisation(const QSqlDatabase &db, qint64 idOrg)
{
    QSqlQuery q = execSql(db,
                          QStringLiteral("select NAME, INN, KPP, ADDRESS, OKPO, COMPILEDFORMPOST, COMPILEDFORMNAME, "
                                         "COMPILERPHONE, EMAIL from ORGANIZATIONS where \"_ID_ORG\" = ?"),
                          {idOrg});
    OrgRequisites r;
    // With no row the requisites come back empty rather than as an error. The array order must
    // match the select's column order, nine entries in both.
    if (nextRow(q)) {
        QString *f[] = {&r.name, &r.inn, &r.kpp, &r.address, &r.okpo, &r.post, &r.compiler, &r.phone, &r.email};
        for (int i = 0; i < 9; ++i)
            *f[i] = q.value(i).toString();
    }
    return r;
}

namespace {

// One column of a requisites row: its name, the value to write and the value read before.
struct RequisiteField {
    // Written into the SQL text exactly as given.
    const char *column;
    // now is the value to store; was is the value read when editing began, used both to skip
    // unchanged fields and as the condition in checked mode.
    QVariant now, was;
};

// Writes the fields whose value differs from the one read, each on condition that the row
// still holds what was read; without `checked`, every field unconditionally. False when the
// row is there but one of the fields changed meanwhile.
bool writeFields(const QSqlDatabase &db, const QString &table, const QString &key, qint64 id,
                 const QList<RequisiteField> &fields, bool checked, const QString &goneText)
{
    // sets and values build the SET part, while conditions and olds build the extra WHERE part.
    // Placeholders are bound in text order: the new values first, then the key, then the old
    // values.
    QStringList sets, conditions;
    QVariantList values, olds;
    for (const RequisiteField &f : fields) {
        // In checked mode an unchanged field is neither written nor compared, so another user's
        // change to that field does not block this save.
        if (checked && f.now == f.was)
            continue;
        const QString column = QString::fromLatin1(f.column);
        sets << column + QStringLiteral(" = ?");
        values << f.now;
        if (!checked)
            continue;
        // An invalid date read earlier stands for a null column, which "= ?" could never match.
        if (f.was.typeId() == QMetaType::QDate) {
            if (f.was.toDate().isValid()) {
                conditions << column + QStringLiteral(" = ?");
                olds << f.was;
            } else {
                conditions << column + QStringLiteral(" is null");
            }
        } else {
            // Other fields are compared as text with null and '' treated alike, so an empty value
            // read from a null column still matches.
            conditions << QStringLiteral("coalesce(%1, '') = coalesce(cast(? as varchar(1000)), '')").arg(column);
            olds << f.was;
        }
    }
    // When nothing changed, no statement runs and the save counts as done.
    if (sets.isEmpty())
        return true;
    // Example: if only NAME changed from A to B on key 5, the statement is "update ORGANIZATIONS
    // set NAME = ? where "_ID_ORG" = ? and coalesce(NAME, '') = coalesce(cast(? as varchar(1000)),
    // '')", bound to B, 5, A.
    QSqlQuery q = execSql(db,
                          QStringLiteral("update %1 set %2 where \"%3\" = ?%4")
                              .arg(table, sets.join(QStringLiteral(", ")), key,
                                   conditions.isEmpty() ? QString() : QStringLiteral(" and ") + conditions.join(QStringLiteral(" and "))),
                          values + QVariantList{id} + olds);
    if (q.numRowsAffected() > 0)
        return true;
    // When no row was updated, a missing row throws with goneText. An existing row means a checked
    // field changed meanwhile, so the result is false, while an unchecked write still returns
    // true.
    if (!scalar(db, QStringLiteral("select 1 from %1 where \"%2\" = ?").arg(table, key), {id}).isValid())
        throw DbError(goneText);
    return !checked;
}

} // namespace

bool saveOrganisation(const QSqlDatabase &db, qint64 idOrg, const OrgRequisites &r, const OrgRequisites *was)
{
    const QString t = QStringLiteral("ORGANIZATIONS");
    requireFits(db, t, QStringLiteral("NAME"), r.name);
    requireFits(db, t, QStringLiteral("INN"), r.inn);
    requireFits(db, t, QStringLiteral("KPP"), r.kpp);
    requireFits(db, t, QStringLiteral("ADDRESS"), r.address);
    requireFits(db, t, QStringLiteral("OKPO"), r.okpo);
    requireFits(db, t, QStringLiteral("COMPILEDFORMPOST"), r.post);
    requireFits(db, t, QStringLiteral("COMPILEDFORMNAME"), r.compiler);
    requireFits(db, t, QStringLiteral("COMPILERPHONE"), r.phone);
    requireFits(db, t, QStringLiteral("EMAIL"), r.email);
    // Without `was`, the comparison values are empty and writeFields runs unchecked, writing every
    // field.
    const OrgRequisites o = was ? *was : OrgRequisites{};
    return writeFields(db, t, QStringLiteral("_ID_ORG"), idOrg,
                       {{"NAME", r.name, o.name},
                        {"INN", r.inn, o.inn},
                        {"KPP", r.kpp, o.kpp},
                        {"ADDRESS", r.address, o.address},
                        {"OKPO", r.okpo, o.okpo},
                        {"COMPILEDFORMPOST", r.post, o.post},
                        {"COMPILEDFORMNAME", r.compiler, o.compiler},
                        {"COMPILERPHONE", r.phone, o.phone},
                        {"EMAIL", r.email, o.email}},
                       was != nullptr, QStringLiteral("Организация удалена другим пользователем."));
}

YearRequisites loadYear(const QSqlDatabase &db, qint64 idYear)
{
    QSqlQuery q = execSql(db,
                          QStringLiteral("select ADDRESS, OKPO, COMPILEDFORMPOST, COMPILEDFORMNAME, COMPILERPHONE, "
                                         "DOCUMENTDATE, EMAIL from YEARS where \"_ID_YEAR\" = ?"),
                          {idYear});
    YearRequisites r;
    // The columns are read one by one, the date as a QDate; when no row is found, every text stays
    // empty and the date stays invalid.
    if (nextRow(q)) {
        r.address = q.value(0).toString();
        r.okpo = q.value(1).toString();
        r.post = q.value(2).toString();
        r.compiler = q.value(3).toString();
        r.phone = q.value(4).toString();
        r.date = q.value(5).toDate();
        r.email = q.value(6).toString();
    }
    return r;
}

bool saveYear(const QSqlDatabase &db, qint64 idYear, const YearRequisites &r, const YearRequisites *was)
{
    const QString t = QStringLiteral("YEARS");
    requireFits(db, t, QStringLiteral("ADDRESS"), r.address);
    requireFits(db, t, QStringLiteral("OKPO"), r.okpo);
    requireFits(db, t, QStringLiteral("COMPILEDFORMPOST"), r.post);
    requireFits(db, t, QStringLiteral("COMPILEDFORMNAME"), r.compiler);
    requireFits(db, t, QStringLiteral("COMPILERPHONE"), r.phone);
    requireFits(db, t, QStringLiteral("EMAIL"), r.email);
    const YearRequisites o = was ? *was : YearRequisites{};
    QList<RequisiteField> fields{{"ADDRESS", r.address, o.address},
                        {"OKPO", r.okpo, o.okpo},
                        {"COMPILEDFORMPOST", r.post, o.post},
                        {"COMPILEDFORMNAME", r.compiler, o.compiler},
                        {"COMPILERPHONE", r.phone, o.phone},
                        {"EMAIL", r.email, o.email}};
    // A blank date leaves the stored one as it is.
    if (r.date.isValid())
        fields.append({"DOCUMENTDATE", QVariant(r.date), QVariant(o.date)});
    return writeFields(db, t, QStringLiteral("_ID_YEAR"), idYear, fields, was != nullptr,
                       QStringLiteral("Отчетный год удален другим пользователем."));
}

bool hasEarlierYear(const QSqlDatabase &db, qint64 idOrg, int year)
{
    // A year of 0 or less drops the year filter, asking instead whether the organisation has any
    // year at all.
    const QString sql = year > 0 ? QStringLiteral("select count(*) from YEARS where ID_ORG = ? and \"YEAR\" < ?")
                                 : QStringLiteral("select count(*) from YEARS where ID_ORG = ?");
    return scalar(db, sql, year > 0 ? QVariantList{idOrg, year} : QVariantList{idOrg}).toInt() > 0;
}

// Copies the inventory of one year into another: sites, their sources, the substance records
// with their norms; the actual figures start at 0. Runs in the caller's bulk transaction;
// false when the progress callback stopped it.
static bool carryInventory(FbTransaction &tx, const QSqlDatabase &db, qint64 fromYear, qint64 toYear, CarriedOver &c,
                           const std::function<bool(int, int)> &progress)
{
    // siteOf and sourceOf map each key of the old year to the key inserted for the new year, so
    // that sources find their new site and records find their new source.
    QHash<qint64, qint64> siteOf, sourceOf;
    QList<QVariantList> siteRows, sourceRows;
    // All rows are gathered into lists first and inserted afterwards, not from inside the row
    // callback.
    tx.rows(QStringLiteral("select \"_ID_OBJECTNV\", ID_NV, NAME, ADDRESS from OBJECTSNV where ID_YEAR = ? "
                           "order by \"_ID_OBJECTNV\""),
            {fromYear}, [&](const QVariantList &r) { siteRows << r; });
    for (const QVariantList &r : siteRows) {
        // The columns are passed as NAME, ADDRESS, ID_NV, not in the select's order.
        siteOf.insert(r[0].toLongLong(), insertSite(db, toYear, r[2], r[3], r[1]));
        ++c.sites;
    }
    tx.rows(QStringLiteral("select p.\"_ID_POLLUTER\", p.ID_OBJECTNV, p.NAME, p.\"TYPE\", p.\"GROUP\" from POLLUTERS p "
                           "join OBJECTSNV o on o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV where o.ID_YEAR = ? "
                           "order by p.\"_ID_POLLUTER\""),
            {fromYear}, [&](const QVariantList &r) { sourceRows << r; });
    for (const QVariantList &r : sourceRows) {
        sourceOf.insert(r[0].toLongLong(), insertSource(db, siteOf.value(r[1].toLongLong()), r[2], r[3], r[4]));
        ++c.sources;
    }
    // total is used only for progress reporting and for reserving the list.
    const int total = scalar(db, QStringLiteral("select count(*) from MATTERS where ID_YEAR = ?"), {fromYear}).toInt();
    QList<QVariantList> records;
    records.reserve(total);
    tx.rows(QStringLiteral("select ID_POLLUTER, CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS, SET_NORM_PDV, SET_NORM_VSV "
                           "from MATTERS where ID_YEAR = ? order by \"_ID_MATTER\""),
            {fromYear}, [&](const QVariantList &r) { records << r; });
    // One prepared insert is reused for every record. Its nine placeholders take the year, the new
    // source and the seven copied columns; the actual figures and gas volumes are written as
    // literal 0.
    FbTransaction::Statement &insert =
        tx.prepare(QStringLiteral("insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS, "
                                  "SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, OUT_FACT_SLV, "
                                  "GAS_ALL, GAS_TO_CLEAN_CATCH, GAS_TO_CLEAN_UTIL) "
                                  "values (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0)"));
    int done = 0;
    for (const QVariantList &r : records) {
        // The callback is asked every 500 records, e.g. at 500 and 1000 of 1200. A false return
        // stops the copy before addYear reaches its commit.
        if (progress && ++done % 500 == 0 && !progress(done, total))
            return false;
        const qint64 source = r[0].toLongLong();
        if (!sourceOf.contains(source))
            continue; // a record whose source is gone has no place in the new year
        QVariantList values{toYear, sourceOf.value(source)};
        // r[1] to r[7] hold CODE through SET_NORM_VSV; r[0], the old source key, is replaced by
        // the new one.
        for (int i = 1; i < 8; ++i)
            values << r[i];
        insert.execute(values);
        ++c.substances;
    }
    return true;
}

AddYearResult addYear(const QSqlDatabase &db, qint64 idOrg, const QString &yearText, bool copyFromOrganisation,
                      qint64 *idYear, bool carryOver, CarriedOver *carried, const std::function<bool(int, int)> &progress)
{
    bool ok = false;
    // A text that is not a whole number becomes -1 and goes through the same range test as any
    // other year.
    int year = yearText.trimmed().toInt(&ok);
    if (!ok)
        year = -1;
    if (year < FirstYear || year > LastYear)
        return AddYearResult::OutOfRange;
    // Two years are never added to one organisation at once.
    const WorkLock lock(db, WorkLock::Organisation, idOrg);
    // The year and what it carries over in one transaction, written through the client library.
    FbTransaction tx(db);
    // The duplicate test runs under the organisation lock, so two adds of the same year cannot
    // both pass it.
    if (scalar(db, QStringLiteral("select count(*) from YEARS where ID_ORG = ? and \"YEAR\" = ?"), {idOrg, year}).toInt() > 0)
        return AddYearResult::Duplicate;
    *idYear = scalar(db, QStringLiteral("insert into YEARS (ID_ORG, \"YEAR\") values (?, ?) returning \"_ID_YEAR\""),
                     {idOrg, year})
                  .toLongLong();
    // When copied, COMPILEDFORMPOST is cut to its first 150 characters and cast to varchar(150);
    // the other fields are copied as stored.
    if (copyFromOrganisation)
        execSql(db,
                QStringLiteral("update YEARS y set ADDRESS = (select o.ADDRESS from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG), "
                               "OKPO = (select o.OKPO from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG), "
                               "COMPILEDFORMNAME = (select o.COMPILEDFORMNAME from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG), "
                               "COMPILEDFORMPOST = (select cast(substring(o.COMPILEDFORMPOST from 1 for 150) as varchar(150)) "
                               "from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG), "
                               "COMPILERPHONE = (select o.COMPILERPHONE from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG), "
                               "EMAIL = (select o.EMAIL from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG) "
                               "where y.\"_ID_YEAR\" = ?"),
                {*idYear});
    if (carryOver) {
        // Finds the nearest earlier year of the same organisation, by YEAR. When there is none,
        // the new year is added empty and `carried` is left as it was.
        const QVariant previous =
            scalar(db, QStringLiteral("select first 1 \"_ID_YEAR\" from YEARS where ID_ORG = ? and \"YEAR\" < ? "
                                      "order by \"YEAR\" desc"),
                   {idOrg, year});
        if (previous.isValid()) {
            CarriedOver c;
            // A cancelled copy returns before commit, so nothing written by this add is committed.
            if (!carryInventory(tx, db, previous.toLongLong(), *idYear, c, progress))
                return AddYearResult::Cancelled;
            if (carried)
                *carried = c;
        }
    }
    tx.commit();
    return AddYearResult::Added;
}

} // namespace kal
