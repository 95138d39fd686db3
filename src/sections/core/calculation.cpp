/*
 * Computes the tables of a yearly form (sections 1, 2, 3, 5 and the express table 0) from
 * calculation records, and for any one cell gives a function that tells how much each record adds
 * to it. Amounts are optional numbers: a sum of records that carry no value stays empty, while the
 * zero-based helpers turn empty into 0. Section 1 rows pick records through section1Selection, and
 * rows 103 and 109 are differences of the rows above them. Under nitric oxide rule 0, nitrogen
 * monoxide records count as dioxide with a factor of 1.53 in sections 1, 3 and 5. cellShare
 * repeats each table's selection and weighting record by record, so a cell's figure is the sum of
 * its shares over the records.
 */
#include "calculation.h"
#include "sectiontables.h"
#include "store/numericrule.h"
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace kal {

namespace {

// Used where monoxide joins a dioxide figure: 10 of monoxide counts as 15.3.
constexpr double NoToNo2 = 1.53;     // nitrogen monoxide counted as nitrogen dioxide
// Equals NoToNo2 − 1, for row 101, where each monoxide record is already summed once: 10 counted
// once plus 0.53 × 10 gives 15.3 in all.
constexpr double NoExtra = 0.53;     // the part of it not yet counted among all records
constexpr int CodeNO2 = 301, CodeNO = 304, CodeSO2 = 330, CodeCO = 337, CodeMethane = 410;

using Column = Amount CalcRecord::*;

// Rounds a present value through roundFigure and leaves an empty one empty.
Amount kept(Amount a) { return a ? Amount(roundFigure(*a)) : a; }

// The sum of a column over the records of a selection; no value when nothing is summed.
Amount s(const QVector<CalcRecord> &records, Column c, const RecordTest &p)
{
    // Starts empty and becomes a number at the first value found. Records outside the year,
    // failing the test or without the column are skipped, so a selection with no values gives no
    // value rather than 0.
    Amount sum;
    for (const CalcRecord &r : records)
        if (r.inYear && p(r) && (r.*c).has_value())
            sum = sum.value_or(0.0) + *(r.*c);
    return sum;
}

// The same sum with empty read as 0.
double z(const QVector<CalcRecord> &records, Column c, const RecordTest &p) { return s(records, c, p).value_or(0.0); }

// Emitted without cleaning: all − entered cleaning + caught.
double emitted(const QVector<CalcRecord> &records, const RecordTest &p)
{
    // Each term is zero-based, so this always has a value. Example: all 100, entered 40, caught 30
    // gives 90.
    return z(records, &CalcRecord::outFactAll, p) - z(records, &CalcRecord::gasAll, p)
           + z(records, &CalcRecord::gasCatch, p);
}

// Narrows a test to records whose source is known and of type 0.
RecordTest organised(const RecordTest &p)
{
    return [p](const CalcRecord &r) { return r.sourceKnown && r.sourceType == 0 && p(r); };
}

// Section 1's figures by form column: without cleaning (2, of it organised 3), entered
// cleaning (4), caught (5), utilised (6), emitted (7), norms (8, 9).
enum S1 { NotClean = 2, NotCleanOrganised = 3, Entered = 4, Caught = 5, Utilised = 6, Emitted = 7, NormPdv = 8, NormVsv = 9 };
// Form columns filled by a plain sum of one record field; these stay empty when no record has the
// field.
const std::pair<int, Column> SummedColumns[] = {{Emitted, &CalcRecord::outFactAll},
                                                {Entered, &CalcRecord::gasAll},
                                                {Caught, &CalcRecord::gasCatch},
                                                {Utilised, &CalcRecord::gasUtil}};
// The columns that rows 103 and 109 derive by difference; the norm columns 8 and 9 are left out.
constexpr int TotalledColumns[] = {NotClean, NotCleanOrganised, Entered, Caught, Utilised, Emitted};

// A line of a fixed table with the code and name it is seeded with.
FormLine fixedLine(int table, int row)
{
    // Table 0 keeps the name under ROW_NAME, and every other table under M_NAME.
    FormLine l;
    l.row = row;
    const FixedRowText t = fixedRowText(table, row);
    l.code = t.code;
    l.texts.insert(table == 0 ? QStringLiteral("ROW_NAME") : QStringLiteral("M_NAME"), t.name);
    return l;
}

// The value is rounded before it goes into the cell.
void set(FormLine &l, int column, Amount a) { l.cells.insert(column, FormCell::of(kept(a))); }

// Columns 2 and 3 always have a value, because emitted is zero-based. The summed columns and norms
// may be empty.
FormLine plainRow(const QVector<CalcRecord> &recs, int row, const RecordTest &p, bool norms)
{
    FormLine l = fixedLine(1, row);
    set(l, NotClean, emitted(recs, p));
    set(l, NotCleanOrganised, emitted(recs, organised(p)));
    for (const auto &[column, field] : SummedColumns)
        set(l, column, s(recs, field, p));
    set(l, NormPdv, norms ? s(recs, &CalcRecord::normPdv, p) : Amount());
    set(l, NormVsv, norms ? s(recs, &CalcRecord::normVsv, p) : Amount());
    // Without norms, the empty cells just set are replaced by the not-applicable mark.
    if (!norms)
        l.cells[NormPdv] = l.cells[NormVsv] = FormCell::notApplicable();
    return l;
}

// A row whose figures always have a value, with the nitrogen monoxide records added by a
// factor (0 when the rule leaves them out).
FormLine zeroBasedRow(const QVector<CalcRecord> &recs, int row, const RecordTest &p, double factor, bool norms)
{
    // Picks monoxide records regardless of p, so the factor adds them on top of the row's own
    // selection.
    const RecordTest no = [](const CalcRecord &r) { return r.code == CodeNO; };
    // Both sums are zero-based. Under rule 0, row 106 passes only dioxide as p and 1.53 here, so
    // 20 of dioxide and 10 of monoxide give 35.3. A factor of 0 skips the monoxide sum altogether.
    auto zz = [&](Column c) { return z(recs, c, p) + (factor != 0 ? factor * z(recs, c, no) : 0.0); };
    FormLine l = fixedLine(1, row);
    set(l, NotClean, emitted(recs, p) + (factor != 0 ? factor * emitted(recs, no) : 0.0));
    set(l, NotCleanOrganised, emitted(recs, organised(p)) + (factor != 0 ? factor * emitted(recs, organised(no)) : 0.0));
    for (const auto &[column, field] : SummedColumns)
        set(l, column, zz(field));
    // Norm columns follow the same monoxide weighting as the other columns.
    if (norms) {
        set(l, NormPdv, zz(&CalcRecord::normPdv));
        set(l, NormVsv, zz(&CalcRecord::normVsv));
    } else {
        l.cells[NormPdv] = l.cells[NormVsv] = FormCell::notApplicable();
    }
    return l;
}

// A difference led by its first operand: without it there is no value; the operands after
// it count as 0 when they have none. The operands are figures as kept.
FormCell difference(const FormCell &first, std::initializer_list<FormCell> rest)
{
    // An empty or non-figure first cell gives an empty cell. Example: 50 minus an empty cell gives
    // 50, and 50 minus 20 gives 30.
    if (!first.isFigure())
        return {};
    double v = first.value;
    for (const FormCell &a : rest)
        v -= a.orZero();
    // The result is rounded again, since the operands are already rounded.
    return FormCell::figure(roundFigure(v));
}

// Returns false when both names are empty, so equal names keep their order under stable_sort.
bool lessName(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return !a.has_value(); // no name first, as the database orders it
    return a && QString::compare(*a, *b, Qt::CaseSensitive) < 0;
}

} // namespace

// Gives the record test for a section 1 row code, or nothing for a code not handled. Code 1 takes
// all records, 2 solid ones, 4 the rest, and 5 those that none of the row tests match.
std::optional<RecordTest> section1Selection(int code, int rule)
{
    const bool rule0 = rule == 0;
    // The default case returns an empty test. It is called only with the six codes listed below.
    auto ofRow = [rule0](int c) -> RecordTest {
        switch (c) {
        case 2: return [](const CalcRecord &r) { return r.hard; };
        case 330: return [](const CalcRecord &r) { return r.code == CodeSO2; };
        case 337: return [](const CalcRecord &r) { return r.code == CodeCO; };
        // Under rule 0 the dioxide row also takes monoxide, so that cellShare can weight those
        // records by 1.53.
        case 301:
            if (rule0)
                return [](const CalcRecord &r) { return r.code == CodeNO2 || r.code == CodeNO; };
            return [](const CalcRecord &r) { return r.code == CodeNO2; };
        case 401: return [](const CalcRecord &r) { return r.hydrocarbon; };
        case 6: return [](const CalcRecord &r) { return r.los; };
        default: return {};
        }
    };
    switch (code) {
    case 1: return RecordTest([](const CalcRecord &) { return true; });
    case 4: return RecordTest([](const CalcRecord &r) { return !r.hard; });
    // Solid records fall out through test 2, so row 5 is the gases left after the listed
    // substances. Under rule 0 this also removes monoxide.
    case 5: {
        QList<RecordTest> subtracted;
        for (int c : {2, 330, 337, 301, 401, 6})
            subtracted << ofRow(c);
        return RecordTest([subtracted](const CalcRecord &r) {
            return std::none_of(subtracted.begin(), subtracted.end(), [&r](const RecordTest &t) { return t(r); });
        });
    }
    case 2:
    case 330:
    case 337:
    case 301:
    case 401:
    case 6:
        return ofRow(code);
    default:
        return std::nullopt;
    }
}

// Rows: 101 all, 102 solid, 103 = 101 − 102, 104 SO2, 105 CO, 106 dioxide, 107 hydrocarbons, 108
// the los records, 109 = 103 − 104…108. Only rows 104 to 106 carry norms.
FormTable computeSection1(const CalcInput &in)
{
    const QVector<CalcRecord> &recs = in.records;
    const int rule = in.nitricOxideRule;
    const bool rule0 = rule == 0;
    // The optional is dereferenced without a check; every code passed to sel here is one that
    // section1Selection handles.
    auto sel = [rule](int code) { return *section1Selection(code, rule); };
    const RecordTest no2 = [](const CalcRecord &r) { return r.code == CodeNO2; };

    FormTable t;
    t.table = 1;
    // Under rule 0, row 101 adds the extra 0.53 of monoxide so it totals 1.53. Otherwise it is a
    // plain sum that may be empty.
    const FormLine r101 = rule0 ? zeroBasedRow(recs, 101, sel(1), NoExtra, false) : plainRow(recs, 101, sel(1), false);
    const FormLine r102 = plainRow(recs, 102, sel(2), false);
    const FormLine r104 = plainRow(recs, 104, sel(330), true);
    const FormLine r105 = plainRow(recs, 105, sel(337), true);
    // Uses a dioxide-only test and adds monoxide by factor, rather than sel(301), which would
    // count monoxide only once. Under other rules the factor is 0, but the row is still
    // zero-based.
    const FormLine r106 = zeroBasedRow(recs, 106, no2, rule0 ? NoToNo2 : 0.0, true);
    const FormLine r107 = plainRow(recs, 107, sel(401), false);
    const FormLine r108 = plainRow(recs, 108, sel(6), false);
    FormLine r103 = fixedLine(1, 103), r109 = fixedLine(1, 109);
    // Row 103 must be filled before row 109 within the same column, since 109 subtracts from it.
    for (int c : TotalledColumns) {
        r103.cells[c] = difference(r101.cell(c), {r102.cell(c)});
        r109.cells[c] = difference(r103.cell(c), {r104.cell(c), r105.cell(c), r106.cell(c), r107.cell(c), r108.cell(c)});
    }
    for (FormLine *l : {&r103, &r109})
        l->cells[NormPdv] = l->cells[NormVsv] = FormCell::notApplicable();
    t.lines = {r101, r102, r103, r104, r105, r106, r107, r108, r109};
    return t;
}

// Groups the year's records by code and name, summing the fact and both norms. Required codes are
// written first, in the order listed; then, unless requiredOnly is set, the specific codes scaled
// by how often they are listed; then every other code not excluded.
FormTable computeSection2(const CalcInput &in, bool requiredOnly)
{
    // Groups (code, name) of the year's records with their sums, in code and name order.
    struct Group {
        int code;
        std::optional<QString> name;
        Amount toAir, pdv, vsv;
    };
    // std::map keeps codes ascending. Within a code, groups start in first-seen order and are then
    // sorted by name.
    std::map<int, std::vector<Group>> byCode;
    auto add = [](Amount &sum, const Amount &v) {
        if (v)
            sum = sum.value_or(0.0) + *v;
    };
    for (const CalcRecord &r : in.records) {
        if (!r.inYear)
            continue;
        // A linear search by name within the code; two empty names count as the same group.
        auto &groups = byCode[r.code];
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.name == r.name; });
        if (it == groups.end()) {
            groups.push_back(Group{r.code, r.name, {}, {}, {}});
            it = groups.end() - 1;
        }
        add(it->toAir, r.outFactAll);
        add(it->pdv, r.normPdv);
        add(it->vsv, r.normVsv);
    }
    // The stable sort keeps first-seen order among equal names.
    for (auto &[code, groups] : byCode)
        std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return lessName(a.name, b.name); });
    // Keeps empty as empty; 3.5 listed twice gives 7.
    auto scaled = [](Amount a, int k) { return a ? Amount(*a * k) : a; };

    FormTable t;
    t.table = 2;
    auto append = [&t](int code, const std::optional<QString> &name, Amount toAir, Amount pdv, Amount vsv) {
        FormLine l;
        // Row numbers run from 201 in the order lines are appended.
        l.row = 201 + int(t.lines.size());
        l.code = QString::number(code);
        if (name)
            l.texts.insert(QStringLiteral("M_NAME"), *name);
        set(l, 2, toAir);
        set(l, 3, pdv);
        set(l, 4, vsv);
        t.lines << l;
    };
    const QSet<int> required(in.required.begin(), in.required.end());
    // Counts each code's occurrences in the specific list; that count is the multiplier k.
    QHash<int, int> specificTimes;
    for (int c : in.specific)
        ++specificTimes[c];
    for (int code : in.required) {
        auto it = byCode.find(code);
        if (it == byCode.end()) {
            // A required code with no records still gets a row of zeros under its reference name.
            append(code, in.referenceNames.value(code), 0.0, 0.0, 0.0);
            continue;
        }
        for (const Group &g : it->second)
            append(code, g.name, g.toAir, g.pdv, g.vsv);
    }
    if (requiredOnly)
        return t;
    for (const auto &[code, groups] : byCode) {
        const int k = specificTimes.value(code);
        // Skips codes not listed as specific, and also required ones, which were already written
        // unscaled.
        if (k == 0 || required.contains(code))
            continue;
        for (const Group &g : groups)
            append(code, g.name, scaled(g.toAir, k), scaled(g.pdv, k), scaled(g.vsv, k));
    }
    for (const auto &[code, groups] : byCode) {
        // Skips codes handled above and the excluded ones. Every remaining code is written
        // unscaled.
        if (specificTimes.contains(code) || required.contains(code) || in.excluded.contains(code))
            continue;
        for (const Group &g : groups)
            append(code, g.name, g.toAir, g.pdv, g.vsv);
    }
    return t;
}

namespace {

// The records of a row of section 5 by its code as a number (2, 330, 337, 301, 7), with the
// weight each counts with: nitrogen monoxide as dioxide under rule 0.
double section5Weight(int code, int rule, const CalcRecord &r)
{
    // Each case except the NO2 one returns a weight of 1 or 0. Code 7 takes hydrocarbons and the
    // los records, but not methane.
    switch (code) {
    case 2: return r.hard ? 1 : 0;
    case CodeSO2: return r.code == CodeSO2 ? 1 : 0;
    case CodeCO: return r.code == CodeCO ? 1 : 0;
    // A monoxide record weighs 1.53 under rule 0 and is left out otherwise.
    case CodeNO2: return r.code == CodeNO2 ? 1 : r.code == CodeNO && rule == 0 ? NoToNo2 : 0;
    case 7: return (r.hydrocarbon || r.los) && r.code != CodeMethane ? 1 : 0;
    default: return 0;
    }
}

// Section 5 counts a record by its site's year; column 3 the energy sources (group 1),
// column 4 the technology ones (group 0).
bool inSection5Column(const CalcRecord &r, int column)
{
    // Uses the site's year rather than the record's. Any column other than 3 or 4 compares the
    // group with −2.
    return r.siteInYear && r.sourceGroup == (column == 3 ? 1 : column == 4 ? 0 : -2);
}

// Section 3 counts nitrogen monoxide as dioxide under rule 0, as section 1 does.
double section3Factor(bool rule0, const CalcRecord &r) { return rule0 && r.code == CodeNO ? NoToNo2 : 1.0; }

} // namespace

// Sums each known source's norms and fact for the year, with monoxide weighted by section3Factor.
// Every source then counts in row 301 and in one of 302 (no agreed temporary norm, accepted =
// permanent) and 303 (agreed, accepted = both norms).
FormTable computeSection3(const CalcInput &in)
{
    struct Source {
        int type = -1;
        Amount p, v, f;
    };
    // order keeps sources in first-seen order for the second pass.
    QHash<qint64, Source> sources;
    QList<qint64> order;
    auto add = [](Amount &sum, const Amount &v, double factor) {
        if (v)
            sum = sum.value_or(0.0) + factor * *v;
    };
    const bool rule0 = in.nitricOxideRule == 0;
    for (const CalcRecord &r : in.records) {
        if (!r.inYear || !r.sourceKnown)
            continue;
        auto it = sources.find(r.source);
        if (it == sources.end()) {
            // A source's type is taken from its first record.
            it = sources.insert(r.source, Source{r.sourceType, {}, {}, {}});
            order.append(r.source);
        }
        const double factor = section3Factor(rule0, r);
        add(it->p, r.normPdv, factor);
        add(it->v, r.normVsv, factor);
        add(it->f, r.outFactAll, factor);
    }
    struct Row {
        int sources = 0, organised = 0;
        double accepted = 0, actual = 0;
    } rows[3];
    for (qint64 id : order) {
        const Source &src = sources[id];
        // Empty sums count as 0 here.
        const double p = src.p.value_or(0.0), v = src.v.value_or(0.0), f = src.f.value_or(0.0);
        auto count = [&](Row &row, double permitted) {
            ++row.sources;
            if (src.type == 0)
                ++row.organised;
            row.accepted += permitted;
            row.actual += f;
        };
        // Example: p 5, v 2, f 6 adds 7 and 6 to rows 301 and 303. With v 0, the source instead
        // adds 5 and 6 to row 302.
        count(rows[0], p + v);
        if (v > 0)
            count(rows[2], p + v);
        else
            count(rows[1], p);
    }
    FormTable t;
    t.table = 3;
    for (int i = 0; i < 3; ++i) {
        FormLine l = fixedLine(3, 301 + i);
        // Columns 1 and 2 are counts; columns 3 and 4 are rounded sums.
        l.cells.insert(1, FormCell::figure(rows[i].sources));
        l.cells.insert(2, FormCell::figure(rows[i].organised));
        l.cells.insert(3, FormCell::figure(roundFigure(rows[i].accepted)));
        l.cells.insert(4, FormCell::figure(roundFigure(rows[i].actual)));
        t.lines << l;
    }
    return t;
}

FormTable computeSection5(const CalcInput &in)
{
    // Any rule other than 0 is treated as 1.
    const int rule = in.nitricOxideRule == 0 ? 0 : 1;
    auto column = [&in, rule](int code, int formColumn) {
        Amount sum, no;
        for (const CalcRecord &r : in.records) {
            // Records without a fact are skipped, so a column with none of them stays empty,
            // except in the dioxide row.
            if (!inSection5Column(r, formColumn) || !r.outFactAll)
                continue;
            // The weight only decides whether a record is taken; the sum itself adds fact values
            // unweighted.
            const double w = section5Weight(code, rule, r);
            if (w == 0)
                continue;
            // Nitrogen monoxide is summed on its own and added with its factor, as the dioxide row
            // always has a value.
            Amount &into = code == CodeNO2 && r.code == CodeNO ? no : sum;
            into = into.value_or(0.0) + *r.outFactAll;
        }
        // Example: dioxide 20 and monoxide 10 under rule 0 give 35.3. Under other rules monoxide
        // has weight 0 and never reaches no.
        if (code == CodeNO2)
            return Amount(sum.value_or(0.0) + (no ? NoToNo2 * *no : 0.0));
        return sum;
    };
    FormTable t;
    t.table = 5;
    // Column 3: fuel burnt for energy (sources of group 1); column 4: every other process (group 0).
    const std::pair<int, int> rows[] = {{501, 2}, {502, CodeSO2}, {503, CodeCO}, {504, CodeNO2}, {505, 7}};
    for (const auto &[n, code] : rows) {
        FormLine l = fixedLine(5, n);
        set(l, 3, column(code, 3));
        set(l, 4, column(code, 4));
        t.lines << l;
    }
    return t;
}

// Row 101 sums every record given, with a missing fact read as 0. Row 103 sums only records whose
// flag is present and not "T". An empty list leaves both cells empty, and row 103 stays empty when
// no record is flagged that way.
FormTable computeExpress(const QList<ExpressRecord> &records)
{
    Amount all, gases;
    for (const ExpressRecord &r : records) {
        all = all.value_or(0) + r.outFactAll.value_or(0);
        if (r.hardFlag && *r.hardFlag != QLatin1String("T"))
            gases = gases.value_or(0) + r.outFactAll.value_or(0);
    }
    FormTable t;
    t.table = 0;
    for (auto [row, value] : {std::pair{101, all}, std::pair{103, gases}}) {
        FormLine l = fixedLine(0, row);
        set(l, 1, value);
        t.lines << l;
    }
    return t;
}

// The express table sees only the year's records, since computeExpress itself does not filter
// them.
YearForm computeSections(const CalcInput &in)
{
    YearForm f;
    f.table(1) = computeSection1(in);
    f.table(2) = computeSection2(in);
    f.table(3) = computeSection3(in);
    f.table(5) = computeSection5(in);
    QList<ExpressRecord> express;
    for (const CalcRecord &r : in.records)
        if (r.inYear)
            express << ExpressRecord{r.outFactAll, r.hardFlag};
    f.table(0) = computeExpress(express);
    return f;
}

// Returns a function of one record whose sum over the records rebuilds the cell, or nothing when
// the cell is not made of record sums. Records outside the year count 0 in each case that filters
// on it.
std::optional<RecordShare> cellShare(const CalcInput &in, int table, const FormLine &line, int column)
{
    const int rule = in.nitricOxideRule == 0 ? 0 : 1;
    const bool rule0 = rule == 0;
    bool numbered = false;
    // A code that is not a number goes to −1 in table 1, which gives no share.
    const int code = line.code.trimmed().toInt(&numbered);
    auto orZero = [](const Amount &a) { return a.value_or(0.0); };
    switch (table) {
    case 1: {
        // The rows that select records (101, 102, 104 to 108) count each of them once, nitrogen
        // monoxide 1.53 times where rule 0 counts it as dioxide; rows 103 and 109 are what is left
        // of the rows above them.
        auto selected = [rule0, rule](int c) -> std::function<double(const CalcRecord &)> {
            const RecordTest test = *section1Selection(c, rule);
            // Under rule 0, monoxide weighs 1.53 in row code 1 (1 + 0.53) and in the dioxide row,
            // and 1 elsewhere.
            const double no = rule0 ? (c == 1 ? 1.0 + NoExtra : c == CodeNO2 ? NoToNo2 : 1.0) : 1.0;
            return [test, no](const CalcRecord &r) { return test(r) ? (r.code == CodeNO ? no : 1.0) : 0.0; };
        };
        std::function<double(const CalcRecord &)> weight;
        const auto all = selected(1), solid = selected(2);
        // A non-solid monoxide record under rule 0 weighs 1.53 − 0; a solid non-monoxide record
        // weighs 1 − 1 = 0.
        auto gases = [all, solid](const CalcRecord &r) { return all(r) - solid(r); };
        switch (numbered ? code : -1) {
        case 1:
        case 2:
        case CodeSO2:
        case CodeCO:
        case CodeNO2:
        case 401:
        case 6: weight = selected(code); break;
        case 4: weight = gases; break;
        // The dioxide part under rule 0 also weighs monoxide 1.53, so a non-solid monoxide record
        // comes to 1.53 − 1.53 = 0 here. The solid part is already removed by gases.
        case 5: {
            QList<std::function<double(const CalcRecord &)>> parts;
            for (int c : {CodeSO2, CodeCO, CodeNO2, 401, 6})
                parts << selected(c);
            weight = [gases, parts](const CalcRecord &r) {
                double w = gases(r);
                for (const auto &p : parts)
                    w -= p(r);
                return w;
            };
            break;
        }
        default: return std::nullopt;
        }
        // Only the SO2, CO and dioxide rows have norm columns; the others give no share there.
        const bool norms = code == CodeSO2 || code == CodeCO || code == CodeNO2;
        std::function<double(const CalcRecord &)> value;
        switch (column) {
        case 2: value = [orZero](const CalcRecord &r) { return orZero(r.outFactAll) - orZero(r.gasAll) + orZero(r.gasCatch); }; break;
        case 3:
            value = [orZero](const CalcRecord &r) {
                return r.sourceKnown && r.sourceType == 0 ? orZero(r.outFactAll) - orZero(r.gasAll) + orZero(r.gasCatch) : 0.0;
            };
            break;
        case 4: value = [orZero](const CalcRecord &r) { return orZero(r.gasAll); }; break;
        case 5: value = [orZero](const CalcRecord &r) { return orZero(r.gasCatch); }; break;
        case 6: value = [orZero](const CalcRecord &r) { return orZero(r.gasUtil); }; break;
        case 7: value = [orZero](const CalcRecord &r) { return orZero(r.outFactAll); }; break;
        case 8:
            if (!norms)
                return std::nullopt;
            value = [orZero](const CalcRecord &r) { return orZero(r.normPdv); };
            break;
        case 9:
            if (!norms)
                return std::nullopt;
            value = [orZero](const CalcRecord &r) { return orZero(r.normVsv); };
            break;
        default: return std::nullopt;
        }
        return RecordShare([weight, value](const CalcRecord &r) {
            if (!r.inYear)
                return 0.0;
            const double w = weight(r);
            // A zero weight skips computing the value.
            return w == 0 ? 0.0 : w * value(r);
        });
    }
    case 2: {
        if (!numbered || column < 2 || column > 4)
            return std::nullopt;
        // The row of a code and name; a row whose name no record carries (one picked by hand,
        // a required substance under its reference name) takes every record of its code.
        const QString name = line.name();
        // True if some record of the year carries the line's name under this code; an empty name
        // compares as an empty string.
        const bool byName = std::any_of(in.records.begin(), in.records.end(), [&](const CalcRecord &r) {
            return r.inYear && r.code == code && r.name.value_or(QString()) == name;
        });
        // A specific substance listed k times counts its records k times, unless it is required.
        const int times = in.required.contains(code) ? 1 : int(std::max<qsizetype>(1, in.specific.count(code)));
        const Column field = column == 2 ? &CalcRecord::outFactAll : column == 3 ? &CalcRecord::normPdv : &CalcRecord::normVsv;
        return RecordShare([code, name, byName, times, field](const CalcRecord &r) {
            if (!r.inYear || r.code != code || (byName && r.name.value_or(QString()) != name))
                return 0.0;
            return times * (r.*field).value_or(0.0);
        });
    }
    case 3: {
        // Columns 1 and 2 are counts of sources, so only the summed columns have shares.
        if (column != 3 && column != 4)
            return std::nullopt;
        const int row = line.row;
        if (row < 301 || row > 303)
            return std::nullopt;
        // A source's agreed temporary emission decides between rows 302 and 303.
        auto vsv = std::make_shared<QHash<qint64, double>>();
        for (const CalcRecord &r : in.records)
            if (r.inYear && r.sourceKnown && r.normVsv)
                (*vsv)[r.source] += section3Factor(rule0, r) * *r.normVsv;
        return RecordShare([vsv, row, column, rule0](const CalcRecord &r) {
            if (!r.inYear || !r.sourceKnown)
                return 0.0;
            const bool agreed = vsv->value(r.source) > 0;
            if ((row == 302 && agreed) || (row == 303 && !agreed))
                return 0.0;
            const double f = section3Factor(rule0, r);
            if (column == 4)
                return f * r.outFactAll.value_or(0.0);
            // Row 302 takes only the permanent norm, as its accepted figure does.
            return f * (r.normPdv.value_or(0.0) + (row == 302 ? 0.0 : r.normVsv.value_or(0.0)));
        });
    }
    case 5:
        if (!numbered || (column != 3 && column != 4) || !QList<int>{2, CodeSO2, CodeCO, CodeNO2, 7}.contains(code))
            return std::nullopt;
        return RecordShare([code, rule, column](const CalcRecord &r) {
            // Matches computeSection5: the weight already carries the 1.53 for monoxide, and a
            // missing fact counts 0.
            return inSection5Column(r, column) ? section5Weight(code, rule, r) * r.outFactAll.value_or(0.0) : 0.0;
        });
    case 0:
        if (column != 1 || (line.row != 101 && line.row != 103))
            return std::nullopt;
        // Row 103: the records whose flag of solid substances is set to anything but 'T'.
        return RecordShare([row = line.row](const CalcRecord &r) {
            // Filters on the year here, since computeSections passes only the year's records to
            // the express table.
            if (!r.inYear || (row == 103 && (!r.hardFlag || *r.hardFlag == QLatin1String("T"))))
                return 0.0;
            return r.outFactAll.value_or(0.0);
        });
    default: return std::nullopt;
    }
}

} // namespace kal
