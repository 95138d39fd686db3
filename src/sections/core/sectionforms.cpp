/*
 * Defines the column lists of the five sections and of the urgent table, built once and shared by
 * reference. A field's title holds levels split by '|', the last being the form's column label.
 * label(), number() and the lookup of figure columns by number all derive from that label. Any
 * section outside 1 to 5 gets the urgent table's list from sectionFields and an empty caption from
 * sectionTitle.
 */
#include "sectionforms.h"
#include <array>

namespace kal {

// section(-1) takes the last level, and a title without '|' is returned whole, trimmed; "Код
// загрязняющего вещества|1" gives "1".
QString FormField::label() const { return title.section(QLatin1Char('|'), -1).trimmed(); }

int FormField::number() const
{
    // Lettered labels such as "А" fail toInt and give 0, so 0 marks a lettered column.
    bool ok = false;
    const int n = label().toInt(&ok);
    return ok ? n : 0;
}

QString FormField::format() const
{
    // Count and the non-figure kinds return an empty string, which leaves the grid's general
    // format.
    switch (kind) {
    case FormKind::Amount: return QStringLiteral("0.000");
    case FormKind::Money: return QStringLiteral("0.0");
    default: return {};
    }
}

// The shared top title of form columns 3 and 4 of section 4; it is converted with fromUtf8 where
// those fields are built.
static const char *const Means = "Использовано (освоено) средств на проведение мероприятий (за счет всех источников "
                                 "финансирования) — тыс. руб. с одним десятичным знаком в фактических ценах "
                                 "соответствующих лет";

// Any section other than 1 to 5 falls to the default case, the urgent table.
static QList<FormField> makeFields(int section)
{
    using K = FormKind;
    switch (section) {
    case 1:
        // Section 1 has a row, a code and a name, then eight amounts labelled 2 to 9; the norms
        // are last.
        return {
            {"ROW", "№ строки|А", K::Row},
            {"M_CODE", "Код загрязняющего вещества|1", K::Code},
            {"M_NAME", "Загрязняющие вещества|Б", K::Text},
            {"OUT_NOT_CLEAN_ALL", "Выбрасывается без очистки|всего|2", K::Amount},
            {"OUT_NOT_CLEAN_IZA", "Выбрасывается без очистки|в том числе от организованных источников загрязнения|3", K::Amount},
            {"IN_WASTE_ALL", "Поступило на очистные сооружения загрязняющих веществ - Всего|4", K::Amount},
            {"IN_TO_CLEAN_ALL", "Из поступивших на очистку - уловлено и обезврежено|всего|5", K::Amount},
            {"IN_TO_CLEAN_UTIL", "Из поступивших на очистку - уловлено и обезврежено|из них утилизировано|6", K::Amount},
            {"OUT_TO_AIR_FOR_YEAR", "Всего выброшено в атмосферу загрязняющих вешеств за отчетный год|7", K::Amount},
            {"STANDART_PDV", "Установленные нормативы на выбросы загрязняющих веществ на отчетный год, тонн/год|"
                             "предельно допустимый выброс (ПДВ)|8", K::Amount},
            {"STANDART_VSV", "Установленные нормативы на выбросы загрязняющих веществ на отчетный год, тонн/год|"
                             "временно согласованный выброс (ВСВ)|9", K::Amount},
        };
    case 2:
        return {
            {"ROW_NUMBER", "№ строки|А", K::Row},
            {"M_CODE", "Код загрязняющего вещества|1", K::Code},
            {"M_NAME", "Загрязняющее вещество|Б", K::Text},
            {"OUT_TO_AIR_SPEC_FOR_YEAR", "Выброс в атмосферу специфических загрязняющих веществ за отчетный год|2", K::Amount},
            {"STANDART_PDV", "Установленные нормативы на отчетный год, тонн/год|предельно допустимый|3", K::Amount},
            {"STANDART_VSV", "Установленные нормативы на отчетный год, тонн/год|временно согласованный|4", K::Amount},
        };
    case 3:
        // Section 3 has no code column. Its columns 1 and 2 are counts and columns 3 and 4 are
        // amounts.
        return {
            {"ROW", "№ строки|А", K::Row},
            {"M_NAME", "Загрязняющее вещество|Б", K::Text},
            {"NUMBER_SOURCE_AIR_FOR_END_ALL", "Количество источников загрязнения атмосферы на конец года, единиц|всего|1",
             K::Count},
            {"NUMBER_SOURCE_AIR_FOR_END_ORG",
             "Количество источников загрязнения атмосферы на конец года, единиц|из них организованных|2", K::Count},
            {"ACCEPT_OUT", "Разрешенный выброс в атмосферу загрязняющих веществ, тонн|3", K::Amount},
            {"FACT_OUT", "Фактически выброшено в атмосферу загрязняющих веществ, тонн|4", K::Amount},
        };
    case 4:
        // Section 4 has two texts, labelled Б and В, and no code. Column 1 is the group, column 2
        // the 0-or-1 mark, columns 3 and 4 are money and columns 5 and 6 are amounts.
        return {
            {"ROW_NUMBER", "№ строки|А", K::Row},
            {"PROM_NAME", "Наименование промышленного производства и технологического оборудования|Б", K::Text},
            {"ACTION_NAME", "Мероприятия, выполнение которых предусмотрено в отчетном году|наименование мероприятия|В",
             K::Text},
            {"ACTION_GROUP", "Мероприятия, выполнение которых предусмотрено в отчетном году|группа мероприятий|1", K::Count},
            {"ACTION_BALL", "Мероприятия, выполнение которых предусмотрено в отчетном году|оценка выполнения мероприятий, "
                            "осуществление которых начато в отчетном году и выполненных ставится «1», по остальным "
                            "мероприятиям ставится «0» |2",
             K::Count},
            {"MEANS_TO_ACTION_FOR_YEAR", QString::fromUtf8(Means) + QStringLiteral("|за отчетный год|3"), K::Money},
            {"MEANS_TO_ACTION_FOR_PREV_YEAR", QString::fromUtf8(Means) + QStringLiteral("|за прошлый год|4"), K::Money},
            {"DEC_OUT_TO_AIR_PLAN", "Уменьшение выбросов в атмосферу загрязняющих веществ после проведения мероприятий, "
                                    "тонн|ожидаемое (расчетное)|5",
             K::Amount},
            {"DEC_OUT_TO_AIR_FACT", "Уменьшение выбросов в атмосферу загрязняющих веществ после проведения мероприятий, "
                                    "тонн|фактически|6",
             K::Amount},
        };
    case 5:
        // The name's label is "2" but its kind is Text, so figureField never returns it, even
        // though number() gives 2.
        return {
            {"ROW", "№ строки|А", K::Row},
            {"M_CODE", "Код загрязняющего вещества|1", K::Code},
            {"M_NAME", "Загрязняющие вещества|2", K::Text},
            {"OUT_AIR_FROM_FUEL", "Выброс в атмосферу загрязняющих веществ|от сжигания топлива для выработки "
                                  "электро-и теплоэнергии)|3",
             K::Amount},
            {"OUT_AIR_FROM_OTHER", "Выброс в атмосферу загрязняющих веществ|от технологических и других процессов|4",
             K::Amount},
        };
    default:
        // In the urgent table the name comes before the row number, and EMISSIONS is form column
        // 1, the column fillExpressTable writes.
        return {
            {"ROW_NAME", "Наименование|А", K::Text},
            {"ROW", "№ строки|Б", K::Row},
            {"EMISSIONS", "Выбросы загрязняющих веществ в атмосферный воздух за отчетный период, тонн|1", K::Amount},
        };
    }
}

const QList<FormField> &sectionFields(int section)
{
    // A function-local static is built once on first use, with initialisation safe across threads
    // as C++ guarantees. The returned references stay valid for the life of the program.
    static const std::array<QList<FormField>, 6> all = {makeFields(0), makeFields(1), makeFields(2),
                                                        makeFields(3), makeFields(4), makeFields(5)};
    // For example, sectionFields(7) and sectionFields(-1) both return the urgent table's list.
    return all[section >= 1 && section <= 5 ? size_t(section) : 0];
}

const FormField *figureField(int section, int column)
{
    // Every figure column listed has a numeric label, so column 0 or an unknown number returns
    // null.
    for (const FormField &f : sectionFields(section))
        if (f.isFigure() && f.number() == column)
            return &f;
    return nullptr;
}

QString sectionTitle(int section)
{
    static const char *const Titles[5] = {
        "Раздел 1: Выбросы загрязняющих веществ в атмосферу, их очистка и утилизация.",
        "Раздел 2: Выброс в атмосферу специфических загрязняющих веществ.",
        "Раздел 3: Источники загрязнения атмосферы.",
        "Раздел 4: Выполнение мероприятий по уменьшению выбросов загрязняющих веществ в атмосферу.",
        "Раздел 5: Выбросы загрязняющих веществ в атмосферный воздух от отдельных групп источников загрязнения.",
    };
    // Titles is indexed from 0, hence section - 1.
    return section >= 1 && section <= 5 ? QString::fromUtf8(Titles[section - 1]) : QString();
}

} // namespace kal
