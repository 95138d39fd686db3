#include "reportdata.h"
#include "organisations/core/requisites.h"
#include "store/dberror.h"
#include "store/sql.h"

namespace kal {

namespace {

QList<ReportLine> readLines(const QSqlDatabase &data, qint64 idYear, const QString &table, const QString &row,
                            const QString &code, const QStringList &texts, const QStringList &figures,
                            const QString &order, int firstRow)
{
    QStringList columns{row.isEmpty() ? QStringLiteral("0") : quoteId(row),
                        code.isEmpty() ? QStringLiteral("''") : code};
    columns << texts << figures;
    QSqlQuery q = execSql(data, QStringLiteral("select %1 from %2 where ID_YEAR = ? order by %3")
                                    .arg(columns.join(QStringLiteral(", ")), quoteId(table), order),
                          {idYear});
    QList<ReportLine> lines;
    while (nextRow(q)) {
        ReportLine l;
        l.row = row.isEmpty() ? firstRow + int(lines.size()) : q.value(0).toInt();
        l.code = q.value(1).toString().trimmed();
        int i = 2;
        for (qsizetype k = 0; k < texts.size(); ++k)
            l.texts << q.value(i++).toString();
        for (qsizetype k = 0; k < figures.size(); ++k, ++i)
            l.figures << (q.value(i).isNull() ? QVariant() : QVariant(q.value(i).toDouble()));
        lines << l;
    }
    return lines;
}

} // namespace

ReportData readReportData(const QSqlDatabase &data, qint64 idOrg, qint64 idYear)
{
    ReportData r;
    const QVariant year = scalar(data, QStringLiteral("select \"YEAR\" from YEARS where \"_ID_YEAR\" = ? and ID_ORG = ?"),
                                 {idYear, idOrg});
    if (year.isNull())
        throw DbError(QStringLiteral("Отчетный год не найден в базе данных."));
    r.year = year.toInt();
    const OrgRequisites org = loadOrganisation(data, idOrg);
    const YearRequisites y = loadYear(data, idYear);
    auto either = [](const QString &a, const QString &b) { return a.trimmed().isEmpty() ? b : a; };
    r.orgName = org.name;
    r.inn = org.inn;
    r.kpp = org.kpp;
    r.address = either(y.address, org.address);
    r.okpo = either(y.okpo, org.okpo);
    r.post = either(y.post, org.post);
    r.compiler = either(y.compiler, org.compiler);
    r.phone = either(y.phone, org.phone);
    r.documentDate = y.date;

    const QString byRow = QStringLiteral("\"ROW\"");
    const QStringList names{QStringLiteral("M_NAME")};
    r.section1 = readLines(data, idYear, QStringLiteral("2TP_S1"), QStringLiteral("ROW"), QStringLiteral("M_CODE"), names,
                           {QStringLiteral("OUT_NOT_CLEAN_ALL"), QStringLiteral("OUT_NOT_CLEAN_IZA"),
                            QStringLiteral("IN_WASTE_ALL"), QStringLiteral("IN_TO_CLEAN_ALL"),
                            QStringLiteral("IN_TO_CLEAN_UTIL"), QStringLiteral("OUT_TO_AIR_FOR_YEAR"),
                            QStringLiteral("STANDART_PDV"), QStringLiteral("STANDART_VSV")},
                           byRow, 0);
    r.section2 = readLines(data, idYear, QStringLiteral("2TP_S2"), QString(), QStringLiteral("M_CODE"), names,
                           {QStringLiteral("OUT_TO_AIR_SPEC_FOR_YEAR"), QStringLiteral("STANDART_PDV"),
                            QStringLiteral("STANDART_VSV")},
                           QStringLiteral("\"_ID_2TP_S2\""), 201);
    r.section3 = readLines(data, idYear, QStringLiteral("2TP_S3"), QStringLiteral("ROW"), QString(), names,
                           {QStringLiteral("NUMBER_SOURCE_AIR_FOR_END_ALL"), QStringLiteral("NUMBER_SOURCE_AIR_FOR_END_ORG"),
                            QStringLiteral("ACCEPT_OUT"), QStringLiteral("FACT_OUT")},
                           byRow, 0);
    r.section4 = readLines(data, idYear, QStringLiteral("2TP_S4"), QString(), QString(),
                           {QStringLiteral("PROM_NAME"), QStringLiteral("ACTION_NAME")},
                           {QStringLiteral("ACTION_GROUP"), QStringLiteral("ACTION_BALL"),
                            QStringLiteral("MEANS_TO_ACTION_FOR_YEAR"), QStringLiteral("MEANS_TO_ACTION_FOR_PREV_YEAR"),
                            QStringLiteral("DEC_OUT_TO_AIR_PLAN"), QStringLiteral("DEC_OUT_TO_AIR_FACT")},
                           QStringLiteral("\"_ID_2TP_S4\""), 401);
    r.section5 = readLines(data, idYear, QStringLiteral("2TP_S5"), QStringLiteral("ROW"), QStringLiteral("M_CODE"), names,
                           {QStringLiteral("OUT_AIR_FROM_FUEL"), QStringLiteral("OUT_AIR_FROM_OTHER")}, byRow, 0);
    r.express = readLines(data, idYear, QStringLiteral("2TP_EXPRESS"), QStringLiteral("ROW"), QString(),
                          {QStringLiteral("ROW_NAME")}, {QStringLiteral("EMISSIONS")}, byRow, 0);
    return r;
}

} // namespace kal
