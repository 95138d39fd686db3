/*
 * Compares the stored forms of two years of one organisation figure by figure, and explains a
 * changed figure from the substance records behind it. compareForms pairs the lines of each
 * compared table through matchLines. For every figure column that is not 0 in either year it
 * builds a CellChange, classifies it and flags whether it is beyond the threshold; compareYears
 * reads both forms and adds the years and their nitrogen-oxide rules. explainChange takes one such
 * cell and two inventories from readYearInventory, asks cellShare what each record adds to that
 * cell in each year, and groups the shares by site, source and substance through Grouping, matched
 * across the years. It then rolls the shares up to totals and sorts each level by change.
 */
#include "comparison.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include <QSet>
#include <algorithm>
#include <cmath>

namespace kal {

// Only the appeared and vanished kinds have words; Same and Changed give empty text.
QString CellChange::kindText() const
{
    switch (kind) {
    case Appeared: return QStringLiteral("появилась");
    case Vanished: return QStringLiteral("исчезла");
    default: return {};
    }
}

// Rule 0 gets the recalculation wording, and any other value gets the "other substances" wording,
// so a non-zero rule always reads as the second rule.
static QString ruleText(int rule)
{
    return rule == 0 ? QStringLiteral("оксид азота (NO) пересчитан на диоксид (NO2 + 1,53·NO)")
                     : QStringLiteral("оксид азота (NO) отнесен к прочим веществам");
}

// Empty unless both rules are known and differ; the years and rule wordings are filled in the
// order this year, then the other year.
QString FormComparison::rulesNotice() const
{
    if (!rulesDiffer())
        return {};
    return QStringLiteral("Формы рассчитаны по разным правилам учета оксида азота: в %1 году %2, в %3 году %4. Строки 101, "
                          "103, 106 и 109 раздела 1, графы 3 и 4 раздела 3 и строка 504 раздела 5 различаются и по "
                          "этой причине.")
        .arg(year)
        .arg(ruleText(*rule))
        .arg(otherYear)
        .arg(ruleText(*otherRule));
}

int FormComparison::beyondCount() const
{
    return int(std::count_if(cells.begin(), cells.end(), [](const CellChange &c) { return c.beyond; }));
}

// Returns indices into cells, not row numbers, and returns fewer than count when fewer cells rank.
QList<int> FormComparison::biggestChanges(int count) const
{
    // A row ranks by what it says went into the air: column 7 of section 1 (not the totals 101
    // and 103), column 2 of section 2. Section 5 and the urgent table split or repeat rows of
    // section 1; section 3 counts sources.
    QList<int> ranked;
    for (int i = 0; i < cells.size(); ++i) {
        const CellChange &c = cells[i];
        const bool ranks = (c.table == 1 && c.column == 7 && c.row != 101 && c.row != 103) || (c.table == 2 && c.column == 2);
        if (ranks && c.kind != CellChange::Same)
            ranked << i;
    }
    // Sorted by absolute difference, largest first. On a tie at figure precision, a cell with no
    // percent goes first; that is one whose other-year figure is 0 or empty. The stable sort keeps
    // form order for full ties. Example: differences −5 (Changed), +5 (Appeared) and 3 rank as the
    // +5 cell, then the −5 cell, then the 3 cell.
    std::stable_sort(ranked.begin(), ranked.end(), [this](int a, int b) {
        const double da = std::fabs(cells[a].difference), db = std::fabs(cells[b].difference);
        if (compareFigures(da, db) != 0)
            return da > db;
        // A row that appeared or vanished before a row that changed as much.
        return !cells[a].percent.has_value() && cells[b].percent.has_value();
    });
    return ranked.mid(0, count);
}

namespace {

// A code as a number where it is one ("0301" and "301" are one code), as text otherwise.
QString codeKey(const QString &code)
{
    // Example: " 0301 " and "301" both give "301", so leading zeros do not split a substance;
    // non-numeric codes only lose surrounding spaces.
    bool ok = false;
    const int n = code.trimmed().toInt(&ok);
    return ok ? QString::number(n) : code.trimmed();
}

// Collapses inner whitespace and folds case, so "Диоксид  азота" and "диоксид азота" give one key.
QString nameKey(const QString &name) { return name.simplified().toCaseFolded(); }

// A row's name on one line: the row's own words, without the heading some rows carry above
// them ("В том числе:", "из них:").
QString shownName(const FormLine &l) { return shownRowName(l.name()).section(QLatin1Char('\n'), -1).simplified(); }

// The pairs of lines of a table in two years, in this year's order and then the lines only the
// other year has; a line of one year only is paired with none. Lines are known by their code
// (by their number in section 3 and the urgent table, which have none); where a code has more
// than one line in either year, by code and name, and the one line of a code left on each side
// after that is the same substance under another name.
QList<std::pair<const FormLine *, const FormLine *>> matchLines(int table, const FormTable &mine, const FormTable &theirs)
{
    // Table 0 is the urgent table. It and section 3 have no codes, so their lines pair by row
    // number.
    const bool byNumber = table == 3 || table == 0;
    auto key = [byNumber](const FormLine &l) { return byNumber ? QString::number(l.row) : codeKey(l.code); };
    QHash<QString, QList<int>> mineOf, theirsOf;
    for (int i = 0; i < mine.lines.size(); ++i)
        mineOf[key(mine.lines[i])] << i;
    for (int i = 0; i < theirs.lines.size(); ++i)
        theirsOf[key(theirs.lines[i])] << i;
    // partner holds, for each of this year's lines, the index of its other-year line or −1. taken
    // stops one other-year line from being paired twice.
    QList<int> partner(mine.lines.size(), -1);
    QList<bool> taken(theirs.lines.size(), false);
    for (auto it = mineOf.cbegin(); it != mineOf.cend(); ++it) {
        const QList<int> &m = *it;
        const QList<int> t = theirsOf.value(it.key());
        if (t.isEmpty())
            continue;
        // A key with exactly one line on each side pairs outright, even if the names differ.
        if (m.size() == 1 && t.size() == 1) {
            partner[m[0]] = t[0];
            taken[t[0]] = true;
            continue;
        }
        // Otherwise lines pair by equal name key, each taking the first untaken match. Example:
        // code 301 has "A" and "B" here and "B" and "C" there. B pairs with B; then A and C are
        // the only ones left on each side and pair as one substance renamed. If two or more lines
        // are left on a side, they stay unpaired.
        for (int i : m)
            for (int j : t)
                if (!taken[j] && nameKey(mine.lines[i].name()) == nameKey(theirs.lines[j].name())) {
                    partner[i] = j;
                    taken[j] = true;
                    break;
                }
        QList<int> mineLeft, theirsLeft;
        for (int i : m)
            if (partner[i] < 0)
                mineLeft << i;
        for (int j : t)
            if (!taken[j])
                theirsLeft << j;
        if (mineLeft.size() == 1 && theirsLeft.size() == 1) {
            partner[mineLeft[0]] = theirsLeft[0];
            taken[theirsLeft[0]] = true;
        }
    }
    // This year's lines come first in their own order, each with its partner or null, then the
    // other year's unpaired lines with a null first member.
    QList<std::pair<const FormLine *, const FormLine *>> pairs;
    for (int i = 0; i < mine.lines.size(); ++i)
        pairs << std::pair{&mine.lines[i], partner[i] >= 0 ? &theirs.lines[partner[i]] : nullptr};
    for (int j = 0; j < theirs.lines.size(); ++j)
        if (!taken[j])
            pairs << std::pair<const FormLine *, const FormLine *>{nullptr, &theirs.lines[j]};
    return pairs;
}

// An empty or non-figure cell counts as zero, as does a figure that compareFigures finds equal to
// 0.
bool nonZero(const FormCell &c) { return c.isFigure() && compareFigures(c.value, 0) != 0; }

} // namespace

FormComparison compareForms(const YearForm &mine, const YearForm &theirs, double threshold)
{
    FormComparison cmp;
    cmp.threshold = threshold;
    // Only fields that are figures are compared, under the column number the field gives.
    for (int table : ComparedTables) {
        QList<const FormField *> figures;
        for (const FormField &f : sectionFields(table))
            if (f.isFigure())
                figures << &f;
        for (const auto &[m, t] : matchLines(table, mine.table(table), theirs.table(table))) {
            // Row, code and name come from this year's line where it exists, else from the other
            // year's.
            const FormLine &line = m ? *m : *t;
            for (const FormField *f : figures) {
                const int column = f->number();
                const FormCell a = m ? m->cell(column) : FormCell(), b = t ? t->cell(column) : FormCell();
                // Cells that are zero in both years are skipped, so cells holds only figures
                // non-zero in at least one year.
                if (!nonZero(a) && !nonZero(b))
                    continue;
                CellChange c;
                c.table = table;
                c.row = line.row;
                c.otherRow = t ? t->row : 0;
                c.code = line.code;
                c.name = shownName(line);
                c.column = column;
                c.decimals = f->decimals();
                c.rowInMine = m != nullptr;
                c.rowInTheirs = t != nullptr;
                c.mine = a;
                c.theirs = b;
                // Example: this year 12.5 and the other year 10 give a difference of 2.5 and a
                // percent of 25. With the other year 0 or empty, no percent is set and the kind is
                // Appeared.
                c.difference = roundFigure(a.orZero() - b.orZero());
                if (nonZero(b))
                    c.percent = roundFigure(c.difference / std::fabs(b.value) * 100.0);
                // Both-zero cells were skipped above, so Appeared and Vanished exclude each other.
                // Two non-zero figures equal at figure precision are Same.
                c.kind = !nonZero(b)                         ? CellChange::Appeared
                         : !nonZero(a)                       ? CellChange::Vanished
                         : compareFigures(a.value, b.value) ? CellChange::Changed
                                                             : CellChange::Same;
                // A figure below the form's last shown decimal never stands out, however it changed.
                const double unit = std::pow(10.0, -c.decimals);
                // Example: with 3 decimals the unit is 0.001. The figures 0.0004 and 0.0002 both
                // fall below it, so the cell is not beyond even at 100 per cent.
                const bool visible = compareFigures(std::max(std::fabs(a.orZero()), std::fabs(b.orZero())), unit) >= 0;
                // A cell without a percent is beyond whenever it is visible and not Same.
                // Otherwise the change must be strictly greater than the threshold: with 20, a
                // change of exactly 20 per cent is not beyond.
                c.beyond = visible && c.kind != CellChange::Same
                           && (!c.percent || std::fabs(*c.percent) > threshold);
                cmp.cells << c;
            }
        }
    }
    return cmp;
}

// Stops at the first non-zero figure of any compared table; section 4 is never looked at.
bool hasFilledForm(const YearForm &form)
{
    for (int table : ComparedTables)
        for (const FormLine &l : form.table(table).lines)
            for (const FormCell &c : l.cells)
                if (nonZero(c))
                    return true;
    return false;
}

// Self-join on ID_ORG: every year of the same organisation except idYear itself, latest first;
// none for an id not in YEARS.
QList<OrgYear> otherYears(const QSqlDatabase &data, qint64 idYear)
{
    QList<OrgYear> years;
    QSqlQuery q = execSql(data,
                          QStringLiteral("select y.\"_ID_YEAR\", y.\"YEAR\" from YEARS y join YEARS c on c.ID_ORG = y.ID_ORG "
                                         "where c.\"_ID_YEAR\" = ? and y.\"_ID_YEAR\" <> c.\"_ID_YEAR\" order by y.\"YEAR\" desc"),
                          {idYear});
    while (nextRow(q))
        years << OrgYear{q.value(0).toLongLong(), q.value(1).toInt()};
    return years;
}

static int yearOf(const QSqlDatabase &data, qint64 idYear)
{
    return scalar(data, QStringLiteral("select \"YEAR\" from YEARS where \"_ID_YEAR\" = ?"), {idYear}).toInt();
}

// The list is latest first, so the first earlier year with a filled form is the nearest one. Forms
// are read one by one until a filled one is found.
std::optional<OrgYear> previousFilledYear(const QSqlDatabase &data, qint64 idYear)
{
    const int year = yearOf(data, idYear);
    for (const OrgYear &y : otherYears(data, idYear))
        if (y.year < year && hasFilledForm(readYearForm(data, y.id)))
            return y;
    return std::nullopt;
}

// With no filled earlier year this falls back to the nearest earlier year, filled or not. Failing
// that, it takes the last entry of the descending list, which is the nearest later year. Example:
// 2020 with others 2023 and 2022 gives 2022.
std::optional<OrgYear> defaultComparedYear(const QSqlDatabase &data, qint64 idYear)
{
    if (const auto filled = previousFilledYear(data, idYear))
        return filled;
    const int year = yearOf(data, idYear);
    const QList<OrgYear> others = otherYears(data, idYear);
    for (const OrgYear &y : others)
        if (y.year < year)
            return y;
    return others.isEmpty() ? std::nullopt : std::optional<OrgYear>(others.last());
}

// The comparison itself reads nothing; the years and rules are attached afterwards from YEARS.
FormComparison compareYears(const QSqlDatabase &data, qint64 idYear, qint64 idOther, double threshold)
{
    FormComparison cmp = compareForms(readYearForm(data, idYear), readYearForm(data, idOther), threshold);
    cmp.year = yearOf(data, idYear);
    cmp.otherYear = yearOf(data, idOther);
    cmp.rule = computedRule(data, idYear);
    cmp.otherRule = computedRule(data, idOther);
    return cmp;
}

// ------------------------------------------------------------------ why a figure changed

YearInventory readYearInventory(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int year, int rule,
                                bool otherYears)
{
    YearInventory inv;
    inv.year = year;
    inv.otherYears = otherYears;
    // Site −1 reads every site of the year; the rule given here is the one the shares are computed
    // under.
    inv.input = readCalcInput(data, service, idYear, rule, -1, otherYears);
    // The left join gives a row with a null source for a site without sources, so such a site
    // still enters sites.
    QSqlQuery q = execSql(data,
                          QStringLiteral("select o.NAME, p.\"_ID_POLLUTER\", p.NAME from OBJECTSNV o left join POLLUTERS p "
                                         "on p.ID_OBJECTNV = o.\"_ID_OBJECTNV\" where o.ID_YEAR = ?"),
                          {idYear});
    QSet<QString> sites;
    while (nextRow(q)) {
        const QString site = q.value(0).toString();
        // Sites are listed once each by exact name, in the order the query returns them.
        if (!sites.contains(site)) {
            sites.insert(site);
            inv.sites << site;
        }
        // Sources are keyed by _ID_POLLUTER, which records refer to through CalcRecord::source.
        if (!q.isNull(1))
            inv.sources.insert(q.value(1).toLongLong(), {site, q.value(2).toString()});
    }
    return inv;
}

bool Explanation::mineDiffers() const
{
    // Meaningful only once explained. An empty form cell counts as 0, and differences up to 1e-6
    // are taken as equal.
    return explained && std::fabs(mineSum - cell.mine.orZero()) > 1e-6;
}

bool Explanation::theirsDiffers() const
{
    return explained && std::fabs(theirsSum - cell.theirs.orZero()) > 1e-6;
}

QList<const ChangeGroup *> Explanation::sourcesByChange() const
{
    QList<const ChangeGroup *> all;
    for (const ChangeGroup &site : sites)
        for (const ChangeGroup &source : site.children)
            all << &source;
    // Flattens the sources of all sites. The stable sort keeps site order among equal changes,
    // with no second key as sortByChange has.
    std::stable_sort(all.begin(), all.end(), [](const ChangeGroup *a, const ChangeGroup *b) {
        return std::fabs(a->difference()) > std::fabs(b->difference());
    });
    return all;
}

namespace {

// Groups keyed across the two years: sites and sources by their names, substances by code.
class Grouping {
public:
    // Every two-element array is indexed by year: 0 for this year, 1 for the other. name[y] holds
    // the first name seen in that year, and in[y] whether the year has the group.
    struct Source {
        int site = -1;
        QString name[2];
        bool in[2] = {false, false};
    };
    struct Site {
        QString name[2];
        bool in[2] = {false, false};
    };
    struct Substance {
        int source = -1;
        int code = 0;
        QString name[2];
        bool in[2] = {false, false};
        double share[2] = {0, 0};
    };

    QList<Site> sites;
    QList<Source> sources;
    QList<Substance> substances;

    // Keyed by nameKey, so names differing only in case or spacing share one site. The returned
    // index stays valid because groups are only appended.
    int site(const QString &name, int y)
    {
        const QString key = nameKey(name);
        int i = m_sites.value(key, -1);
        if (i < 0) {
            i = int(sites.size());
            m_sites.insert(key, i);
            sites << Site{};
        }
        if (!sites[i].in[y]) {
            sites[i].in[y] = true;
            sites[i].name[y] = name;
        }
        return i;
    }
    int source(const QString &siteName, const QString &name, int y)
    {
        const int s = site(siteName, y);
        // The key joins the site index and the name key with a line break, so equal source names
        // on two sites stay two groups.
        const QString key = QString::number(s) + QLatin1Char('\n') + nameKey(name);
        int i = m_sources.value(key, -1);
        if (i < 0) {
            i = int(sources.size());
            m_sources.insert(key, i);
            sources << Source{s, {}, {}};
        }
        if (!sources[i].in[y]) {
            sources[i].in[y] = true;
            sources[i].name[y] = name;
        }
        return i;
    }
    Substance &substance(int source, int code)
    {
        // The source index goes in the high 32 bits and the code in the low 32. Example: source 2
        // and code 301 give (2 << 32) | 301.
        const quint64 key = (quint64(quint32(source)) << 32) | quint32(code);
        int i = m_substances.value(key, -1);
        if (i < 0) {
            i = int(substances.size());
            m_substances.insert(key, i);
            substances << Substance{source, code, {}, {}, {}};
        }
        // The reference points into a growing list, so it holds only until the next call appends.
        // explainChange uses it before calling again.
        return substances[i];
    }

private:
    QHash<QString, int> m_sites, m_sources;
    QHash<quint64, int> m_substances;
};

ChangeGroup::Presence presence(const bool in[2])
{
    // Present in both years gives Both, only this year gives New, and any other case gives Gone.
    return in[0] && in[1] ? ChangeGroup::Both : in[0] ? ChangeGroup::New : ChangeGroup::Gone;
}

// This year's name unless it is null, else the other year's.
QString either(const QString name[2]) { return name[0].isNull() ? name[1] : name[0]; }

void sortByChange(QList<ChangeGroup> &groups)
{
    // By absolute difference, largest first. Ties go to the larger of the two absolute amounts;
    // example: two groups with no change, 5 in both years and 2 in both years, keep 5 first.
    std::stable_sort(groups.begin(), groups.end(), [](const ChangeGroup &a, const ChangeGroup &b) {
        const double da = std::fabs(a.difference()), db = std::fabs(b.difference());
        if (compareFigures(da, db) != 0)
            return da > db;
        return std::max(std::fabs(a.mine), std::fabs(a.theirs)) > std::max(std::fabs(b.mine), std::fabs(b.theirs));
    });
}

} // namespace

Explanation explainChange(const CellChange &cell, const YearForm &mine, const YearForm &theirs,
                          const YearInventory &mineInventory, const YearInventory &theirInventory)
{
    Explanation e;
    e.cell = cell;
    // Any rule other than 0 is shown as 1, matching how the calculation treats it.
    e.rule = mineInventory.input.nitricOxideRule == 0 ? 0 : 1;
    e.otherRule = theirInventory.input.nitricOxideRule == 0 ? 0 : 1;
    // Each year's row as that year's form has it, the other's where it lacks the row.
    const FormLine *mineLine = cell.rowInMine ? mine.table(cell.table).line(cell.row) : nullptr;
    const FormLine *theirLine = cell.rowInTheirs ? theirs.table(cell.table).line(cell.otherRow) : nullptr;
    if (!mineLine)
        mineLine = theirLine;
    if (!theirLine)
        theirLine = mineLine;
    if (!mineLine)
        return e;
    const std::optional<RecordShare> shares[2] = {cellShare(mineInventory.input, cell.table, *mineLine, cell.column),
                                                  cellShare(theirInventory.input, cell.table, *theirLine, cell.column)};
    // If either year's cell is no sum of records, explained stays false and no groups are built.
    if (!shares[0] || !shares[1])
        return e;
    e.explained = true;

    Grouping g;
    const YearInventory *inventories[2] = {&mineInventory, &theirInventory};
    double sums[2] = {0, 0};
    for (int y = 0; y < 2; ++y) {
        const YearInventory &inv = *inventories[y];
        // All sites are registered first, so sites without records still get indices and names for
        // both years.
        for (const QString &site : inv.sites)
            g.site(site, y);
        // Sources by key: the group each source of this year falls in.
        QHash<qint64, int> sourceGroup;
        for (auto it = inv.sources.cbegin(); it != inv.sources.cend(); ++it)
            sourceGroup.insert(it.key(), g.source(it->site, it->source, y));
        // One catch-all group per year for records whose source is unknown. Its names are fixed,
        // so both years meet in the same group.
        int lost = -1; // records whose source the year does not have
        const RecordShare &share = *shares[y];
        for (const CalcRecord &r : inv.input.records) {
            int source = sourceGroup.value(r.source, -1);
            if (source < 0) {
                if (lost < 0)
                    lost = g.source(QStringLiteral("(без промплощадки)"), QStringLiteral("(источник не найден)"), y);
                source = lost;
            }
            Grouping::Substance &s = g.substance(source, r.code);
            s.in[y] = true;
            if (s.name[y].isNull() && r.name)
                s.name[y] = *r.name;
            const double v = share(r);
            // A zero share is not added, but the substance is still marked present in that year.
            if (v != 0) {
                s.share[y] += v;
                sums[y] += v;
            }
        }
    }
    // Rounded to figure precision so mineDiffers and theirsDiffers compare like with like.
    e.mineSum = roundFigure(sums[0]);
    e.theirsSum = roundFigure(sums[1]);

    // Substances that add nothing to the figure in either year are left out, and with them
    // sources and sites that keep none.
    QList<ChangeGroup> sources(g.sources.size()), sites(g.sites.size());
    QList<bool> used(g.sources.size(), false);
    for (const Grouping::Substance &s : g.substances) {
        // A substance adding nothing in either year is dropped, and a source or site left with
        // nothing is never marked used.
        if (compareFigures(s.share[0], 0) == 0 && compareFigures(s.share[1], 0) == 0)
            continue;
        ChangeGroup c;
        c.name = either(s.name);
        c.code = s.code;
        // Each share is rounded before it is added, and every total is rounded again, so a total
        // matches its rounded parts.
        c.mine = roundFigure(s.share[0]);
        c.theirs = roundFigure(s.share[1]);
        c.presence = presence(s.in);
        ChangeGroup &source = sources[s.source];
        source.children << c;
        source.mine += c.mine;
        source.theirs += c.theirs;
        used[s.source] = true;
    }
    QList<bool> siteUsed(g.sites.size(), false);
    for (int i = 0; i < g.sources.size(); ++i) {
        if (!used[i])
            continue;
        ChangeGroup &source = sources[i];
        const Grouping::Source &gs = g.sources[i];
        source.name = either(gs.name);
        source.presence = presence(gs.in);
        source.mine = roundFigure(source.mine);
        source.theirs = roundFigure(source.theirs);
        sortByChange(source.children);
        ChangeGroup &site = sites[gs.site];
        site.children << source;
        site.mine += source.mine;
        site.theirs += source.theirs;
        siteUsed[gs.site] = true;
    }
    for (int i = 0; i < g.sites.size(); ++i) {
        if (!siteUsed[i])
            continue;
        ChangeGroup site = sites[i];
        site.name = either(g.sites[i].name);
        site.presence = presence(g.sites[i].in);
        site.mine = roundFigure(site.mine);
        site.theirs = roundFigure(site.theirs);
        // Each site's sources are ordered by change, as its sources' substances were above.
        sortByChange(site.children);
        e.sites << site;
    }
    // Sites are ordered last, after every site total is final.
    sortByChange(e.sites);
    return e;
}

} // namespace kal
