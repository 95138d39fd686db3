#include "formcheck.h"
#include "reportdata.h"
#include "sections/core/sectionforms.h"
#include "sections/core/sectiontables.h"
#include "store/numericrule.h"
#include <QLocale>
#include <cmath>
#include <optional>

namespace kal {

QString CheckFinding::kind() const { return error ? QStringLiteral("Ошибка") : QStringLiteral("Предупреждение"); }

QString CheckFinding::line() const
{
    QString where = section == 0 ? QStringLiteral("срочная форма") : QStringLiteral("раздел %1").arg(section);
    if (row > 0)
        where += QStringLiteral(", строка %1").arg(row);
    if (!column.isEmpty())
        where += QStringLiteral(", графа %1").arg(column);
    return QStringLiteral("%1: %2: %3").arg(kind(), where, text);
}

int errorCount(const QList<CheckFinding> &findings)
{
    return int(std::count_if(findings.begin(), findings.end(), [](const CheckFinding &f) { return f.error; }));
}

namespace {

constexpr double Amount = 0.0005; // three decimals
constexpr double Money = 0.05;    // one decimal
constexpr double Count = 0.5;

QString shown(double v, double tolerance)
{
    const int decimals = tolerance >= Count ? 0 : tolerance >= Money ? 1 : 3;
    return QLocale().toString(v, 'f', decimals == 0 ? 0 : shownDecimals(v, decimals));
}

// A cell of a line: its value (empty as 0), or nothing for the not-applicable mark.
std::optional<double> cell(const ReportLine &l, int figure)
{
    const QVariant v = l.figures.value(figure);
    if (v.isNull() || !v.isValid())
        return 0.0;
    if (isNotApplicable(v.toDouble()))
        return std::nullopt;
    return v.toDouble();
}

const ReportLine *lineOf(const QList<ReportLine> &lines, int row)
{
    for (const ReportLine &l : lines)
        if (l.row == row)
            return &l;
    return nullptr;
}

// The form column labels and fields of a section's figures, in the order of ReportLine.
struct Columns {
    QStringList labels, fields;
};

Columns figureColumns(int section, int texts)
{
    Columns c;
    const QList<FormField> fields = sectionFields(section);
    for (qsizetype i = texts; i < fields.size(); ++i) {
        c.labels << fields[i].title.section(QLatin1Char('|'), -1).trimmed();
        c.fields << fields[i].field;
    }
    return c;
}

class Checker {
public:
    QList<CheckFinding> findings;

    void add(bool error, int section, int row, const Columns &c, int figure, const QString &text)
    {
        CheckFinding f;
        f.error = error;
        f.section = section;
        f.row = row;
        if (figure >= 0) {
            f.column = c.labels.value(figure);
            f.field = c.fields.value(figure);
        }
        f.text = text;
        findings << f;
    }

    void noNegatives(int section, const QList<ReportLine> &lines, const Columns &c, const QList<double> &tolerances)
    {
        for (const ReportLine &l : lines)
            for (int i = 0; i < l.figures.size(); ++i) {
                const std::optional<double> v = cell(l, i);
                const double t = tolerances.value(i, Amount);
                if (v && *v < -t)
                    add(true, section, l.row, c, i, QStringLiteral("отрицательное значение %1.").arg(shown(*v, t)));
            }
    }
};

} // namespace

QList<CheckFinding> checkForm(const ReportData &d, int nitricOxideRule)
{
    Checker k;

    // Section 1: figures 0…7 are form columns 2…9.
    const Columns c1 = figureColumns(1, 3);
    k.noNegatives(1, d.section1, c1, {});
    for (const ReportLine &l : d.section1) {
        const auto c2 = cell(l, 0), c3 = cell(l, 1), c4 = cell(l, 2), c5 = cell(l, 3), c6 = cell(l, 4), c7 = cell(l, 5);
        if (c2 && c4 && c5 && c7) {
            const double expected = *c2 + *c4 - *c5;
            if (std::fabs(*c7 - expected) > Amount)
                k.add(true, 1, l.row, c1, 5,
                      QStringLiteral("графа 7 должна равняться графе 2 плюс графа 4 минус графа 5: %1 ≠ %2 (%3 + %4 − %5).")
                          .arg(shown(*c7, Amount), shown(expected, Amount), shown(*c2, Amount), shown(*c4, Amount),
                               shown(*c5, Amount)));
        }
        auto notAbove = [&](std::optional<double> a, std::optional<double> b, int fa, const char *na, const char *nb) {
            if (a && b && *a - *b > Amount)
                k.add(true, 1, l.row, c1, fa,
                      QStringLiteral("графа %1 не может превышать графу %2: %3 > %4.")
                          .arg(QString::fromLatin1(na), QString::fromLatin1(nb), shown(*a, Amount), shown(*b, Amount)));
        };
        notAbove(c3, c2, 1, "3", "2");
        notAbove(c5, c4, 3, "5", "4");
        notAbove(c6, c5, 4, "6", "5");
    }
    // Section 1, columns 2 to 7: the totals of rows.
    auto sumRows = [&](int total, const QList<int> &parts, const QString &partsText) {
        const ReportLine *t = lineOf(d.section1, total);
        if (!t)
            return;
        for (int i = 0; i < 6; ++i) {
            const std::optional<double> v = cell(*t, i);
            double sum = 0;
            for (int p : parts)
                if (const ReportLine *l = lineOf(d.section1, p))
                    sum += cell(*l, i).value_or(0);
            if (v && std::fabs(*v - sum) > Amount)
                k.add(true, 1, total, c1, i,
                      QStringLiteral("строка %1 должна равняться сумме строк %2: %3 ≠ %4.")
                          .arg(total)
                          .arg(partsText, shown(*v, Amount), shown(sum, Amount)));
        }
    };
    sumRows(101, {102, 103}, QStringLiteral("102 и 103"));
    sumRows(103, {104, 105, 106, 107, 108, 109}, QStringLiteral("104–109"));

    // Section 3: counts, then amounts.
    const Columns c3 = figureColumns(3, 2);
    const QList<double> t3 = {Count, Count, Amount, Amount};
    k.noNegatives(3, d.section3, c3, t3);
    if (const ReportLine *total = lineOf(d.section3, 301)) {
        for (int i = 0; i < 4; ++i) {
            double sum = 0;
            for (int p : {302, 303})
                if (const ReportLine *l = lineOf(d.section3, p))
                    sum += cell(*l, i).value_or(0);
            const double v = cell(*total, i).value_or(0);
            if (std::fabs(v - sum) > t3[i])
                k.add(true, 3, 301, c3, i,
                      QStringLiteral("строка 301 должна равняться сумме строк 302 и 303: %1 ≠ %2.")
                          .arg(shown(v, t3[i]), shown(sum, t3[i])));
        }
    }
    for (const ReportLine &l : d.section3) {
        const double all = cell(l, 0).value_or(0), organised = cell(l, 1).value_or(0);
        if (organised - all > Count)
            k.add(true, 3, l.row, c3, 1,
                  QStringLiteral("графа 2 не может превышать графу 1: %1 > %2.").arg(shown(organised, Count), shown(all, Count)));
    }

    // Section 4: the group and the mark of each measure.
    const Columns c4 = figureColumns(4, 3);
    k.noNegatives(4, d.section4, c4, {Count, Count, Money, Money, Amount, Amount});
    for (const ReportLine &l : d.section4) {
        const double group = cell(l, 0).value_or(0), ball = cell(l, 1).value_or(0);
        if (!QList<double>{3, 5, 7, 9, 11, 13}.contains(group))
            k.add(true, 4, l.row, c4, 0,
                  QStringLiteral("группа мероприятий должна быть одной из 3, 5, 7, 9, 11, 13; указано %1.").arg(shown(group, Count)));
        if (ball != 0 && ball != 1)
            k.add(true, 4, l.row, c4, 1,
                  QStringLiteral("оценка выполнения мероприятия должна быть 0 или 1; указано %1.").arg(shown(ball, Count)));
    }
    // Sections 2 and 5 have no ratios of their own beyond signs.
    k.noNegatives(2, d.section2, figureColumns(2, 3), {});
    k.noNegatives(5, d.section5, figureColumns(5, 3), {});

    // Across sections: warnings.
    auto s1col7 = [&](int row) {
        const ReportLine *l = lineOf(d.section1, row);
        return l ? cell(*l, 5).value_or(0) : 0.0;
    };
    {
        double s2 = 0;
        for (const ReportLine &l : d.section2)
            s2 += cell(l, 0).value_or(0);
        const double s1 = s1col7(102) + s1col7(107) + s1col7(108) + s1col7(109);
        if (!d.section2.isEmpty() && std::fabs(s2 - s1) > Amount) {
            QString text = QStringLiteral("итог графы 2 раздела 2 (%1) не равен сумме графы 7 раздела 1 по строкам 102, "
                                          "107, 108 и 109 (%2).")
                               .arg(shown(s2, Amount), shown(s1, Amount));
            if (nitricOxideRule == 1)
                text += QStringLiteral(" При правиле «Относить NO к прочим веществам» разницу дает оксид азота.");
            k.add(false, 2, 0, figureColumns(2, 3), 0, text);
        }
    }
    if (const ReportLine *l = lineOf(d.section3, 301)) {
        const double fact = cell(*l, 3).value_or(0), total = s1col7(101);
        if (std::fabs(fact - total) > Amount)
            k.add(false, 3, 301, c3, 3,
                  QStringLiteral("графа 4 строки 301 (%1) не равна графе 7 строки 101 раздела 1 (%2).")
                      .arg(shown(fact, Amount), shown(total, Amount)));
    }
    const Columns c5 = figureColumns(5, 3);
    const std::pair<int, int> pairs[] = {{501, 102}, {502, 104}, {503, 105}, {504, 106}};
    for (const auto &[row5, row1] : pairs)
        if (const ReportLine *l = lineOf(d.section5, row5)) {
            const double sum = cell(*l, 0).value_or(0) + cell(*l, 1).value_or(0), limit = s1col7(row1);
            if (sum - limit > Amount)
                k.add(false, 5, row5, c5, 0,
                      QStringLiteral("сумма граф 3 и 4 (%1) превышает графу 7 строки %2 раздела 1 (%3).")
                          .arg(shown(sum, Amount))
                          .arg(row1)
                          .arg(shown(limit, Amount)));
        }
    std::stable_sort(k.findings.begin(), k.findings.end(),
                     [](const CheckFinding &a, const CheckFinding &b) { return a.error && !b.error; });
    return k.findings;
}

QList<CheckFinding> checkExpress(const ReportData &d)
{
    Checker k;
    const Columns c = figureColumns(0, 2);
    k.noNegatives(0, d.express, c, {});
    const ReportLine *all = lineOf(d.express, 101), *gases = lineOf(d.express, 103);
    if (all && gases) {
        const double a = cell(*all, 0).value_or(0), g = cell(*gases, 0).value_or(0);
        if (g - a > Amount)
            k.add(false, 0, 103, c, 0,
                  QStringLiteral("строка 103 (%1) превышает строку 101 (%2).").arg(shown(g, Amount), shown(a, Amount)));
    }
    return k.findings;
}

} // namespace kal
