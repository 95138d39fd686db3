/*
 * Turns a table read from a delimited text file or a spreadsheet into emission records of a year,
 * either annual or quarterly. planImport maps header titles to known columns and checks each line
 * into an ImportPlan. It throws only when the whole file is unusable and otherwise lists problems
 * per line. match then decides, for each line, whether it updates an existing annual record or
 * adds one. countImport combines both into a preview of counts. applyImport writes in one
 * transaction under a year lock, and only when neither planning nor matching found any problem.
 * importInventory runs planning and writing one after the other.
 */
#include "importer.h"
#include "inventory/core/inventory.h"
#include "store/dberror.h"
#include "store/worklock.h"
#include "store/fbtransaction.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kal {

// Builds "Строка N, столбец «…», значение «…»: reason". The column part appears only when a column
// is named. The value part appears when a column or a value is present, so a named column with an
// empty cell shows «».
QString ImportProblem::text() const
{
    // A value may be a whole file swallowed by an open quote: a short excerpt says enough.
    QString shown = value;
    // Line breaks become spaces, so the message stays on one line.
    shown.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Example: a value of 100 characters keeps its first 57 and gains an ellipsis, 58 characters
    // in all.
    if (shown.size() > 60)
        shown = shown.left(57) + QStringLiteral("…");
    QString where = QStringLiteral("Строка %1").arg(line);
    if (!column.isEmpty())
        where += QStringLiteral(", столбец «%1»").arg(column);
    if (!column.isEmpty() || !value.isEmpty())
        where += QStringLiteral(", значение «%1»").arg(shown);
    return QStringLiteral("%1: %2").arg(where, reason);
}

QString importModeName(ImportMode mode)
{
    // Any mode other than Update and Add gets the Replace name.
    switch (mode) {
    case ImportMode::Update: return QStringLiteral("Обновить и добавить");
    case ImportMode::Add: return QStringLiteral("Добавить");
    default: return QStringLiteral("Заменить");
    }
}

namespace {

// The order matches Titles, and ColumnCount is their number. Quarter belongs only to quarterly
// tables; Type, Group, GasAll, Catch and Util only to annual ones.
enum Col { Site, Address, Source, Code, Name, NormPdv, NormVsv, All, Pdv, Vsv, Slv, Quarter, Type, Group, GasAll,
           Catch, Util, ColumnCount };
const char *const Titles[ColumnCount] = {"Промплощадка", "Адрес", "Источник", "Код ЗВ", "Наименование ЗВ", "ПДВ", "ВСВ",
                                         "Выброс всего", "в т.ч. ПДВ", "в т.ч. ВСВ", "в т.ч. СЛВ", "Квартал",
                                         "Тип источника", "Группа", "Поступило на очистку", "Уловлено", "Утилизировано"};
// The figures of a line, in the order of ImportPlan::Line::figures.
const Col Figures[9] = {NormPdv, NormVsv, All, Pdv, Vsv, Slv, GasAll, Catch, Util};

// Figures holds the nine figure columns; index 2 is the total, 3 to 5 its three parts, 6 to 8 the
// cleaning figures.
QString title(Col c) { return QString::fromUtf8(Titles[c]); }

// A title as people write it: blanks of any kind, any letter case, a unit after a comma or
// in brackets ("Выброс всего, т/год", "ПДВ (т)").
int columnOf(const QString &written)
{
    // Any whitespace, including no-break (U+00A0) and narrow no-break (U+202F) spaces, becomes a
    // plain space, and simplified collapses the runs. Example: "Выброс  всего" becomes "Выброс
    // всего".
    QString t;
    for (QChar c : written)
        t += c.isSpace() || c == QChar(0x00A0) || c == QChar(0x202F) ? QLatin1Char(' ') : c;
    t = t.simplified();
    // "в т. ч.", "в т.ч", "в том числе" and the grid's own words all name the parts.
    static const QRegularExpression part(QStringLiteral("^в\\s*(т\\.?\\s*ч\\.?|том\\s+числе)\\s*"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Example: "В т. ч. ВСВ" and "в том числе ВСВ" both become "в т.ч. ВСВ".
    t.replace(part, QStringLiteral("в т.ч. "));
    static const std::pair<const char *, const char *> aliases[] = {{"Выброс в пределах ПДВ", "в т.ч. ПДВ"},
                                                                   {"Выброс в пределах ВСВ", "в т.ч. ВСВ"},
                                                                   {"Выброс сверх лимита", "в т.ч. СЛВ"}};
    // Only the matching prefix is replaced, so a unit survives for the cut below. Example: "Выброс
    // в пределах ПДВ, т" becomes "в т.ч. ПДВ, т".
    for (const auto &[alias, meant] : aliases)
        if (t.startsWith(QString::fromUtf8(alias), Qt::CaseInsensitive))
            t = QString::fromUtf8(meant) + t.mid(QString::fromUtf8(alias).size());
    // The whole text is tried first, then the text before the first comma, then the text before
    // the first bracket. Example: "ПДВ (т)" yields the candidate "ПДВ". A cut character at
    // position 0 adds no candidate.
    QStringList candidates{t};
    for (QChar cut : {QLatin1Char(','), QLatin1Char('(')})
        if (const int at = t.indexOf(cut); at > 0)
            candidates << t.left(at).trimmed();
    // Returns the first column whose title equals a candidate case-insensitively, or -1 when none
    // does.
    for (const QString &candidate : candidates)
        for (int c = 0; c < ColumnCount; ++c)
            if (candidate.compare(title(Col(c)), Qt::CaseInsensitive) == 0)
                return c;
    return -1;
}

// Names of sites and sources meet whatever their letter case and blanks: "ИЗА  0001 котельная"
// in a file is the year's "ИЗА 0001 Котельная".
QString nameKey(const QString &name) { return name.simplified().toCaseFolded(); }

// The parts are joined by the 0x1F control character, so a name cannot merge into the next part.
// The names are folded; the code and the three flags are compared exactly as stored.
QString lineKey(const QString &site, const QString &source, int code, const QString &hc, const QString &hard,
                const QString &los)
{
    const QChar sep(0x1f);
    return nameKey(site) + sep + nameKey(source) + sep + QString::number(code) + sep + hc + sep + hard + sep + los;
}

// An absent figure becomes a typed null, so the column is written as NULL rather than 0.
QVariant bound(const std::optional<double> &v) { return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Double)); }

} // namespace

// The template order: a quarterly table starts with Quarter and has no type, group or cleaning
// columns, which only an annual table gets at its end.
QStringList importColumnTitles(bool quarterly)
{
    QStringList t;
    if (quarterly)
        t << title(Quarter);
    for (Col c : {Site, Address, Source, Code, Name, NormPdv, NormVsv, All, Pdv, Vsv, Slv})
        t << title(c);
    if (!quarterly)
        for (Col c : {Type, Group, GasAll, Catch, Util})
            t << title(c);
    return t;
}

QList<int> quartersOf(const ImportTable &table, int currentQuarter)
{
    // With several quarter columns, the last one wins, because the loop does not stop at the
    // first.
    int column = -1;
    for (int i = 0; i < table.header.size(); ++i)
        if (columnOf(table.header[i]) == Quarter)
            column = i;
    QList<int> quarters;
    for (const QStringList &row : table.rows) {
        // Without a quarter column, every row counts as currentQuarter. Values outside 1 to 4,
        // including unparsable ones that read as 0, are skipped. Example: rows "2", "1", "2" give
        // [1, 2].
        const int q = column < 0 ? currentQuarter : row.value(column).trimmed().toInt();
        if (q >= 1 && q <= 4 && !quarters.contains(q))
            quarters << q;
    }
    std::sort(quarters.begin(), quarters.end());
    return quarters;
}

ImportPlan planImport(const QSqlDatabase &service, const ImportTable &table, bool quarterly, std::optional<int> quarter)
{
    ImportPlan plan;
    plan.quarterly = quarterly;
    plan.tableLines = int(table.rows.size());
    const int headerLine = 1; // the header is the first line of the table
    int at[ColumnCount];
    // at[c] is the table column holding known column c, or -1 when the table lacks it.
    std::fill(std::begin(at), std::end(at), -1);
    for (int i = 0; i < table.header.size(); ++i) {
        const int c = columnOf(table.header[i]);
        // A column that belongs to the other kind of import is treated like an unknown one, so its
        // values are never read.
        if (c < 0 || (quarterly && (c == Type || c == Group || c == GasAll || c == Catch || c == Util))
            || (!quarterly && c == Quarter)) {
            // An unknown column is read by nobody: the summary names it (an untitled one only
            // when it holds something).
            const bool filled = std::any_of(table.rows.begin(), table.rows.end(),
                                            [i](const QStringList &r) { return !r.value(i).trimmed().isEmpty(); });
            if (!table.header[i].trimmed().isEmpty())
                plan.ignoredColumns << table.header[i].trimmed();
            else if (filled)
                plan.ignoredColumns << QStringLiteral("столбец %1 без заголовка").arg(i + 1);
            continue;
        }
        // The first occurrence is kept. The duplicate becomes a problem, and since any problem
        // stops applyImport, the file cannot be loaded until one copy is removed.
        if (at[c] >= 0) {
            plan.problems.append({headerLine, table.header[i].trimmed(), QString(),
                                  QStringLiteral("столбец «%1» встречается дважды (столбцы %2 и %3): оставьте один")
                                      .arg(title(Col(c)))
                                      .arg(at[c] + 1)
                                      .arg(i + 1)});
            continue;
        }
        at[c] = i;
    }
    QStringList missing;
    // Only site, source and code are required. Every other column may be absent, and its values
    // then stay empty.
    for (Col c : {Site, Source, Code})
        if (at[c] < 0)
            missing << QStringLiteral("«%1»").arg(title(c));
    if (!missing.isEmpty())
        throw DbError(QStringLiteral("В первой строке файла нет столбцов %1.").arg(missing.join(QStringLiteral(", "))));
    // A quarterly table without a quarter column needs the quarter argument. importInventory
    // always passes one, so there this throw cannot fire.
    if (quarterly && at[Quarter] < 0 && !quarter)
        throw DbError(QStringLiteral("В таблице нет столбца «Квартал»: укажите квартал, в который загрузить данные "
                                     "(в командной строке — параметром --quarter N)."));
    // Figures under titles the program does not know would load the records without a figure.
    if (std::none_of(std::begin(Figures), std::end(Figures), [&at](Col c) { return at[c] >= 0; })
        && !plan.ignoredColumns.isEmpty())
        throw DbError(QStringLiteral("В таблице не распознан ни один столбец с нормативами или выбросами; не распознаны "
                                     "столбцы: %1. Назовите столбцы, как в шаблоне: «ПДВ», «ВСВ», «Выброс всего», "
                                     "«в т.ч. ПДВ», «в т.ч. ВСВ», «в т.ч. СЛВ».")
                          .arg(plan.ignoredColumns.join(QStringLiteral(", "))));

    // The reference: flags and names by code.
    struct Reference {
        QString name, hydrocarbon, hard, los;
    };
    QHash<int, Reference> reference;
    // The MATERIALS reference, keyed by code, gives each accepted line its flags and, when the
    // file leaves it blank, its name. A code missing here refuses the line.
    QSqlQuery ref = execSql(service, QStringLiteral("select CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS from MATERIALS"));
    while (nextRow(ref))
        reference.insert(ref.value(0).toInt(), {ref.value(1).toString(), ref.value(2).toString(), ref.value(3).toString(),
                                                ref.value(4).toString()});

    // What the reader could not read stands first on its line.
    for (const auto &[line, reason] : table.readProblems)
        plan.problems.append({line, QString(), QString(), reason});

    // Only a delimited text read has a separator. Spreadsheets are checked below with different
    // length rules.
    const bool csv = !table.separator.isNull();
    for (int r = 0; r < table.rows.size(); ++r) {
        const QStringList &row = table.rows[r];
        ImportPlan::Line l;
        l.line = table.lines.value(r, r + 2);
        // An absent column reads as an empty cell, so the checks below need no separate case for
        // it.
        auto cell = [&](Col c) { return at[c] < 0 ? QString() : row.value(at[c]); };
        auto problem = [&](Col c, const QString &reason) { plan.problems.append({l.line, title(c), cell(c), reason}); };
        auto lineProblem = [&](const QString &reason) { plan.problems.append({l.line, QString(), QString(), reason}); };

        // A line of other length than the header shifts or cuts its figures: it is refused.
        if (csv && row.size() != table.header.size()) {
            // Example: with the "," separator, "1,5" splits into two values, the row gets longer
            // than the header, and the hint about decimal commas is added.
            QString reason = QStringLiteral("в строке %1 значений, а в заголовке %2 столбцов").arg(row.size()).arg(table.header.size());
            if (row.size() > table.header.size() && table.separator == QLatin1Char(','))
                reason += QStringLiteral(": вероятно, числа записаны с десятичной запятой в файле с разделителем «,» — "
                                         "сохраните таблицу с разделителем «;» или заключите числа в кавычки");
            else if (row.size() < table.header.size() && r == table.rows.size() - 1 && table.lastLineUnterminated)
                reason += QStringLiteral(": строка обрезана, файл записан не полностью");
            lineProblem(reason);
            continue;
        }
        // In a spreadsheet, a shorter row is allowed because missing cells read as empty. A longer
        // one has a value with no title.
        if (!csv && row.size() > table.header.size()) {
            lineProblem(QStringLiteral("значение в столбце %1, у которого нет заголовка (заголовок таблицы — ее первая строка, "
                                       "в одну строку)")
                            .arg(row.size()));
            continue;
        }
        // Formula cells without a cached value are reported cell by cell, but the line is still
        // checked further, so every problem of the line is listed together.
        for (int c = 0; c < row.size(); ++c)
            if (table.withoutValue.contains(ImportTable::cellKey(r, c))) {
                const int known = columnOf(table.header.value(c));
                plan.problems.append({l.line, known >= 0 ? title(Col(known)) : table.header.value(c), QString(),
                                      QStringLiteral("формула без вычисленного значения: откройте файл в Excel, "
                                                     "пересчитайте его и сохраните")});
            }

        // Text over the limit is reported, but the value is still kept, so the remaining checks
        // run on it.
        auto text = [&](Col c, int limit) {
            const QString v = siteSourceName(cell(c));
            if (characterCount(v) > limit)
                problem(c, QStringLiteral("текст длиннее %1 символов").arg(limit));
            return v;
        };
        l.site = text(Site, 500);
        l.source = text(Source, 500);
        l.address = text(Address, 500);
        l.name = text(Name, 2000);
        if (l.site.isEmpty())
            problem(Site, QStringLiteral("не указана промплощадка"));
        if (l.source.isEmpty())
            problem(Source, QStringLiteral("не указан источник"));
        bool ok = false;
        l.code = codeSearchText(cell(Code)).toInt(&ok);
        // An empty code gets a hint when any cell of the row starts with "итого" or equals
        // "всего", the usual marks of a totals line.
        if (cell(Code).trimmed().isEmpty()) {
            // A line of totals at the foot of a spreadsheet has no code.
            const bool totals = std::any_of(row.begin(), row.end(), [](const QString &v) {
                const QString t = v.trimmed().toLower();
                return t.startsWith(QStringLiteral("итого")) || t == QStringLiteral("всего");
            });
            problem(Code, totals ? QStringLiteral("не указан код вещества: похоже, это строка итогов — удалите ее из таблицы")
                                 : QStringLiteral("не указан код вещества"));
        } else if (!ok || !reference.contains(l.code)) {
            problem(Code, QStringLiteral("код вещества не найден в справочнике"));
        } else {
            // The name comes from the reference only when the file left it blank. The three flags
            // always come from the reference.
            const Reference &rf = reference[l.code];
            if (l.name.isEmpty())
                l.name = rf.name;
            l.hydrocarbon = rf.hydrocarbon;
            l.hard = rf.hard;
            l.los = rf.los;
        }
        for (int i = 0; i < 9; ++i) {
            const Col c = Figures[i];
            // present records that the column exists, even over an empty cell. In Update mode, an
            // existing column with an empty cell writes NULL over the stored figure.
            l.present[i] = at[c] >= 0;
            const QString v = cell(c);
            if (v.trimmed().isEmpty())
                continue;
            // Checks run in order: not a number, then negative, then above MaxAmount. Only a value
            // passing all three is stored.
            const std::optional<double> d = parseAmount(v);
            if (!d)
                problem(c, QStringLiteral("не является числом"));
            else if (*d < 0)
                problem(c, QStringLiteral("отрицательное значение"));
            else if (*d > MaxAmount)
                problem(c, QStringLiteral("больше 10¹² т: это не выброс, проверьте число"));
            else
                l.figures[i] = d;
        }
        // The inventory's rule: the total is the sum of its three parts.
        std::optional<double> &total = l.figures[2];
        // A part counts as given when its cell held a valid number; empty parts add 0 to the sum.
        const bool parts = l.figures[3] || l.figures[4] || l.figures[5];
        const double sum = l.figures[3].value_or(0) + l.figures[4].value_or(0) + l.figures[5].value_or(0);
        // Example: a total of 2 with parts 1.2 and 0.3 differs from their sum 1.5 by more than
        // 0.0005 and is refused. With no total and the same parts, the total becomes
        // roundFigure(1.5). A total alone is refused unless it is 0.
        if (total && !parts && *total != 0)
            problem(All, QStringLiteral("указан только выброс всего: заполните «в т.ч. ПДВ», «в т.ч. ВСВ» и «в т.ч. СЛВ» "
                                        "(выброс всего — их сумма, его можно не заполнять)"));
        else if (total && parts && std::fabs(*total - sum) > 0.0005)
            problem(All, QStringLiteral("не равен сумме «в т.ч. ПДВ», «в т.ч. ВСВ» и «в т.ч. СЛВ» (%1)").arg(figureText(sum, 3)));
        else if (parts)
            total = roundFigure(sum);
        // Given parts make the total present, so the computed sum is written even when the table
        // has no total column.
        l.present[2] = l.present[2] || parts;
        if (quarterly) {
            if (at[Quarter] < 0) {
                // Reached only when planImport was given a quarter, because the check before the
                // loop throws otherwise.
                l.quarter = *quarter;
            } else {
                l.quarter = cell(Quarter).trimmed().toInt(&ok);
                if (!ok || l.quarter < 1 || l.quarter > 4)
                    problem(Quarter, QStringLiteral("квартал должен быть числом от 1 до 4"));
            }
        } else {
            // Empty, "0" or the zero word give 0; "1" or the one word give 1. The cell is
            // lower-cased before the comparison. Anything else is a problem and reads as 0.
            auto choice = [&](Col c, const char *zero, const char *one) {
                const QString v = cell(c).trimmed().toLower();
                if (v.isEmpty() || v == QLatin1String("0") || v == QString::fromUtf8(zero))
                    return 0;
                if (v == QLatin1String("1") || v == QString::fromUtf8(one))
                    return 1;
                problem(c, QStringLiteral("допустимо «%1» или «%2» (0 или 1)").arg(QString::fromUtf8(zero), QString::fromUtf8(one)));
                return 0;
            };
            l.type = choice(Type, "организованный", "неорганизованный");
            l.group = choice(Group, "технология", "энергетика");
        }
        plan.lines << l;
    }
    // The quarters come from every line with a valid quarter, including lines refused for other
    // reasons.
    if (quarterly) {
        for (const ImportPlan::Line &l : plan.lines)
            if (l.quarter >= 1 && l.quarter <= 4 && !plan.quarters.contains(l.quarter))
                plan.quarters << l.quarter;
        std::sort(plan.quarters.begin(), plan.quarters.end());
    }
    // The sort is stable, so the read problems stay first within their line and the rest keep
    // their checking order.
    std::stable_sort(plan.problems.begin(), plan.problems.end(),
                     [](const ImportProblem &a, const ImportProblem &b) { return a.line < b.line; });
    return plan;
}

bool yearHasRecords(const QSqlDatabase &data, qint64 idYear)
{
    // True when the year holds at least one annual emission record.
    return scalar(data, QStringLiteral("select count(*) from MATTERS where ID_YEAR = ?"), {idYear}).toInt() > 0;
}

namespace {

// Rules as they read inside a sentence.
QStringList lowerFirst(QStringList rules)
{
    // Lower-cases the first character of each rule, so the rules read naturally after a colon.
    // Empty rules are left alone.
    for (QString &r : rules)
        if (!r.isEmpty())
            r[0] = r[0].toLower();
    return rules;
}

// The year's records by what matches a line of the file: site and source names, code, flags;
// with the figures of cleaning each one holds.
QHash<QString, QList<qint64>> recordsByLine(const QSqlDatabase &data, qint64 idYear, QHash<qint64, MatterFigures> *figures)
{
    // Maps each lineKey to the ids of the year's records, in ascending id order. Each id's total
    // and cleaning figures go to *figures, where a NULL reads as 0.
    QHash<QString, QList<qint64>> records;
    const QString sql = QStringLiteral(
        "select o.NAME, p.NAME, m.CODE, m.IS_HYDROCARBON, m.IS_HARD, m.IS_LOS, m.\"_ID_MATTER\", m.OUT_FACT_ALL, m.GAS_ALL, "
        "m.GAS_TO_CLEAN_CATCH, m.GAS_TO_CLEAN_UTIL from MATTERS m "
        "join POLLUTERS p on p.\"_ID_POLLUTER\" = m.ID_POLLUTER join OBJECTSNV o on o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV "
        "where m.ID_YEAR = ? order by m.\"_ID_MATTER\"");
    // Both reading paths below feed rows through this one function. Column positions follow the
    // select list.
    auto add = [&](const QVariantList &r) {
        const qint64 key = r[6].toLongLong();
        records[lineKey(r[0].toString(), r[1].toString(), r[2].toInt(), r[3].toString(), r[4].toString(), r[5].toString())]
            << key;
        MatterFigures &f = (*figures)[key];
        f.all = r[7].toDouble();
        f.gasAll = r[8].toDouble();
        f.gasCatch = r[9].toDouble();
        f.gasUtil = r[10].toDouble();
    };
    // When a transaction is active on the connection, the read goes through it; otherwise a plain
    // query runs.
    if (FbTransaction *tx = FbTransaction::active(data)) {
        tx->rows(sql, {idYear}, add);
    } else {
        QSqlQuery q = execSql(data, sql, {idYear});
        while (nextRow(q)) {
            QVariantList row;
            for (int c = 0; c < 11; ++c)
                row << q.value(c);
            add(row);
        }
    }
    return records;
}

// What each line does in a mode: the record it updates (-1: it is added), or its problem.
struct Matching {
    // targets runs parallel to plan.lines: a record id to update, or -1 for a line that adds a
    // record or was refused.
    QList<qint64> targets;
    QList<ImportProblem> problems;
};

Matching match(const QSqlDatabase &data, qint64 idYear, const ImportPlan &plan, ImportMode mode)
{
    Matching m;
    m.targets = QList<qint64>(plan.lines.size(), -1);
    // Quarterly lines never update; every one adds to its quarter.
    if (plan.quarterly)
        return m;
    QHash<qint64, MatterFigures> stored;
    // Records are loaded only for Update. In other modes the hash is empty, every line adds, and
    // only the cleaning check below can refuse one.
    const QHash<QString, QList<qint64>> records =
        mode == ImportMode::Update ? recordsByLine(data, idYear, &stored) : QHash<QString, QList<qint64>>();
    QHash<QString, int> firstLine;
    // The record a line updates, -1 when it adds one; nothing when the line is refused.
    auto target = [&](const ImportPlan::Line &l) -> std::optional<qint64> {
        const QString key = lineKey(l.site, l.source, l.code, l.hydrocarbon, l.hard, l.los);
        const QList<qint64> found = records.value(key);
        if (found.isEmpty())
            return -1;
        // Several stored records share the key, so the line cannot tell which one to update.
        if (found.size() > 1) {
            m.problems.append({l.line, QString(), QString(),
                               QStringLiteral("в году %1 записей вещества %2 на источнике «%3» промплощадки «%4»: неясно, "
                                              "какую обновить — удалите лишние или загрузите в режиме «Добавить»")
                                   .arg(found.size())
                                   .arg(l.code)
                                   .arg(l.source, l.site)});
            return std::nullopt;
        }
        // The second file line for the same record is refused, and the message points to the first
        // one.
        if (firstLine.contains(key)) {
            m.problems.append({l.line, QString(), QString(),
                               QStringLiteral("повторяет строку %1 (та же промплощадка, источник и вещество): запись "
                                              "обновляется один раз")
                                   .arg(firstLine.value(key))});
            return std::nullopt;
        }
        firstLine.insert(key, l.line);
        return found.first();
    };
    for (int i = 0; i < plan.lines.size(); ++i) {
        const ImportPlan::Line &l = plan.lines[i];
        const std::optional<qint64> t = target(l);
        if (!t)
            continue;
        m.targets[i] = *t;
        // The record as it will be: the file's columns over what the record holds.
        MatterFigures f = *t >= 0 ? stored.value(*t) : MatterFigures();
        auto take = [&l](int figure, double &into) {
            if (l.present[figure])
                into = l.figures[figure].value_or(0);
        };
        take(2, f.all);
        take(6, f.gasAll);
        take(7, f.gasCatch);
        take(8, f.gasUtil);
        // cleaningContradiction returns the broken rules one per line, or an empty string when the
        // figures agree. The rules are joined with "; " into one message.
        const QString broken = cleaningContradiction(f);
        if (!broken.isEmpty())
            m.problems.append({l.line, QString(), QString(),
                               QStringLiteral("газопылеочистка противоречит выбросу%1: %2")
                                   .arg(*t >= 0 ? QStringLiteral(" (вместе с цифрами записи в году)") : QString(),
                                        lowerFirst(broken.split(QLatin1Char('\n'))).join(QStringLiteral("; ")))});
    }
    return m;
}

int refusedLines(const QList<ImportProblem> &problems)
{
    QSet<int> lines;
    for (const ImportProblem &p : problems)
        lines.insert(p.line);
    return int(lines.size());
}

} // namespace

// Previews an import without writing. Planning and matching problems are merged and ordered by
// line, and each line not refused counts as an update or an addition.
ImportCounts countImport(const QSqlDatabase &data, qint64 idYear, const ImportPlan &plan, ImportMode mode)
{
    ImportCounts c;
    const Matching m = match(data, idYear, plan, mode);
    c.problems = plan.problems + m.problems;
    std::stable_sort(c.problems.begin(), c.problems.end(),
                     [](const ImportProblem &a, const ImportProblem &b) { return a.line < b.line; });
    QSet<int> refused;
    for (const ImportProblem &p : c.problems)
        refused.insert(p.line);
    c.refused = refusedLines(c.problems);
    for (int i = 0; i < plan.lines.size(); ++i) {
        if (refused.contains(plan.lines[i].line))
            continue;
        // Only Update mode can give a target of 0 or more, so Add and Replace count every accepted
        // line as an addition.
        if (m.targets[i] >= 0)
            ++c.update;
        else
            ++c.add;
    }
    return c;
}

// Writes the plan. Any problem from planning or matching returns it without a write. A cancel from
// progress returns an empty result marked cancelled.
ImportResult applyImport(const QSqlDatabase &data, qint64 idYear, const ImportPlan &plan, ImportMode mode,
                         const std::function<bool(int, int)> &progress)
{
    ImportResult result;
    result.ignoredColumns = plan.ignoredColumns;
    result.problems = plan.problems;
    // A single problem anywhere blocks the whole import, before the lock and the transaction are
    // taken.
    if (!result.problems.isEmpty())
        return result;
    const bool quarterly = plan.quarterly;
    // The year lock is taken before the transaction.
    const WorkLock lock(data, WorkLock::Year, idYear);
    // One transaction through the client library: all or nothing.
    FbTransaction tx(data);
    // Matching runs again here, under the lock and in the transaction, rather than reusing the
    // preview. The targets then reflect the records as they stand at write time.
    const Matching m = match(data, idYear, plan, mode);
    if (!m.problems.isEmpty()) {
        result.problems = m.problems;
        return result;
    }
    // Each quarter present in the file is fully replaced. Its records, then its sources, then its
    // sites are deleted, children before parents. Other quarters stay as they are.
    if (quarterly) {
        result.quarters = plan.quarters;
        for (int q : result.quarters) {
            tx.exec(QStringLiteral("delete from MATTERS_Q where ID_YEAR = ? and QUARTER = ?"), {idYear, q});
            tx.exec(QStringLiteral("delete from POLLUTERS_Q where ID_OBJECTNV_Q in (select \"_ID_OBJECTNV_Q\" "
                                   "from OBJECTSNV_Q where ID_YEAR = ? and QUARTER = ?)"),
                    {idYear, q});
            tx.exec(QStringLiteral("delete from OBJECTSNV_Q where ID_YEAR = ? and QUARTER = ?"), {idYear, q});
        }
    } else if (mode == ImportMode::Replace) {
        // Replace deletes the year's records but keeps its sites and sources, which are reused
        // below by name. Add deletes nothing.
        tx.exec(QStringLiteral("delete from MATTERS where ID_YEAR = ?"), {idYear});
    }
    // Caches of site and source ids by folded name, filled from the year for an annual import. For
    // a quarterly import they start empty, because the quarters were just cleared.
    QHash<QString, qint64> sites, sources;
    if (!quarterly) { // the year's sites and sources are found by name
        tx.rows(QStringLiteral("select o.\"_ID_OBJECTNV\", o.NAME, p.\"_ID_POLLUTER\", p.NAME from OBJECTSNV o left join "
                               "POLLUTERS p on p.ID_OBJECTNV = o.\"_ID_OBJECTNV\" where o.ID_YEAR = ? order by 1, 3"),
                {idYear}, [&](const QVariantList &r) {
                    // Rows come in ascending id order, so when two sites share a name, the lower
                    // id is used.
                    if (!sites.contains(nameKey(r[1].toString())))
                        sites.insert(nameKey(r[1].toString()), r[0].toLongLong());
                    // A source is keyed by its site id and its folded name. The left join yields
                    // sites with no sources, whose null source id is skipped.
                    const QString key = r[0].toString() + QLatin1Char('\x1f') + nameKey(r[3].toString());
                    if (!r[2].isNull() && !sources.contains(key))
                        sources.insert(key, r[2].toLongLong());
                });
    }
    const QString table = quarterly ? QStringLiteral("MATTERS_Q") : QStringLiteral("MATTERS");
    const QString quarterColumn = quarterly ? QStringLiteral("QUARTER, ") : QString();
    const QString gas = quarterly ? QString() : QStringLiteral(", GAS_ALL, GAS_TO_CLEAN_CATCH, GAS_TO_CLEAN_UTIL");
    const QString columns = QStringLiteral("ID_YEAR, %1ID_POLLUTER, CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS, "
                                           "SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, "
                                           "OUT_FACT_SLV%2")
                                .arg(quarterColumn, gas);
    // Parameters per record: year, source, code, name, three flags and six figures make 13.
    // Quarterly adds the quarter (14); annual adds the three cleaning figures (16).
    const int perRecord = quarterly ? 14 : 16;
    FbTransaction::Statement &insert =
        tx.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                       .arg(table, columns, QStringList(perRecord, QStringLiteral("?")).join(QStringLiteral(", "))));
    // Records go to the engine BatchRecords at a time, in one block of statements: one call
    // instead of one a record. A block's parameters must fit the engine's message, hence names
    // of at most BatchName characters; a record with a longer name is written alone.
    constexpr int BatchRecords = 20, BatchName = 500;
    FbTransaction::Statement *batch = nullptr;
    {
        // The types of a record's parameters, in the order of its columns.
        QStringList types{QStringLiteral("integer")};
        // The quarter follows the year, matching the column order built above.
        if (quarterly)
            types << QStringLiteral("integer");
        types << QStringLiteral("integer") << QStringLiteral("integer")
              << QStringLiteral("varchar(%1) character set utf8").arg(BatchName);
        for (int f = 0; f < 3; ++f)
            types << QStringLiteral("varchar(1)");
        // Everything after the three flags is a figure.
        while (types.size() < perRecord)
            types << QStringLiteral("double precision");
        QStringList parameters, statements;
        // Each record's parameters are named P<record>_<column>. Example: in an annual import,
        // P0_3 is the first record's NAME. The block holds 20 insert statements.
        for (int r = 0; r < BatchRecords; ++r) {
            QStringList names;
            for (int c = 0; c < perRecord; ++c) {
                const QString name = QStringLiteral("P%1_%2").arg(r).arg(c);
                parameters << QStringLiteral("%1 %2 = ?").arg(name, types[c]);
                names << QLatin1Char(':') + name;
            }
            statements << QStringLiteral("insert into %1 (%2) values (%3);").arg(table, columns, names.join(QStringLiteral(", ")));
        }
        batch = &tx.prepare(QStringLiteral("execute block (%1) as begin %2 end")
                                .arg(parameters.join(QStringLiteral(", ")), statements.join(QLatin1Char(' '))));
    }
    // pending is flat: perRecord values per record, in column order.
    QVariantList pending;
    int pendingRecords = 0;
    // Only a full group of 20 uses the block statement; a shorter remainder goes record by record.
    // Example: 47 short-named records make two blocks and then seven single inserts.
    auto writePending = [&] {
        if (pendingRecords == BatchRecords) {
            batch->execute(pending);
        } else {
            for (int r = 0; r < pendingRecords; ++r)
                insert.execute(pending.mid(r * perRecord, perRecord));
        }
        pending.clear();
        pendingRecords = 0;
    };
    // This array runs parallel to Figures and to l.figures.
    const char *const figureColumns[9] = {"SET_NORM_PDV", "SET_NORM_VSV", "OUT_FACT_ALL", "OUT_FACT_PDV", "OUT_FACT_VSV",
                                          "OUT_FACT_SLV", "GAS_ALL", "GAS_TO_CLEAN_CATCH", "GAS_TO_CLEAN_UTIL"};
    // Thrown when progress asks to stop. The commit is then skipped and the result is cleared down
    // to the cancelled flag.
    struct Cancelled {};
    try {
        int done = 0;
        for (int i = 0; i < plan.lines.size(); ++i) {
            const ImportPlan::Line &l = plan.lines[i];
            // progress is asked every 500 lines, with updated lines included. Example: at 500 and
            // 1000 of 1200 lines, and not after the last 200.
            if (progress && ++done % 500 == 0 && !progress(done, int(plan.lines.size())))
                throw Cancelled{};
            // The update sets only the columns the file has, so figures outside the file stay as
            // stored.
            if (m.targets[i] >= 0) {
                // A matched record takes the figures of the columns the file has.
                QStringList sets;
                QVariantList values;
                for (int f = 0; f < 9; ++f)
                    if (l.present[f]) {
                        sets << QString::fromLatin1(figureColumns[f]) + QStringLiteral(" = ?");
                        values << bound(l.figures[f]);
                    }
                // A matched line with no figure columns writes nothing but still counts as
                // updated.
                if (!sets.isEmpty()) {
                    values << m.targets[i];
                    tx.exec(QStringLiteral("update MATTERS set %1 where \"_ID_MATTER\" = ?").arg(sets.join(QStringLiteral(", "))),
                            values);
                }
                ++result.updated;
                continue;
            }
            // Quarterly sites are keyed by quarter as well, because each quarter has its own site
            // rows.
            const QString siteKey =
                quarterly ? QString::number(l.quarter) + QLatin1Char('\x1f') + nameKey(l.site) : nameKey(l.site);
            qint64 site = sites.value(siteKey, -1);
            // A site is created on the first line that names it, then cached so later lines reuse
            // it.
            if (site < 0) {
                if (quarterly)
                    site = tx.exec(QStringLiteral("insert into OBJECTSNV_Q (\"_ID_OBJECTNV_Q\", ID_YEAR, QUARTER, NAME, ADDRESS) "
                                                  "values (gen_id(GEN_OBJECTSNV_Q_ID, 1), ?, ?, ?, ?) returning \"_ID_OBJECTNV_Q\""),
                                   {idYear, l.quarter, l.site, l.address})
                               .toLongLong();
                else
                    site = insertSite(data, idYear, l.site, l.address);
                sites.insert(siteKey, site);
                ++result.sitesAdded;
            }
            // The source key uses the site id, so equal source names on different sites stay
            // apart.
            const QString sourceKey = QString::number(site) + QLatin1Char('\x1f') + nameKey(l.source);
            qint64 source = sources.value(sourceKey, -1);
            if (source < 0) {
                if (quarterly)
                    source = tx.exec(QStringLiteral("insert into POLLUTERS_Q (\"_ID_POLLUTER_Q\", ID_OBJECTNV_Q, NAME) values "
                                                    "(gen_id(GEN_POLLUTERS_Q_ID, 1), ?, ?) returning \"_ID_POLLUTER_Q\""),
                                     {site, l.source})
                                 .toLongLong();
                else
                    source = insertSource(data, site, l.source, l.type, l.group);
                sources.insert(sourceKey, source);
                ++result.sourcesAdded;
            }
            // Values follow the columns list, and so each block parameter's type.
            QVariantList values = {idYear};
            if (quarterly)
                values << l.quarter;
            values << source << l.code << l.name << l.hydrocarbon << l.hard << l.los;
            for (int f = 0; f < 6; ++f)
                values << bound(l.figures[f]);
            if (!quarterly)
                for (int f = 6; f < 9; ++f)
                    values << bound(l.figures[f]);
            // The pending group is written first, so records still reach the database in file
            // order. The long name then goes through the single insert, whose parameter is not
            // limited to BatchName.
            if (l.name.size() > BatchName) {
                writePending();
                insert.execute(values);
            } else {
                pending += values;
                if (++pendingRecords == BatchRecords)
                    writePending();
            }
            ++result.records;
        }
        // Writes the last partial group, then commits everything at once.
        writePending();
        tx.commit();
    } catch (const Cancelled &) {
        result = ImportResult();
        result.cancelled = true;
    }
    return result;
}

ImportResult importInventory(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int currentQuarter,
                             const ImportTable &table, bool quarterly, ImportMode mode,
                             const std::function<bool(int, int)> &progress)
{
    // currentQuarter fills the optional quarter, so planImport's missing-quarter error is never
    // thrown from here. It serves only when the table has no quarter column.
    const ImportPlan plan = planImport(service, table, quarterly, currentQuarter);
    return applyImport(data, idYear, plan, mode, progress);
}

} // namespace kal
