#include "importer.h"
#include "inventory/core/inventory.h"
#include "store/dberror.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include "store/tdm.h"
#include "store/tablefile.h"
#include <QFile>
#include <algorithm>
#include <QHash>
#include <optional>

namespace kal {

QString ImportProblem::text() const
{
    return QStringLiteral("Строка %1, столбец «%2», значение «%3»: %4").arg(line).arg(column, value, reason);
}

namespace {

enum Col { Site, Address, Source, Code, Name, NormPdv, NormVsv, All, Pdv, Vsv, Slv, Quarter, Type, Group, GasAll,
           Catch, Util, ColumnCount };
const char *const Titles[ColumnCount] = {"Промплощадка", "Адрес", "Источник", "Код ЗВ", "Наименование ЗВ", "ПДВ", "ВСВ",
                                         "Выброс всего", "в т.ч. ПДВ", "в т.ч. ВСВ", "в т.ч. СЛВ", "Квартал",
                                         "Тип источника", "Группа", "Поступило на очистку", "Уловлено", "Утилизировано"};

struct Line {
    int line = 0;
    QString site, address, source, name;
    int code = 0, quarter = 0, type = 0, group = 0;
    std::optional<double> figures[9]; // norms ПДВ, ВСВ, all, ПДВ, ВСВ, СЛВ, gas all, catch, util
    QString hydrocarbon, hard, los;
};

QVariant bound(const std::optional<double> &v) { return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Double)); }

} // namespace

QList<int> quartersOf(const ImportTable &table, int currentQuarter)
{
    int column = -1;
    for (int i = 0; i < table.header.size(); ++i)
        if (table.header[i].trimmed().compare(QString::fromUtf8(Titles[Quarter]), Qt::CaseInsensitive) == 0)
            column = i;
    QList<int> quarters;
    for (const QStringList &row : table.rows) {
        const int q = column < 0 ? currentQuarter : row.value(column).trimmed().toInt();
        if (q >= 1 && q <= 4 && !quarters.contains(q))
            quarters << q;
    }
    std::sort(quarters.begin(), quarters.end());
    return quarters;
}

ImportResult importInventory(const QSqlDatabase &data, const QSqlDatabase &service, qint64 idYear, int currentQuarter,
                             const ImportTable &table, bool quarterly, const std::function<bool(int, int)> &progress)
{
    ImportResult result;
    int at[ColumnCount];
    std::fill(std::begin(at), std::end(at), -1);
    for (int i = 0; i < table.header.size(); ++i)
        for (int c = 0; c < ColumnCount; ++c)
            if (table.header[i].trimmed().compare(QString::fromUtf8(Titles[c]), Qt::CaseInsensitive) == 0)
                at[c] = i;
    QStringList missing;
    for (Col c : {Site, Source, Code})
        if (at[c] < 0)
            missing << QStringLiteral("«%1»").arg(QString::fromUtf8(Titles[c]));
    if (!missing.isEmpty())
        throw DbError(QStringLiteral("В первой строке файла нет столбцов %1.").arg(missing.join(QStringLiteral(", "))));

    // The reference: flags and names by code.
    struct Reference {
        QString name, hydrocarbon, hard, los;
    };
    QHash<int, Reference> reference;
    QSqlQuery ref = execSql(service, QStringLiteral("select CODE, NAME, IS_HYDROCARBON, IS_HARD, IS_LOS from MATERIALS"));
    while (nextRow(ref))
        reference.insert(ref.value(0).toInt(), {ref.value(1).toString(), ref.value(2).toString(), ref.value(3).toString(),
                                                ref.value(4).toString()});

    // Every line checked before anything is written.
    QList<Line> lines;
    for (int r = 0; r < table.rows.size(); ++r) {
        const QStringList &row = table.rows[r];
        Line l;
        l.line = table.lines.value(r, r + 2);
        auto cell = [&](Col c) { return at[c] < 0 ? QString() : row.value(at[c]); };
        auto problem = [&](Col c, const QString &reason) {
            result.problems.append({l.line, QString::fromUtf8(Titles[c]), cell(c), reason});
        };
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
        if (!ok || !reference.contains(l.code))
            problem(Code, QStringLiteral("код вещества не найден в справочнике"));
        else {
            const Reference &rf = reference[l.code];
            if (l.name.isEmpty())
                l.name = rf.name;
            l.hydrocarbon = rf.hydrocarbon;
            l.hard = rf.hard;
            l.los = rf.los;
        }
        const Col figures[9] = {NormPdv, NormVsv, All, Pdv, Vsv, Slv, GasAll, Catch, Util};
        for (int i = 0; i < 9; ++i) {
            const QString v = cell(figures[i]);
            if (v.trimmed().isEmpty())
                continue;
            const std::optional<double> d = parseAmount(v);
            if (!d)
                problem(figures[i], QStringLiteral("не является числом"));
            else if (*d < 0)
                problem(figures[i], QStringLiteral("отрицательное значение"));
            else
                l.figures[i] = d;
        }
        if (!l.figures[2] && (l.figures[3] || l.figures[4] || l.figures[5]))
            l.figures[2] = l.figures[3].value_or(0) + l.figures[4].value_or(0) + l.figures[5].value_or(0);
        if (quarterly) {
            l.quarter = at[Quarter] < 0 ? currentQuarter : cell(Quarter).trimmed().toInt(&ok);
            if (at[Quarter] >= 0 && (!ok || l.quarter < 1 || l.quarter > 4))
                problem(Quarter, QStringLiteral("квартал должен быть числом от 1 до 4"));
        } else {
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
        lines << l;
    }
    if (!result.problems.isEmpty())
        return result;
    if (quarterly)
        result.quarters = quartersOf(table, currentQuarter);

    struct Cancelled {};
    try {
        runInTransaction(data, [&] {
            for (int q : result.quarters) {
                execSql(data, QStringLiteral("delete from MATTERS_Q where ID_YEAR = ? and QUARTER = ?"), {idYear, q});
                execSql(data, QStringLiteral("delete from POLLUTERS_Q where ID_OBJECTNV_Q in (select \"_ID_OBJECTNV_Q\" "
                                             "from OBJECTSNV_Q where ID_YEAR = ? and QUARTER = ?)"),
                        {idYear, q});
                execSql(data, QStringLiteral("delete from OBJECTSNV_Q where ID_YEAR = ? and QUARTER = ?"), {idYear, q});
            }
            QHash<QString, qint64> sites, sources;
            if (!quarterly) { // the year's sites and sources are found by name
                QSqlQuery q = execSql(data, QStringLiteral("select o.\"_ID_OBJECTNV\", o.NAME, p.\"_ID_POLLUTER\", p.NAME "
                                                           "from OBJECTSNV o left join POLLUTERS p on p.ID_OBJECTNV = "
                                                           "o.\"_ID_OBJECTNV\" where o.ID_YEAR = ? order by 1, 3"),
                                      {idYear});
                while (nextRow(q)) {
                    if (!sites.contains(q.value(1).toString()))
                        sites.insert(q.value(1).toString(), q.value(0).toLongLong());
                    const QString key = q.value(0).toString() + QLatin1Char('\x1f') + q.value(3).toString();
                    if (!q.value(2).isNull() && !sources.contains(key))
                        sources.insert(key, q.value(2).toLongLong());
                }
            }
            QSqlQuery ins(data);
            const QString table = quarterly ? QStringLiteral("MATTERS_Q") : QStringLiteral("MATTERS");
            const QString quarterColumn = quarterly ? QStringLiteral("QUARTER, ") : QString();
            const QString gas = quarterly ? QString() : QStringLiteral(", GAS_ALL, GAS_TO_CLEAN_CATCH, GAS_TO_CLEAN_UTIL");
            if (!ins.prepare(QStringLiteral("insert into %1 (ID_YEAR, %2ID_POLLUTER, CODE, NAME, IS_HYDROCARBON, IS_HARD, "
                                            "IS_LOS, SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_ALL, OUT_FACT_PDV, OUT_FACT_VSV, "
                                            "OUT_FACT_SLV%3) values (?, %4?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?%5)")
                                 .arg(table, quarterColumn, gas, quarterly ? QStringLiteral("?, ") : QString(),
                                      quarterly ? QString() : QStringLiteral(", ?, ?, ?"))))
                throw DbError(errorText(ins));
            int done = 0;
            for (const Line &l : lines) {
                const QString siteKey = quarterly ? QString::number(l.quarter) + QLatin1Char('\x1f') + l.site : l.site;
                qint64 site = sites.value(siteKey, -1);
                if (site < 0) {
                    if (quarterly) {
                        site = TDM::newId(data, QStringLiteral("GEN_OBJECTSNV_Q_ID"));
                        execSql(data, QStringLiteral("insert into OBJECTSNV_Q (\"_ID_OBJECTNV_Q\", ID_YEAR, QUARTER, NAME, "
                                                     "ADDRESS) values (?, ?, ?, ?, ?)"),
                                {site, idYear, l.quarter, l.site, l.address});
                    } else {
                        site = insertSite(data, idYear, l.site, l.address);
                    }
                    sites.insert(siteKey, site);
                    ++result.sitesAdded;
                }
                const QString sourceKey = QString::number(site) + QLatin1Char('\x1f') + l.source;
                qint64 source = sources.value(sourceKey, -1);
                if (source < 0) {
                    if (quarterly) {
                        source = TDM::newId(data, QStringLiteral("GEN_POLLUTERS_Q_ID"));
                        execSql(data, QStringLiteral("insert into POLLUTERS_Q (\"_ID_POLLUTER_Q\", ID_OBJECTNV_Q, NAME) "
                                                     "values (?, ?, ?)"),
                                {source, site, l.source});
                    } else {
                        source = insertSource(data, site, l.source, l.type, l.group);
                    }
                    sources.insert(sourceKey, source);
                    ++result.sourcesAdded;
                }
                QVariantList values = {idYear};
                if (quarterly)
                    values << l.quarter;
                values << source << l.code << l.name << l.hydrocarbon << l.hard << l.los;
                for (int i = 0; i < 6; ++i)
                    values << bound(l.figures[i]);
                if (!quarterly)
                    for (int i = 6; i < 9; ++i)
                        values << bound(l.figures[i]);
                for (int i = 0; i < values.size(); ++i)
                    ins.bindValue(i, values[i]);
                if (!ins.exec())
                    throw DbError(errorText(ins));
                ++result.records;
                if (progress && ++done % 500 == 0 && !progress(done, int(lines.size())))
                    throw Cancelled{};
            }
        });
    } catch (const Cancelled &) {
        result = ImportResult();
        result.cancelled = true;
    }
    return result;
}

} // namespace kal
