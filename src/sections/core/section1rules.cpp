#include "section1rules.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <QLocale>
#include <cmath>

namespace kal {

QStringList section1TotalColumns()
{
    return {QStringLiteral("OUT_NOT_CLEAN_ALL"), QStringLiteral("OUT_NOT_CLEAN_IZA"), QStringLiteral("IN_WASTE_ALL"),
            QStringLiteral("IN_TO_CLEAN_ALL"),   QStringLiteral("IN_TO_CLEAN_UTIL"),  QStringLiteral("OUT_TO_AIR_FOR_YEAR")};
}

bool isSection1ComputedCell(int row, const QString &field)
{
    if (field == QLatin1String("OUT_TO_AIR_FOR_YEAR"))
        return true;
    return (row == 101 || row == 103) && section1TotalColumns().contains(field);
}

QString section1RuleText(const QString &field, const Section1Figures &f)
{
    const double v = field == QLatin1String("OUT_NOT_CLEAN_ALL")     ? f.notCleanAll
                     : field == QLatin1String("OUT_NOT_CLEAN_IZA")   ? f.notCleanIza
                     : field == QLatin1String("IN_WASTE_ALL")        ? f.inWaste
                     : field == QLatin1String("IN_TO_CLEAN_ALL")     ? f.inClean
                     : field == QLatin1String("IN_TO_CLEAN_UTIL")    ? f.inUtil
                     : field == QLatin1String("OUT_TO_AIR_FOR_YEAR") ? f.toAir
                     : field == QLatin1String("STANDART_PDV")        ? f.normPdv
                     : field == QLatin1String("STANDART_VSV")        ? f.normVsv
                                                                      : 0.0;
    // Figures are compared as they are shown, to the thousandth: sums of records carry the
    // noise of binary fractions (1.5140000000000002 against 1.514), which is no break.
    constexpr double Half = 0.0005;
    if (v < -Half)
        return QStringLiteral("Значение меньше нуля");
    if (field == QLatin1String("OUT_NOT_CLEAN_IZA") && f.notCleanIza - f.notCleanAll > Half)
        return QStringLiteral("Выброс от организованных источников больше всего выброшенного без очистки");
    if (field == QLatin1String("IN_TO_CLEAN_ALL") && f.inClean - f.inWaste > Half)
        return QStringLiteral("Уловлено больше, чем поступило на очистку");
    if (field == QLatin1String("IN_TO_CLEAN_UTIL") && f.inUtil - f.inClean > Half)
        return QStringLiteral("Утилизировано больше, чем уловлено");
    return {};
}

bool breaksSection1Rule(const QString &field, const Section1Figures &f) { return !section1RuleText(field, f).isEmpty(); }

static double roundedToThousandths(double v)
{
    // Fixed notation with three decimals, at most 14 significant digits.
    if (std::fabs(v) >= 1e11)
        return QString::number(v, 'g', 14).toDouble();
    return QString::number(v, 'f', 3).toDouble();
}

void section1BeforePost(WorkingCopy &copy, const QString &focusedColumn)
{
    static const QStringList recomputing = {QStringLiteral("OUT_NOT_CLEAN_ALL"), QStringLiteral("IN_WASTE_ALL"),
                                            QStringLiteral("IN_TO_CLEAN_ALL")};
    if (!recomputing.contains(focusedColumn))
        return;
    copy.setFieldValue(focusedColumn, roundedToThousandths(copy.fieldValue(focusedColumn).toDouble()));
    const double toAir = copy.fieldValue("OUT_NOT_CLEAN_ALL").toDouble() - copy.fieldValue("IN_TO_CLEAN_ALL").toDouble()
                         + copy.fieldValue("IN_WASTE_ALL").toDouble();
    copy.setFieldValue(QStringLiteral("OUT_TO_AIR_FOR_YEAR"), toAir);
}

void section1AfterPost(TDM &dm, WorkingCopy &copy, qint64 idYear)
{
    const QStringList columns = section1TotalColumns();
    auto rowOf = [&copy](int number) {
        for (int r = 0; r < copy.rowCount(); ++r)
            if (copy.value(r, "ROW").toInt() == number)
                return r;
        return -1;
    };
    auto total = [&](std::initializer_list<int> rows, const QString &column) {
        double sum = 0;
        for (int n : rows) {
            const int r = rowOf(n);
            if (r >= 0)
                sum += copy.value(r, column).toDouble(); // a cell without value counts as 0
        }
        return sum;
    };
    QVariantList totals103, totals101;
    for (const QString &c : columns)
        totals103 << total({104, 105, 106, 107, 108, 109}, c);
    for (int i = 0; i < columns.size(); ++i) {
        const int r102 = rowOf(102);
        totals101 << (r102 >= 0 ? copy.value(r102, columns[i]).toDouble() : 0.0) + totals103[i].toDouble();
    }
    const QSqlDatabase db = dm.ConnectionData();
    QStringList sets;
    for (const QString &c : columns)
        sets << quoteId(c) + QStringLiteral(" = ?");
    const QString update =
        QStringLiteral("update \"2TP_S1\" set %1 where ID_YEAR = ? and \"ROW\" = ?").arg(sets.join(QStringLiteral(", ")));
    runInTransaction(db, [&] {
        execSql(db, QStringLiteral("update YEARS set \"2TP_S1_CHANGED\" = 'T' where \"_ID_YEAR\" = ?"), {idYear});
        execSql(db, update, totals103 + QVariantList{idYear, 103});
        execSql(db, update, totals101 + QVariantList{idYear, 101});
    });
    for (auto [number, values] : {std::pair{103, totals103}, std::pair{101, totals101}}) {
        const int r = rowOf(number);
        if (r >= 0)
            for (int i = 0; i < columns.size(); ++i)
                copy.refreshValue(r, columns[i], values[i]);
    }
}

} // namespace kal
