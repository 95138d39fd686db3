#include "formcheck.h"
#include "reportdata.h"
#include "organisations/core/organisations.h"
#include "sections/core/formmodel.h"
#include "store/numericrule.h"
#include <cmath>
#include <optional>

namespace kal {

QString CheckFinding::kind() const { return error ? QStringLiteral("Ошибка") : QStringLiteral("Предупреждение"); }

QString CheckFinding::place() const
{
    if (section == Requisites)
        return QStringLiteral("реквизиты");
    return section == 0 ? QStringLiteral("срочная форма") : QStringLiteral("раздел %1").arg(section);
}

QString CheckFinding::line() const
{
    QString where = place();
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

QString shown(double v, int decimals) { return figureText(v, decimals); }

// The decimals that show two figures apart: the column's, or more where they would read alike.
int decimalsApart(double a, double b, int decimals)
{
    int d = decimals;
    while (d < FigureDecimals && figureText(a, d) == figureText(b, d) && compareFigures(a, b) != 0)
        ++d;
    return d;
}

// A total against the sum of its rows: each of the figures is kept to the precision, so the
// total may differ from the sum by half a unit of it per figure.
bool totalDiffers(double total, double sum, int figures)
{
    return std::fabs(total - sum) > 0.5e-9 * (figures + 1) + 1e-15 * std::fabs(total);
}

class Checker {
public:
    explicit Checker(const YearForm &form) : m_form(form) {}
    QList<CheckFinding> findings;

    void add(bool error, int section, int row, int column, const QString &text)
    {
        CheckFinding f;
        f.error = error;
        f.section = section;
        f.row = row;
        if (const FormField *field = column > 0 ? figureField(section, column) : nullptr) {
            f.column = field->label();
            f.field = field->field;
        }
        f.text = text;
        findings << f;
    }

    const FormTable &table(int n) const { return m_form.table(n); }
    // A cell as the ratios read it: empty as 0, nothing for a cell that does not apply.
    std::optional<double> cell(int section, int row, int column) const
    {
        const FormLine *l = table(section).line(row);
        return l ? l->cell(column).counted() : std::optional<double>(0.0);
    }
    double value(int section, int row, int column) const { return cell(section, row, column).value_or(0); }

    void noNegatives(int section)
    {
        for (const FormLine &l : table(section).lines)
            for (auto it = l.cells.cbegin(); it != l.cells.cend(); ++it)
                if (it->isFigure() && !std::isfinite(it->value))
                    add(true, section, l.row, it.key(), QStringLiteral("значение не является конечным числом."));
                else if (it->isFigure() && isNegativeFigure(it->value))
                    add(true, section, l.row, it.key(),
                        QStringLiteral("отрицательное значение %1.").arg(shown(it->value, figureField(section, it.key())->decimals())));
    }

    // Column a of a row may not exceed column b.
    void notAbove(int section, const FormLine &l, int a, int b)
    {
        const auto va = l.cell(a).counted(), vb = l.cell(b).counted();
        if (va && vb && figureGreater(*va, *vb)) {
            const int apart = decimalsApart(*va, *vb, 3);
            add(true, section, l.row, a,
                QStringLiteral("графа %1 не может превышать графу %2: %3 > %4.")
                    .arg(a)
                    .arg(b)
                    .arg(shown(*va, apart), shown(*vb, apart)));
        }
    }

    // A total row against its rows, column by column.
    void sumOfRows(int section, int total, const QList<int> &parts, const QList<int> &columns, const QString &partsText)
    {
        const FormLine *t = table(section).line(total);
        if (!t)
            return;
        for (int c : columns) {
            const std::optional<double> v = t->cell(c).counted();
            double sum = 0;
            for (int p : parts)
                sum += value(section, p, c);
            const int decimals = figureField(section, c)->decimals();
            if (v && totalDiffers(*v, sum, int(parts.size()))) {
                const int apart = decimals == 0 ? 0 : decimalsApart(*v, sum, decimals);
                add(true, section, total, c,
                    QStringLiteral("строка %1 должна равняться сумме строк %2: %3 ≠ %4.")
                        .arg(total)
                        .arg(partsText, shown(*v, apart), shown(sum, apart)));
            }
        }
    }

private:
    const YearForm &m_form;
};

// The requisites an inspector looks at first: the title page and the signature block.
void checkRequisites(Checker &k, const ReportData &d)
{
    auto missing = [&k](const QString &value, const char *what) {
        if (value.trimmed().isEmpty())
            k.add(true, CheckFinding::Requisites, 0, 0, QString::fromUtf8(what));
    };
    missing(d.orgName, "не указано наименование организации (титульный лист).");
    if (d.inn.trimmed().isEmpty())
        k.add(true, CheckFinding::Requisites, 0, 0, QStringLiteral("не указан ИНН организации (титульный лист)."));
    else if (!isValidInn(d.inn))
        k.add(true, CheckFinding::Requisites, 0, 0,
              QStringLiteral("ИНН организации «%1» неверен (титульный лист).").arg(d.inn));
    // A legal entity (ten-digit ИНН) has a КПП; an entrepreneur (twelve digits) has none.
    if (d.inn.trimmed().size() == 10 && d.kpp.trimmed().isEmpty())
        k.add(true, CheckFinding::Requisites, 0, 0, QStringLiteral("не указан КПП организации (титульный лист)."));
    missing(d.address, "не указан почтовый адрес (титульный лист).");
    missing(d.okpo, "не указан код организации по ОКПО (титульный лист).");
    missing(d.post, "не указана должность должностного лица (подписи).");
    missing(d.compiler, "не указаны фамилия, имя, отчество должностного лица (подписи).");
    missing(d.phone, "не указан номер контактного телефона (подписи).");
    // The blank asks for the e-mail too; a form without it is still taken.
    if (d.email.trimmed().isEmpty())
        k.add(false, CheckFinding::Requisites, 0, 0, QStringLiteral("не указан адрес электронной почты (подписи)."));
}

void sortFindings(QList<CheckFinding> &findings)
{
    std::stable_sort(findings.begin(), findings.end(),
                     [](const CheckFinding &a, const CheckFinding &b) { return a.error && !b.error; });
}

} // namespace

QList<CheckFinding> checkForm(const ReportData &d, int nitricOxideRule)
{
    Checker k(d.form);
    checkRequisites(k, d);

    // Section 1: column 7 = 2 + 4 − 5; 3 ≤ 2, 5 ≤ 4, 6 ≤ 5.
    k.noNegatives(1);
    for (const FormLine &l : k.table(1).lines) {
        const auto c2 = l.cell(2).counted(), c4 = l.cell(4).counted(), c5 = l.cell(5).counted(), c7 = l.cell(7).counted();
        if (c2 && c4 && c5 && c7) {
            const double expected = *c2 + *c4 - *c5;
            if (totalDiffers(*c7, expected, 3)) {
                const int apart = decimalsApart(*c7, expected, 3);
                k.add(true, 1, l.row, 7,
                      QStringLiteral("графа 7 должна равняться графе 2 плюс графа 4 минус графа 5: %1 ≠ %2 (%3 + %4 − %5).")
                          .arg(shown(*c7, apart), shown(expected, apart), shown(*c2, 3), shown(*c4, 3), shown(*c5, 3)));
            }
        }
        k.notAbove(1, l, 3, 2);
        k.notAbove(1, l, 5, 4);
        k.notAbove(1, l, 6, 5);
    }
    const QList<int> totalled = {2, 3, 4, 5, 6, 7};
    k.sumOfRows(1, 101, {102, 103}, totalled, QStringLiteral("102 и 103"));
    k.sumOfRows(1, 103, {104, 105, 106, 107, 108, 109}, totalled, QStringLiteral("104–109"));

    // Section 3: counts, then amounts; 301 = 302 + 303; organised sources among all.
    k.noNegatives(3);
    k.sumOfRows(3, 301, {302, 303}, {1, 2, 3, 4}, QStringLiteral("302 и 303"));
    for (const FormLine &l : k.table(3).lines) {
        const double all = l.cell(1).orZero(), organised = l.cell(2).orZero();
        if (figureGreater(organised, all))
            k.add(true, 3, l.row, 2,
                  QStringLiteral("графа 2 не может превышать графу 1: %1 > %2.").arg(shown(organised, 0), shown(all, 0)));
    }

    // Section 4: the group and the mark of each measure.
    k.noNegatives(4);
    for (const FormLine &l : k.table(4).lines) {
        const double group = l.cell(1).orZero(), ball = l.cell(2).orZero();
        if (!QList<double>{3, 5, 7, 9, 11, 13}.contains(group))
            k.add(true, 4, l.row, 1,
                  QStringLiteral("группа мероприятий должна быть одной из 3, 5, 7, 9, 11, 13; указано %1.").arg(shown(group, 0)));
        if (ball != 0 && ball != 1)
            k.add(true, 4, l.row, 2,
                  QStringLiteral("оценка выполнения мероприятия должна быть 0 или 1; указано %1.").arg(shown(ball, 0)));
    }
    // Sections 2 and 5 have no ratios of their own beyond signs.
    k.noNegatives(2);
    k.noNegatives(5);

    // Across sections: warnings.
    auto col7 = [&k](int row) { return k.value(1, row, 7); };
    {
        double s2 = 0;
        for (const FormLine &l : k.table(2).lines)
            s2 += l.cell(2).orZero();
        // Section 2 leaves nitrogen monoxide out; under the rule that counts it among the other
        // substances, section 1 holds it in row 109.
        const double no = nitricOxideRule == 0 ? 0.0 : d.nitrogenMonoxide;
        const double s1 = col7(102) + col7(107) + col7(108) + col7(109) - no;
        if (!k.table(2).lines.isEmpty() && totalDiffers(s2, s1, int(k.table(2).lines.size()) + 5)) {
            QString text = QStringLiteral("итог графы 2 раздела 2 (%1) не равен сумме графы 7 раздела 1 по строкам 102, "
                                          "107, 108 и 109 (%2")
                               .arg(shown(s2, 3), shown(s1 + no, 3));
            text += no != 0 ? QStringLiteral(" без оксида азота %1, учтенного в строке 109).").arg(shown(no, 3))
                            : QStringLiteral(").");
            k.add(false, 2, 0, 2, text);
        }
    }
    if (const FormLine *l = k.table(3).line(301)) {
        const double fact = l->cell(4).orZero(), total = col7(101);
        if (totalDiffers(fact, total, 2))
            k.add(false, 3, 301, 4,
                  QStringLiteral("графа 4 строки 301 (%1) не равна графе 7 строки 101 раздела 1 (%2).")
                      .arg(shown(fact, 3), shown(total, 3)));
    }
    const std::pair<int, int> pairs[] = {{501, 102}, {502, 104}, {503, 105}, {504, 106}};
    for (const auto &[row5, row1] : pairs)
        if (const FormLine *l = k.table(5).line(row5)) {
            const double sum = l->cell(3).orZero() + l->cell(4).orZero(), limit = col7(row1);
            if (figureGreater(sum, limit))
                k.add(false, 5, row5, 3,
                      QStringLiteral("сумма граф 3 и 4 (%1) превышает графу 7 строки %2 раздела 1 (%3).")
                          .arg(shown(sum, 3))
                          .arg(row1)
                          .arg(shown(limit, 3)));
        }
    sortFindings(k.findings);
    return k.findings;
}

QList<CheckFinding> checkExpress(const ReportData &d)
{
    Checker k(d.form);
    checkRequisites(k, d);
    k.noNegatives(0);
    const double all = k.value(0, 101, 1), gases = k.value(0, 103, 1);
    if (k.table(0).line(101) && k.table(0).line(103) && figureGreater(gases, all))
        k.add(false, 0, 103, 1, QStringLiteral("строка 103 (%1) превышает строку 101 (%2).").arg(shown(gases, 3), shown(all, 3)));
    sortFindings(k.findings);
    return k.findings;
}

} // namespace kal
