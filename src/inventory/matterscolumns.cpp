/*
 * Builds the column definitions of the substance grids. substanceColumns gives the shared list of
 * code, name, norms, actual emissions and cleaning figures, and mattersColumns adds the transfer
 * column and the per-row colours and tooltips of the annual grid. The colour and tooltip callbacks
 * read a row's nine figures from the working copy by field name each time they are asked, and
 * leave the judgement to isContradictory and contradiction.
 */
#include "matterscolumns.h"
#include "core/inventory.h"

namespace kal {

QList<ColumnDef> substanceColumns()
{
    // Figure columns default to the format 0.000, while the code and name pass an empty format.
    auto col = [](const char *field, const char *title, const char *format = "0.000") {
        return makeColumn(field, title, format);
    };
    // A '|' in a title separates header levels, so three columns share the heading
    // Газопылеочистка.
    return {
        col("CODE", "Код ЗВ", ""),
        col("NAME", "Наименование ЗВ", ""),
        col("SET_NORM_PDV", "Установленные нормативы|ПДВ"),
        col("SET_NORM_VSV", "Установленные нормативы|ВСВ"),
        col("OUT_FACT_ALL", "Выброс(факт)|Всего"),
        col("OUT_FACT_PDV", "Выброс(факт)|в том числе|ПДВ"),
        col("OUT_FACT_VSV", "Выброс(факт)|в том числе|ВСВ"),
        col("OUT_FACT_SLV", "Выброс(факт)|в том числе|СЛВ"),
        col("GAS_ALL", "Газопылеочистка|Поступает всего"),
        col("GAS_TO_CLEAN_CATCH", "Газопылеочистка|из поступивших на очистку|уловлено"),
        col("GAS_TO_CLEAN_UTIL", "Газопылеочистка|из поступивших на очистку|утилизировано"),
    };
}

QList<ColumnDef> mattersColumns(WorkingCopy *m)
{
    static const QColor Reference(253, 254, 168), Computed(224, 243, 254), Warning(255, 186, 186);
    auto figures = [m](int row) {
        auto d = [m, row](const char *f) { return m->doubleAt(row, m->fieldIndex(QString::fromLatin1(f))); };
        return MatterFigures{d("SET_NORM_PDV"), d("SET_NORM_VSV"), d("OUT_FACT_ALL"), d("OUT_FACT_PDV"), d("OUT_FACT_VSV"),
                             d("OUT_FACT_SLV"), d("GAS_ALL"), d("GAS_TO_CLEAN_CATCH"), d("GAS_TO_CLEAN_UTIL")};
    };
    QList<ColumnDef> c = substanceColumns();
    c.insert(2, makeColumn("TRANSFER", "Перенос вещества", ""));
    // After the insert the indices are CODE 0, NAME 1, TRANSFER 2 and OUT_FACT_ALL 5, and these
    // four cannot be typed into.
    c[0].readOnly = c[1].readOnly = c[2].readOnly = c[5].readOnly = true;
    c[0].width = 70;
    c[1].width = 300;
    c[2].width = 74;
    c[0].background = c[1].background = [](int) { return QVariant(Reference); };
    for (int i = 3; i < c.size(); ++i) {
        const QString field = c[i].field;
        const bool computed = field == QLatin1String("OUT_FACT_ALL");
        // A contradictory figure takes the Warning tint over anything else; otherwise only
        // OUT_FACT_ALL gets the Computed tint and the rest keep the default background.
        c[i].background = [figures, field, computed](int row) {
            if (isContradictory(field, figures(row)))
                return QVariant(Warning);
            return computed ? QVariant(Computed) : QVariant();
        };
        c[i].tooltip = [figures, field](int row) { return contradiction(field, figures(row)); };
    }
    return c;
}

} // namespace kal
