/*
 * Holds the rules for section 1 cells: which columns the totals of rows 101 and 103 sum, which
 * cells are computed, and the text of a rule a figure breaks. section1RuleText picks the field's
 * value from Section1Figures, checks it is not negative, then checks three orderings between
 * related columns. breaksSection1Rule is true exactly when that text is non-empty.
 */
#include "section1rules.h"
#include "store/numericrule.h"

namespace kal {

QStringList section1TotalColumns()
{
    // The order matters: section1AfterWrite and section1AfterPost pair the total values with these
    // columns by position.
    return {QStringLiteral("OUT_NOT_CLEAN_ALL"), QStringLiteral("OUT_NOT_CLEAN_IZA"), QStringLiteral("IN_WASTE_ALL"),
            QStringLiteral("IN_TO_CLEAN_ALL"),   QStringLiteral("IN_TO_CLEAN_UTIL"),  QStringLiteral("OUT_TO_AIR_FOR_YEAR")};
}

bool isSection1ComputedCell(int row, const QString &field)
{
    // Column 7 is computed in every row, while the other total columns are computed only in rows
    // 101 and 103.
    if (field == QLatin1String("OUT_TO_AIR_FOR_YEAR"))
        return true;
    return (row == 101 || row == 103) && section1TotalColumns().contains(field);
}

QString section1RuleText(const QString &field, const Section1Figures &f)
{
    // A field not listed gets 0, which passes every check, so such a field never breaks a rule.
    const double v = field == QLatin1String("OUT_NOT_CLEAN_ALL")     ? f.notCleanAll
                     : field == QLatin1String("OUT_NOT_CLEAN_IZA")   ? f.notCleanIza
                     : field == QLatin1String("IN_WASTE_ALL")        ? f.inWaste
                     : field == QLatin1String("IN_TO_CLEAN_ALL")     ? f.inClean
                     : field == QLatin1String("IN_TO_CLEAN_UTIL")    ? f.inUtil
                     : field == QLatin1String("OUT_TO_AIR_FOR_YEAR") ? f.toAir
                     : field == QLatin1String("STANDART_PDV")        ? f.normPdv
                     : field == QLatin1String("STANDART_VSV")        ? f.normVsv
                                                                      : 0.0;
    // Figures are compared at the precision they are kept to: the noise of binary fractions
    // (1.5140000000000002 against 1.514) is no break.
    if (isNegativeFigure(v))
        return QStringLiteral("Значение меньше нуля");
    // Each ordering rule marks only the smaller-side cell. For example, column 3 at 5 against
    // column 2 at 4 flags the column 3 cell; the column 2 cell stays clear.
    if (field == QLatin1String("OUT_NOT_CLEAN_IZA") && figureGreater(f.notCleanIza, f.notCleanAll))
        return QStringLiteral("Выброс от организованных источников больше всего выброшенного без очистки");
    if (field == QLatin1String("IN_TO_CLEAN_ALL") && figureGreater(f.inClean, f.inWaste))
        return QStringLiteral("Уловлено больше, чем поступило на очистку");
    if (field == QLatin1String("IN_TO_CLEAN_UTIL") && figureGreater(f.inUtil, f.inClean))
        return QStringLiteral("Утилизировано больше, чем уловлено");
    return {};
}

// The rule text is built in full just to test it for emptiness.
bool breaksSection1Rule(const QString &field, const Section1Figures &f) { return !section1RuleText(field, f).isEmpty(); }

} // namespace kal
