/*
 * Turns the stored rows of the form's tables into FormTable, FormLine and FormCell values.
 * readFormTable builds its select list from sectionFields, so query column i always matches field
 * i. It files each value by the field's kind as the row number, the code, a text or a cell keyed
 * by form column number. readYearForm reads tables 0 to 5 in turn, and FormCell converts stored
 * values both ways while keeping the not-applicable mark apart from figures.
 */
#include "formmodel.h"
#include "sectiontables.h"
#include "store/sql.h"

namespace kal {

FormCell FormCell::stored(const QVariant &v)
{
    // The not-applicable mark is a stored double that isNotApplicable recognises; any other number
    // is a figure.
    if (v.isNull() || !v.isValid())
        return {};
    const double d = v.toDouble();
    return isNotApplicable(d) ? notApplicable() : figure(d);
}

QVariant FormCell::toStored() const
{
    // Empty and not-applicable cells both give a null of type Double, so the stored column type is
    // kept.
    return state == Figure ? QVariant(value) : QVariant(QMetaType(QMetaType::Double));
}

QString FormLine::name() const
{
    const auto it = texts.constFind(QStringLiteral("M_NAME"));
    // M_NAME wins whenever the key is present, even when its text is empty. With neither key the
    // result is an empty string.
    return it != texts.constEnd() ? *it : texts.value(QStringLiteral("ROW_NAME"));
}

const FormLine *FormTable::line(int row) const
{
    // Returns the first line with that row, as a pointer into lines; it becomes invalid once lines
    // is changed.
    for (const FormLine &l : lines)
        if (l.row == row)
            return &l;
    return nullptr;
}

FormLine *FormTable::line(int row)
{
    for (FormLine &l : lines)
        if (l.row == row)
            return &l;
    return nullptr;
}

FormCell FormTable::cell(int row, int column) const
{
    const FormLine *l = line(row);
    return l ? l->cell(column) : FormCell();
}

QString formTableName(int table)
{
    // Any number outside 1 to 5, 0 and negatives included, names the urgent table; for example 3
    // gives 2TP_S3.
    return table >= 1 && table <= 5 ? QStringLiteral("2TP_S%1").arg(table) : QStringLiteral("2TP_EXPRESS");
}

QString shownRowName(const QString &stored)
{
    QString name = stored;
    name.replace(QStringLiteral("(в пересчете на N02)"), QStringLiteral("(в пересчете на NO2)"));
    return name;
}

FormTable readFormTable(const QSqlDatabase &db, qint64 idYear, int table)
{
    FormTable t;
    t.table = table;
    const QList<FormField> &fields = sectionFields(table);
    // The free rows of sections 2 and 4 are numbered by their place in key order.
    const bool numbered = table == 2 || table == 4;
    const QString key = QStringLiteral("_ID_") + formTableName(table);
    QStringList columns;
    for (const FormField &f : fields)
        columns << (f.kind == FormKind::Row && numbered ? QStringLiteral("0") : quoteId(f.field));
    // Other tables sort by ROW and then by key, so lines that share a row number keep a fixed
    // order.
    QSqlQuery q = execSql(db,
                          QStringLiteral("select %1 from %2 where ID_YEAR = ? order by %3")
                              .arg(columns.join(QStringLiteral(", ")), quoteId(formTableName(table)),
                                   numbered ? quoteId(key) : QStringLiteral("\"ROW\", ") + quoteId(key)),
                          {idYear});
    while (nextRow(q)) {
        FormLine l;
        for (int i = 0; i < fields.size(); ++i) {
            const FormField &f = fields[i];
            const QVariant v = q.value(i);
            switch (f.kind) {
            case FormKind::Row:
                // For example, the third line read from section 4 gets 400 + 2 + 1 = 403.
                l.row = numbered ? (table == 2 ? 200 : 400) + int(t.lines.size()) + 1 : v.toInt();
                break;
            case FormKind::Code:
                l.code = v.toString().trimmed();
                break;
            case FormKind::Text:
                l.texts.insert(f.field, v.toString());
                break;
            default:
                l.cells.insert(f.number(), FormCell::stored(v));
                break;
            }
        }
        t.lines << l;
    }
    return t;
}

YearForm readYearForm(const QSqlDatabase &db, qint64 idYear)
{
    YearForm form;
    // The index equals the table number, so table(0) is the urgent table.
    for (int n = 0; n <= 5; ++n)
        form.table(n) = readFormTable(db, idYear, n);
    return form;
}

} // namespace kal
