/*
 * Creates and deletes organisations and reporting years, and checks the taxpayer number,
 * registration code and e-mail typed for them. Deletion first takes a WorkLock on the organisation
 * or year and confirms the row still exists. It then removes every dependent row through
 * deleteYearRows, and finally the year and organisation rows, all inside one transaction. Each
 * validator returns the user-facing reason for the first rule a value breaks; the isValid and
 * looksLike wrappers only test whether that reason is empty.
 */
#include "organisations.h"
#include "inventory/core/inventory.h"
#include "store/sql.h"
#include "store/worklock.h"

namespace kal {

qint64 addOrganisation(const QSqlDatabase &db, const QString &name)
{
    // The cleaned name is what both the length check and the insert use.
    const QString clean = cleanName(name);
    requireFits(db, QStringLiteral("ORGANIZATIONS"), QStringLiteral("NAME"), clean);
    QSqlQuery q = execSql(db, QStringLiteral("insert into ORGANIZATIONS (NAME) values (?) returning \"_ID_ORG\""), {clean});
    // The returning clause yields a single row, which is read here for the new key.
    q.next();
    return q.value(0).toLongLong();
}

// The rows of a set of years, children before parents: quarterly data, then sources
// before their sites, then substances, then the section tables.
static void deleteYearRows(const QSqlDatabase &db, const QString &years, const QVariant &param)
{
    // `years` is SQL that yields year keys and `param` is its single bound value: either a
    // subquery over YEARS by organisation, or just "?" for one year. Children are deleted before
    // their parents, e.g. POLLUTERS_Q before the OBJECTSNV_Q rows that select them.
    const QStringList statements = {
        QStringLiteral("delete from POLLUTERS_Q where ID_OBJECTNV_Q in (select \"_ID_OBJECTNV_Q\" from OBJECTSNV_Q where ID_YEAR in (%1))"),
        QStringLiteral("delete from OBJECTSNV_Q where ID_YEAR in (%1)"),
        QStringLiteral("delete from MATTERS_Q where ID_YEAR in (%1)"),
        QStringLiteral("delete from POLLUTERS where ID_OBJECTNV in (select \"_ID_OBJECTNV\" from OBJECTSNV where ID_YEAR in (%1))"),
        QStringLiteral("delete from OBJECTSNV where ID_YEAR in (%1)"),
        QStringLiteral("delete from MATTERS where ID_YEAR in (%1)"),
        QStringLiteral("delete from \"2TP_S1\" where ID_YEAR in (%1)"),
        QStringLiteral("delete from \"2TP_S2\" where ID_YEAR in (%1)"),
        QStringLiteral("delete from \"2TP_S3\" where ID_YEAR in (%1)"),
        QStringLiteral("delete from \"2TP_S4\" where ID_YEAR in (%1)"),
        QStringLiteral("delete from \"2TP_S5\" where ID_YEAR in (%1)"),
        QStringLiteral("delete from \"2TP_EXPRESS\" where ID_YEAR in (%1)"),
    };
    // After substitution each statement has exactly one placeholder, so the same parameter is
    // bound once per statement.
    for (const QString &s : statements)
        execSql(db, s.arg(years), {param});
}

bool deleteOrganisation(const QSqlDatabase &db, qint64 idOrg)
{
    // The organisation is locked before anything is read.
    WorkLock lock(db, WorkLock::Organisation, idOrg);
    // The existence check comes after locking, so an organisation already deleted by another user
    // gives false instead of a delete of nothing.
    if (!scalar(db, QStringLiteral("select 1 from ORGANIZATIONS where \"_ID_ORG\" = ?"), {idOrg}).isValid())
        return false;
    {
        // Each year of the organisation is locked as well. The query lives in its own block, so it
        // is finished before the transaction starts.
        QSqlQuery years = execSql(db, QStringLiteral("select \"_ID_YEAR\" from YEARS where ID_ORG = ?"), {idOrg});
        while (nextRow(years))
            lock.add(WorkLock::Year, years.value(0).toLongLong());
    }
    TxGuard tx(db);
    deleteYearRows(db, QStringLiteral("select \"_ID_YEAR\" from YEARS where ID_ORG = ?"), idOrg);
    execSql(db, QStringLiteral("delete from YEARS where ID_ORG = ?"), {idOrg});
    execSql(db, QStringLiteral("delete from ORGANIZATIONS where \"_ID_ORG\" = ?"), {idOrg});
    tx.commit();
    return true;
}

bool deleteYear(const QSqlDatabase &db, qint64 idYear)
{
    const WorkLock lock(db, WorkLock::Year, idYear);
    if (!scalar(db, QStringLiteral("select 1 from YEARS where \"_ID_YEAR\" = ?"), {idYear}).isValid())
        return false;
    TxGuard tx(db);
    deleteYearRows(db, QStringLiteral("?"), idYear);
    execSql(db, QStringLiteral("delete from YEARS where \"_ID_YEAR\" = ?"), {idYear});
    tx.commit();
    return true;
}

// An empty text does not count as all digits.
static bool allDigits(const QString &s)
{
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !s.isEmpty();
}

// Weighted sum of the leading digits of s, one weight per digit, reduced mod 11 and then mod 10,
// so a remainder of 10 gives 0. Example: 123456789 with the 10-digit weights sums to 279, and 279
// % 11 is 4, so 1234567894 passes.
static int checkDigit(const QString &s, std::initializer_list<int> weights)
{
    int sum = 0, i = 0;
    for (int w : weights)
        sum += w * (s.at(i++).unicode() - '0');
    return sum % 11 % 10;
}

QString innFault(const QString &inn)
{
    if (inn.isEmpty())
        return QStringLiteral("не заполнено");
    if (!allDigits(inn))
        return QStringLiteral("ИНН может состоять только из цифр, без пробелов и других знаков");
    if (inn.size() != 10 && inn.size() != 12)
        return QStringLiteral("ИНН должен содержать 10 цифр у организации или 12 цифр у индивидуального "
                              "предпринимателя (введено цифр: %1)")
            .arg(inn.size());
    // A number made only of zeros is accepted without checking its check digits.
    if (inn == QString(inn.size(), QLatin1Char('0')))
        return {};
    auto digit = [&](int i) { return inn.at(i).unicode() - '0'; };
    int wrong = 0; // the position of the first check digit that does not match
    // A 12-digit number carries two check digits. The second is tested only when the first
    // matches, so at most one position is reported, counted from 1.
    if (inn.size() == 10) {
        if (digit(9) != checkDigit(inn, {2, 4, 10, 3, 5, 9, 4, 6, 8}))
            wrong = 10;
    } else if (digit(10) != checkDigit(inn, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8})) {
        wrong = 11;
    } else if (digit(11) != checkDigit(inn, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8})) {
        wrong = 12;
    }
    if (wrong)
        return QStringLiteral("не сходится контрольная цифра ИНН (%1-я) — проверьте, нет ли в номере опечатки")
            .arg(wrong);
    return {};
}

QString kppFault(const QString &kpp, const QString &inn)
{
    // The КПП rule follows the ИНН length: 9 characters are required with 10 digits, and none are
    // allowed with 12. Only the КПП's length is tested, not its characters.
    if (inn.size() == 10) {
        if (kpp.isEmpty())
            return QStringLiteral("не заполнено — при ИНН из 10 цифр нужен КПП из 9 символов");
        if (kpp.size() != 9)
            return QStringLiteral("КПП должен содержать 9 символов при ИНН из 10 цифр (введено символов: %1)")
                .arg(kpp.size());
        return {};
    }
    if (inn.size() == 12)
        return kpp.isEmpty() ? QString()
                             : QStringLiteral("при ИНН из 12 цифр (индивидуальный предприниматель) КПП не "
                                              "указывается — оставьте поле пустым");
    // Any other ИНН length leaves nothing to judge the КПП by.
    return QStringLiteral("КПП проверяется по ИНН — сначала исправьте ИНН (10 или 12 цифр)");
}

bool isValidInn(const QString &inn) { return innFault(inn).isEmpty(); }

bool isValidKpp(const QString &kpp, const QString &inn) { return kppFault(kpp, inn).isEmpty(); }

QString emailFault(const QString &email)
{
    // The rules are tested in this order and the first broken one is reported: blanks, then
    // exactly one "@", then text on both sides, then the domain.
    for (QChar c : email)
        if (c.isSpace())
            return QStringLiteral("адрес не должен содержать пробелов");
    if (email.count(QLatin1Char('@')) != 1)
        return QStringLiteral("в адресе должен быть ровно один знак «@» (адрес вида имя@домен.ru)");
    const QString local = email.section(QLatin1Char('@'), 0, 0);
    const QString domain = email.section(QLatin1Char('@'), 1);
    if (local.isEmpty() || domain.isEmpty())
        return QStringLiteral("перед знаком «@» и после него должен быть текст (адрес вида имя@домен.ru)");
    // The domain needs a dot that is neither its first nor its last character: "mail.ru" passes,
    // while ".ru", "ru" and "mail." do not.
    if (domain.indexOf(QLatin1Char('.')) <= 0 || domain.endsWith(QLatin1Char('.')))
        return QStringLiteral("после знака «@» нужно имя домена с точкой, например mail.ru");
    return {};
}

bool looksLikeEmail(const QString &email) { return emailFault(email).isEmpty(); }

} // namespace kal
