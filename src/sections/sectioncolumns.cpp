/*
 * Builds the grid column lists of the five section tables and of the urgent form from
 * sectionFields, marking named fields read-only. Section 1 also gets per-cell callbacks, section 4
 * pick lists and length limits, and the urgent form widths. Later steps address columns by
 * position in the list formColumns returns, so a change in the order of sectionFields shifts which
 * columns they touch. lockProtectedColumns names the fields the page's lock makes read-only.
 */
#include "sectioncolumns.h"
#include "core/section1rules.h"
#include "core/formmodel.h"
#include "core/sectionforms.h"
#include "core/sectiontables.h"

namespace kal {

static ColumnDef col(const char *field, const char *title, const char *format = "", bool readOnly = false)
{
    return makeColumn(field, title, format, readOnly);
}

// The grid columns of a table as the form has them; the named fields read-only.
static QList<ColumnDef> formColumns(int section, const QStringList &readOnly = {})
{
    // Read-only names are matched exactly against each field, in the order sectionFields gives.
    QList<ColumnDef> c;
    for (const FormField &f : sectionFields(section)) {
        ColumnDef d;
        d.field = f.field;
        d.title = f.title;
        d.format = f.format();
        d.readOnly = readOnly.contains(f.field);
        c << d;
    }
    return c;
}

QList<ColumnDef> section1Columns(WorkingCopy *t)
{
    QList<ColumnDef> c = formColumns(1, {"ROW", "M_CODE", "M_NAME", "OUT_TO_AIR_FOR_YEAR"});
    // Between the name and the figures, a narrow button that lists the records behind the row.
    ColumnDef detail = col("DETAIL", " ", "", true);
    detail.width = 30;
    c.insert(3, detail);
    c[2].shown = [](const QString &stored) { return shownRowName(stored); };
    c[10].visible = c[11].visible = false;
    c[9].readOnly = false; // protected cell by cell below
    static const QColor Computed(224, 243, 254), Warning(255, 186, 186);
    // Each call reads the row's eight figures afresh from the table, so the rule checks see the
    // current values.
    auto figures = [t](int row) {
        auto d = [t, row](const char *f) { return t->doubleAt(row, t->fieldIndex(QString::fromLatin1(f))); };
        return Section1Figures{d("OUT_NOT_CLEAN_ALL"), d("OUT_NOT_CLEAN_IZA"), d("IN_WASTE_ALL"),
                               d("IN_TO_CLEAN_ALL"),   d("IN_TO_CLEAN_UTIL"),  d("OUT_TO_AIR_FOR_YEAR"),
                               d("STANDART_PDV"),      d("STANDART_VSV")};
    };
    auto rowNumber = [t](int row) { return int(t->intAt(row, t->fieldIndex(QStringLiteral("ROW")))); };
    // Positions 4 to 11 are the eight figure columns after DETAIL. Positions 10 and 11, the ones
    // hidden above, are treated as norms.
    for (int i = 4; i <= 11; ++i) {
        const QString f = c[i].field;
        const bool norm = i >= 10;
        c[i].cellReadOnly = [rowNumber, f](int row) { return isSection1ComputedCell(rowNumber(row), f); };
        // The order sets priority: the not-applicable grey first, then the rule warning, then the
        // computed colour, else no colour.
        c[i].background = [t, f, norm, figures, rowNumber](int row) {
            if (norm && isNotApplicable(t->doubleAt(row, t->fieldIndex(f))))
                return QVariant(MarkGrey); // the mark wins
            if (breaksSection1Rule(f, figures(row)))
                return QVariant(Warning);
            return isSection1ComputedCell(rowNumber(row), f) ? QVariant(Computed) : QVariant();
        };
        c[i].tooltip = [f, figures](int row) { return section1RuleText(f, figures(row)); };
        // Norm cells holding the not-applicable mark are drawn blank.
        if (norm)
            c[i].blank = [t, f](int row) { return isNotApplicable(t->doubleAt(row, t->fieldIndex(f))); };
    }
    return c;
}

QList<ColumnDef> section2Columns()
{
    QList<ColumnDef> c = formColumns(2, {"ROW_NUMBER", "M_CODE", "M_NAME"});
    c[4].visible = c[5].visible = false;
    return c;
}

QList<ColumnDef> section3Columns()
{
    return formColumns(3, {"ROW", "M_NAME"});
}

QList<QPair<QVariant, QString>> actionGroups()
{
    // The group codes are the odd numbers 3 to 13, each text beginning with its own code.
    return {{3, "3 - совершенствование технологических процессов (включая переход на другие виды топлива, сырья и др.)"},
            {5, "5 - строительство и ввод в действие новых пылегазоочистных установок и сооружений"},
            {7, "7 - повышение эффективности существующих очистных установок (включая их модернизацию, реконструкцию и ремонт)"},
            {9, "9 - ликвидация источников загрязнения"},
            {11, "11 - перепрофилирование предприятия (цеха, участка) на выпуск другой продукции"},
            {13, "13 - прочие мероприятия"}};
}

QList<QPair<QVariant, QString>> actionBalls()
{
    return {{0, "0 - прочее"}, {1, "1 - начато и выполнено за отчетный период"}};
}

QList<ColumnDef> section4Columns()
{
    QList<ColumnDef> c = formColumns(4, {"ROW_NUMBER"});
    // The two text columns after the row number are limited to 255 characters.
    c[1].maxLength = c[2].maxLength = 255;
    c[3].pickList = actionGroups();
    c[4].pickList = actionBalls();
    return c;
}

QList<ColumnDef> section5Columns()
{
    return formColumns(5, {"ROW", "M_CODE", "M_NAME"});
}

QList<ColumnDef> expressColumns()
{
    QList<ColumnDef> c = formColumns(0, {"ROW_NAME", "ROW"});
    c[0].width = 360;
    c[2].width = 300;
    return c;
}

QStringList lockProtectedColumns(int section)
{
    switch (section) {
    case 1:
        return {"OUT_NOT_CLEAN_ALL", "OUT_NOT_CLEAN_IZA", "IN_WASTE_ALL", "IN_TO_CLEAN_ALL", "IN_TO_CLEAN_UTIL"};
    case 2:
        return {"OUT_TO_AIR_SPEC_FOR_YEAR"};
    case 3:
        return {"NUMBER_SOURCE_AIR_FOR_END_ALL", "NUMBER_SOURCE_AIR_FOR_END_ORG", "ACCEPT_OUT", "FACT_OUT"};
    case 5:
        return {"OUT_AIR_FROM_FUEL", "OUT_AIR_FROM_OTHER"};
    // Sections 4 and 0 and any other number get no protected columns.
    default:
        return {};
    }
}

} // namespace kal
