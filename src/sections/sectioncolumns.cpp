#include "sectioncolumns.h"
#include "core/section1rules.h"
#include "core/sectiontables.h"

namespace kal {

static ColumnDef col(const char *field, const char *title, const char *format = "", bool readOnly = false)
{
    return makeColumn(field, title, format, readOnly);
}

QList<ColumnDef> section1Columns(WorkingCopy *t)
{
    QList<ColumnDef> c = {
        col("ROW", "№ строки|А", "", true),
        col("M_CODE", "Код загрязняющего вещества|1", "", true),
        col("M_NAME", "Загрязняющие вещества|Б", "", true),
        col("OUT_NOT_CLEAN_ALL", "Выбрасывается без очистки|всего|2", "0.000"),
        col("OUT_NOT_CLEAN_IZA", "Выбрасывается без очистки|в том числе от организованных источников загрязнения|3", "0.000"),
        col("IN_WASTE_ALL", "Поступило на очистные сооружения загрязняющих веществ - Всего|4", "0.000"),
        col("IN_TO_CLEAN_ALL", "Из поступивших на очистку - уловлено и обезврежено|всего|5", "0.000"),
        col("IN_TO_CLEAN_UTIL", "Из поступивших на очистку - уловлено и обезврежено|из них утилизировано|6", "0.000"),
        col("OUT_TO_AIR_FOR_YEAR", "Всего выброшено в атмосферу загрязняющих вешеств за отчетный год|7", "0.000", true),
        col("STANDART_PDV", "Установленные нормативы на выбросы загрязняющих веществ на отчетный год, тонн/год|"
                            "предельно допустимый выброс (ПДВ)|8", "0.000"),
        col("STANDART_VSV", "Установленные нормативы на выбросы загрязняющих веществ на отчетный год, тонн/год|"
                            "временно согласованный выброс (ВСВ)|9", "0.000"),
    };
    // Between the name and the figures, a narrow button that lists the records behind the row.
    ColumnDef detail = col("DETAIL", " ", "", true);
    detail.width = 30;
    c.insert(3, detail);
    c[10].visible = c[11].visible = false;
    c[9].readOnly = false; // protected cell by cell below
    static const QColor Computed(224, 243, 254), Warning(255, 186, 186);
    auto figures = [t](int row) {
        auto d = [t, row](const char *f) { return t->doubleAt(row, t->fieldIndex(QString::fromLatin1(f))); };
        return Section1Figures{d("OUT_NOT_CLEAN_ALL"), d("OUT_NOT_CLEAN_IZA"), d("IN_WASTE_ALL"),
                               d("IN_TO_CLEAN_ALL"),   d("IN_TO_CLEAN_UTIL"),  d("OUT_TO_AIR_FOR_YEAR"),
                               d("STANDART_PDV"),      d("STANDART_VSV")};
    };
    auto rowNumber = [t](int row) { return int(t->intAt(row, t->fieldIndex(QStringLiteral("ROW")))); };
    for (int i = 4; i <= 11; ++i) {
        const QString f = c[i].field;
        const bool norm = i >= 10;
        c[i].cellReadOnly = [rowNumber, f](int row) { return isSection1ComputedCell(rowNumber(row), f); };
        c[i].background = [t, f, norm, figures, rowNumber](int row) {
            if (norm && isNotApplicable(t->doubleAt(row, t->fieldIndex(f))))
                return QVariant(MarkGrey); // the mark wins
            if (breaksSection1Rule(f, figures(row)))
                return QVariant(Warning);
            return isSection1ComputedCell(rowNumber(row), f) ? QVariant(Computed) : QVariant();
        };
        c[i].tooltip = [f, figures](int row) { return section1RuleText(f, figures(row)); };
        if (norm)
            c[i].blank = [t, f](int row) { return isNotApplicable(t->doubleAt(row, t->fieldIndex(f))); };
    }
    return c;
}

QList<ColumnDef> section2Columns()
{
    QList<ColumnDef> c = {
        col("ROW_NUMBER", "№ строки|А", "", true),
        col("M_CODE", "Код загрязняющего вещества|1", "", true),
        col("M_NAME", "Загрязняющее вещество|Б", "", true),
        col("OUT_TO_AIR_SPEC_FOR_YEAR", "Выброс в атмосферу специфических загрязняющих веществ за отчетный год|2", "0.000"),
        col("STANDART_PDV", "Установленные нормативы на отчетный год, тонн/год|предельно допустимый|3", "0.000"),
        col("STANDART_VSV", "Установленные нормативы на отчетный год, тонн/год|временно согласованный|4", "0.000"),
    };
    c[4].visible = c[5].visible = false;
    return c;
}

QList<ColumnDef> section3Columns()
{
    return {
        col("ROW", "№ строки|А", "", true),
        col("M_NAME", "Загрязняющее вещество|Б", "", true),
        col("NUMBER_SOURCE_AIR_FOR_END_ALL", "Количество источников загрязнения атмосферы на конец года, единиц|всего|1"),
        col("NUMBER_SOURCE_AIR_FOR_END_ORG",
            "Количество источников загрязнения атмосферы на конец года, единиц|из них организованных|2"),
        col("ACCEPT_OUT", "Разрешенный выброс в атмосферу загрязняющих веществ, тонн|3", "0.000"),
        col("FACT_OUT", "Фактически выброшено в атмосферу загрязняющих веществ, тонн|4", "0.000"),
    };
}

QList<QPair<QVariant, QString>> actionGroups()
{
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
    const char *means = "Использовано (освоено) средств на проведение мероприятий (за счет всех источников "
                        "финансирования) — тыс. руб. с одним десятичным знаком в фактических ценах соответствующих лет";
    QList<ColumnDef> c = {
        col("ROW_NUMBER", "№ строки|А", "", true),
        col("PROM_NAME", "Наименование промышленного производства и технологического оборудования|Б"),
        col("ACTION_NAME", "Мероприятия, выполнение которых предусмотрено в отчетном году|наименование мероприятия|В"),
        col("ACTION_GROUP", "Мероприятия, выполнение которых предусмотрено в отчетном году|группа мероприятий|1"),
        col("ACTION_BALL", "Мероприятия, выполнение которых предусмотрено в отчетном году|оценка выполнения мероприятий, "
                           "осуществление которых начато в отчетном году и выполненных ставится «1», по остальным "
                           "мероприятиям ставится «0» |2"),
        col("MEANS_TO_ACTION_FOR_YEAR", "", "0.0"),
        col("MEANS_TO_ACTION_FOR_PREV_YEAR", "", "0.0"),
        col("DEC_OUT_TO_AIR_PLAN", "Уменьшение выбросов в атмосферу загрязняющих веществ после проведения мероприятий, "
                                   "тонн|ожидаемое (расчетное)|5", "0.000"),
        col("DEC_OUT_TO_AIR_FACT", "Уменьшение выбросов в атмосферу загрязняющих веществ после проведения мероприятий, "
                                   "тонн|фактически|6", "0.000"),
    };
    c[5].title = QString::fromUtf8(means) + QStringLiteral("|за отчетный год|3");
    c[6].title = QString::fromUtf8(means) + QStringLiteral("|за прошлый год|4");
    c[1].maxLength = c[2].maxLength = 255;
    c[3].pickList = actionGroups();
    c[4].pickList = actionBalls();
    return c;
}

QList<ColumnDef> section5Columns()
{
    return {
        col("ROW", "№ строки|А", "", true),
        col("M_CODE", "Код загрязняющего вещества|1", "", true),
        col("M_NAME", "Загрязняющие вещества|2", "", true),
        col("OUT_AIR_FROM_FUEL", "Выброс в атмосферу загрязняющих веществ|от сжигания топлива для выработки "
                                 "электро-и теплоэнергии)|3", "0.000"),
        col("OUT_AIR_FROM_OTHER", "Выброс в атмосферу загрязняющих веществ|от технологических и других процессов|4", "0.000"),
    };
}

QList<ColumnDef> expressColumns()
{
    QList<ColumnDef> c = {
        col("ROW_NAME", "Наименование|А", "", true),
        col("ROW", "№ строки|Б", "", true),
        col("EMISSIONS", "Выбросы загрязняющих веществ в атмосферный воздух за отчетный период, тонн|1", "0.000"),
    };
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
    default:
        return {};
    }
}

} // namespace kal
