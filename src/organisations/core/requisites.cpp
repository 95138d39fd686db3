#include "requisites.h"
#include "organisations.h"
#include "store/sql.h"

namespace kal {

QStringList organisationProblems(const OrgRequisites &r)
{
    QStringList p;
    if (r.name.isEmpty())
        p << QStringLiteral("Поле {Наименование организации}: не заполнено");
    if (!isValidInn(r.inn))
        p << QStringLiteral("Поле {ИНН организации}: некорректное значение");
    if (!isValidKpp(r.kpp, r.inn))
        p << QStringLiteral("Поле {КПП организации}: некорректное значение");
    return p;
}

QStringList yearProblems(const YearRequisites &r)
{
    QStringList p;
    const std::pair<const QString *, const char *> fields[] = {{&r.address, "Адрес"},
                                                               {&r.okpo, "Код организации по ОКПО"},
                                                               {&r.post, "Должность"},
                                                               {&r.compiler, "ФИО"},
                                                               {&r.phone, "Номер телефона"}};
    for (const auto &[value, label] : fields)
        if (value->isEmpty())
            p << QStringLiteral("Поле {%1}: не заполнено").arg(QString::fromUtf8(label));
    return p;
}

QString problemsQuestion(const QStringList &problems)
{
    QString text = QStringLiteral("Обнаружены следующие ошибки:\n");
    for (const QString &p : problems)
        text += p + QLatin1Char('\n');
    return text + QStringLiteral("\nСохранить изменения?");
}

OrgRequisites loadOrganisation(const QSqlDatabase &db, qint64 idOrg)
{
    QSqlQuery q = execSql(db,
                          QStringLiteral("select NAME, INN, KPP, ADDRESS, OKPO, COMPILEDFORMPOST, COMPILEDFORMNAME, "
                                         "COMPILERPHONE from ORGANIZATIONS where \"_ID_ORG\" = ?"),
                          {idOrg});
    OrgRequisites r;
    if (nextRow(q)) {
        QString *f[] = {&r.name, &r.inn, &r.kpp, &r.address, &r.okpo, &r.post, &r.compiler, &r.phone};
        for (int i = 0; i < 8; ++i)
            *f[i] = q.value(i).toString();
    }
    return r;
}

void saveOrganisation(const QSqlDatabase &db, qint64 idOrg, const OrgRequisites &r)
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
    execSql(db,
            QStringLiteral("update ORGANIZATIONS set NAME = ?, INN = ?, KPP = ?, ADDRESS = ?, OKPO = ?, "
                           "COMPILEDFORMPOST = ?, COMPILEDFORMNAME = ?, COMPILERPHONE = ? where \"_ID_ORG\" = ?"),
            {r.name, r.inn, r.kpp, r.address, r.okpo, r.post, r.compiler, r.phone, idOrg});
}

YearRequisites loadYear(const QSqlDatabase &db, qint64 idYear)
{
    QSqlQuery q = execSql(db,
                          QStringLiteral("select ADDRESS, OKPO, COMPILEDFORMPOST, COMPILEDFORMNAME, COMPILERPHONE, "
                                         "DOCUMENTDATE from YEARS where \"_ID_YEAR\" = ?"),
                          {idYear});
    YearRequisites r;
    if (nextRow(q)) {
        r.address = q.value(0).toString();
        r.okpo = q.value(1).toString();
        r.post = q.value(2).toString();
        r.compiler = q.value(3).toString();
        r.phone = q.value(4).toString();
        r.date = q.value(5).toDate();
    }
    return r;
}

void saveYear(const QSqlDatabase &db, qint64 idYear, const YearRequisites &r)
{
    const QString t = QStringLiteral("YEARS");
    requireFits(db, t, QStringLiteral("ADDRESS"), r.address);
    requireFits(db, t, QStringLiteral("OKPO"), r.okpo);
    requireFits(db, t, QStringLiteral("COMPILEDFORMPOST"), r.post);
    requireFits(db, t, QStringLiteral("COMPILEDFORMNAME"), r.compiler);
    requireFits(db, t, QStringLiteral("COMPILERPHONE"), r.phone);
    if (r.date.isValid())
        execSql(db,
                QStringLiteral("update YEARS set ADDRESS = ?, OKPO = ?, COMPILEDFORMPOST = ?, COMPILEDFORMNAME = ?, "
                               "COMPILERPHONE = ?, DOCUMENTDATE = ? where \"_ID_YEAR\" = ?"),
                {r.address, r.okpo, r.post, r.compiler, r.phone, r.date, idYear});
    else
        execSql(db,
                QStringLiteral("update YEARS set ADDRESS = ?, OKPO = ?, COMPILEDFORMPOST = ?, COMPILEDFORMNAME = ?, "
                               "COMPILERPHONE = ? where \"_ID_YEAR\" = ?"),
                {r.address, r.okpo, r.post, r.compiler, r.phone, idYear});
}

AddYearResult addYear(const QSqlDatabase &db, qint64 idOrg, const QString &yearText, bool copyFromOrganisation,
                      qint64 *idYear)
{
    bool ok = false;
    int year = yearText.trimmed().toInt(&ok);
    if (!ok)
        year = -1;
    if (year < FirstYear || year > LastYear)
        return AddYearResult::OutOfRange;
    TxGuard tx(db);
    if (scalar(db, QStringLiteral("select count(*) from YEARS where ID_ORG = ? and \"YEAR\" = ?"), {idOrg, year}).toInt() > 0)
        return AddYearResult::Duplicate;
    QSqlQuery q = execSql(db, QStringLiteral("insert into YEARS (ID_ORG, \"YEAR\") values (?, ?) returning \"_ID_YEAR\""),
                          {idOrg, year});
    q.next();
    *idYear = q.value(0).toLongLong();
    if (copyFromOrganisation)
        execSql(db,
                QStringLiteral("update YEARS y set ADDRESS = (select o.ADDRESS from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG), "
                               "OKPO = (select o.OKPO from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG), "
                               "COMPILEDFORMNAME = (select o.COMPILEDFORMNAME from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG), "
                               "COMPILEDFORMPOST = (select cast(substring(o.COMPILEDFORMPOST from 1 for 150) as varchar(150)) "
                               "from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG), "
                               "COMPILERPHONE = (select o.COMPILERPHONE from ORGANIZATIONS o where o.\"_ID_ORG\" = y.ID_ORG) "
                               "where y.\"_ID_YEAR\" = ?"),
                {*idYear});
    tx.commit();
    return AddYearResult::Added;
}

} // namespace kal
