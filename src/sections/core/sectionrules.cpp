/*
 * Attaches the per-section hooks to the data module's working copies. Before a post, empty
 * quantity fields become zero; in section 1, changed figures are rounded to thousandths and column
 * 7 is recomputed. After a section 1 row is written, rows 103 and 101 are summed again from the
 * stored rows in the same transaction. After the post, the new totals are put into the copy
 * through a Totals object that both hooks share. Section 2 refuses to delete a required substance,
 * and section 4 cuts long texts and seeds the defaults of new rows.
 */
#include "sectionrules.h"
#include "section1rules.h"
#include "sectiontables.h"
#include "store/dberror.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <cmath>
#include <QHash>
#include <memory>

namespace kal {

namespace {

// A row put back by an undo keeps the values it is given, empty cells included: they are
// what the row held.
void emptyQuantities(WorkingCopy &t, const QStringList &fields)
{
    if (t.restoring())
        return;
    for (const QString &f : fields) {
        const int i = t.fieldIndex(f);
        // Fields the copy lacks (index -1) are skipped. Integer fields get 0 and all others get
        // 0.0.
        if (i >= 0 && t.fieldValue(f).isNull())
            t.setFieldValue(f, t.field(i).kind == FieldKind::Integer ? QVariant(0) : QVariant(0.0));
    }
}

// Three decimals in fixed notation, at most 14 significant digits.
double roundedToThousandths(double v)
{
    // At 1e11 or more, three fixed decimals would pass 14 significant digits; for example,
    // 123456789012.3456 becomes 123456789012.35.
    if (std::fabs(v) >= 1e11)
        return QString::number(v, 'g', 14).toDouble();
    // For example, 1.23456 is printed as "1.235" and read back as 1.235 before roundFigure.
    return roundFigure(QString::number(v, 'f', 3).toDouble());
}

void section1BeforePost(WorkingCopy &copy)
{
    if (copy.restoring())
        return;
    emptyQuantities(copy, TDM::numericRuleFields(QStringLiteral("2TP_S1")));
    bool recompute = false;
    for (const QString &f : TDM::numericRuleFields(QStringLiteral("2TP_S1"))) {
        if (!copy.isChanged(f))
            continue;
        const double v = copy.fieldValue(f).toDouble();
        // The not-applicable mark is left untouched, since rounding it would turn it into an
        // ordinary figure.
        if (!isNotApplicable(v))
            copy.setFieldValue(f, roundedToThousandths(v));
        // Column 7 = column 2 - column 5 + column 4, recomputed only when one of those three
        // changed; for example, 10 - 3 + 1 = 8. It reads the values already rounded above.
        recompute = recompute || f == QLatin1String("OUT_NOT_CLEAN_ALL") || f == QLatin1String("IN_WASTE_ALL")
                    || f == QLatin1String("IN_TO_CLEAN_ALL");
    }
    if (recompute)
        copy.setFieldValue(QStringLiteral("OUT_TO_AIR_FOR_YEAR"),
                           roundFigure(copy.fieldValue("OUT_NOT_CLEAN_ALL").toDouble()
                                       - copy.fieldValue("IN_TO_CLEAN_ALL").toDouble()
                                       + copy.fieldValue("IN_WASTE_ALL").toDouble()));
}

// The totals a saved section 1 row leaves to show once the row's transaction is committed.
struct Totals {
    // Each value list follows section1TotalColumns order.
    QList<std::pair<int, QVariantList>> rows; // row number, values of the total columns
};

void section1AfterWrite(TDM &dm, WorkingCopy &copy, Totals &pending)
{
    const qint64 idYear = dm.state()->idYear;
    // A negative year id means no year is open; nothing is written and the pending totals are left
    // as they were.
    if (idYear < 0)
        return;
    Q_UNUSED(copy);
    const QStringList columns = section1TotalColumns();
    const QSqlDatabase db = dm.ConnectionData();
    // The parts as stored now, in the row's transaction: another officer's rows count as they
    // are, not as this copy last read them.
    QHash<int, QVariantList> stored;
    {
        QStringList cols;
        for (const QString &c : columns)
            cols << quoteId(c);
        // Only the parts, rows 102 to 109, are read, so the old totals of rows 101 and 103 never
        // feed the new ones.
        QSqlQuery q = execSql(db,
                              QStringLiteral("select \"ROW\", %1 from \"2TP_S1\" where ID_YEAR = ? and \"ROW\" between 102 and 109")
                                  .arg(cols.join(QStringLiteral(", "))),
                              {idYear});
        while (nextRow(q)) {
            QVariantList values;
            for (int i = 0; i < columns.size(); ++i)
                values << q.value(i + 1);
            stored.insert(q.value(0).toInt(), values);
        }
    }
    auto value = [&](int number, const QString &column) {
        // a cell without value counts as 0
        return stored.value(number).value(columns.indexOf(column)).toDouble();
    };
    QVariantList totals103, totals101;
    // Row 103 is the sum of rows 104 to 109 per column, and row 101 is row 102 plus row 103. For
    // example, 102 = 5, 104 = 1, 105 = 2 and the rest empty give 103 = 3 and 101 = 8.
    for (const QString &c : columns) {
        double sum = 0;
        for (int n : {104, 105, 106, 107, 108, 109})
            sum += value(n, c);
        totals103 << roundFigure(sum);
    }
    for (int i = 0; i < columns.size(); ++i)
        totals101 << roundFigure(value(102, columns[i]) + totals103[i].toDouble());
    QStringList sets;
    for (const QString &c : columns)
        sets << quoteId(c) + QStringLiteral(" = ?");
    const QString update =
        QStringLiteral("update \"2TP_S1\" set %1 where ID_YEAR = ? and \"ROW\" = ?").arg(sets.join(QStringLiteral(", ")));
    // Marks the year's section 1 as changed, in the same transaction as the totals.
    execSql(db, QStringLiteral("update YEARS set \"2TP_S1_CHANGED\" = 'T' where \"_ID_YEAR\" = ?"), {idYear});
    // The bind order matches the placeholders: the six totals, then the year, then the row number.
    execSql(db, update, totals103 + QVariantList{idYear, 103});
    execSql(db, update, totals101 + QVariantList{idYear, 101});
    // The totals are kept for section1AfterPost, which shows them in the copy only once the post
    // has finished.
    pending.rows = {{103, totals103}, {101, totals101}};
}

void section1AfterPost(WorkingCopy &copy, Totals &pending)
{
    const QStringList columns = section1TotalColumns();
    // Only rows of the copy whose ROW matches are refreshed; a total row the copy lacks is
    // skipped.
    for (const auto &[number, values] : pending.rows)
        for (int r = 0; r < copy.rowCount(); ++r)
            if (copy.value(r, "ROW").toInt() == number)
                for (int i = 0; i < columns.size(); ++i)
                    copy.refreshValue(r, columns[i], values[i]);
    // Cleared so that a later post without a write does not apply stale totals again.
    pending.rows.clear();
}

} // namespace

void installSectionRules(TDM &dm)
{
    TDM *d = &dm;
    // Shared by the after-write and after-post hooks, and kept alive by their captures after this
    // function returns.
    auto pending = std::make_shared<Totals>();
    WorkingCopy *s1 = dm.MemTableEh2tp_S1;
    s1->onBeforePost = [](WorkingCopy &w) { section1BeforePost(w); };
    // Column 7 follows columns 3, 4 and 6 when one of them is edited; typed itself, it is a
    // figure as any other.
    s1->setDerivedField(
        QStringLiteral("OUT_TO_AIR_FOR_YEAR"),
        [](const WorkingCopy &w) {
            // Same formula as section1BeforePost, triggered by the same three fields, and never
            // during an undo.
            return !w.restoring()
                   && (w.isChanged(QStringLiteral("OUT_NOT_CLEAN_ALL")) || w.isChanged(QStringLiteral("IN_WASTE_ALL"))
                       || w.isChanged(QStringLiteral("IN_TO_CLEAN_ALL")));
        },
        [](const QSqlRecord &r) {
            return QVariant(roundFigure(r.value("OUT_NOT_CLEAN_ALL").toDouble() - r.value("IN_TO_CLEAN_ALL").toDouble()
                                        + r.value("IN_WASTE_ALL").toDouble()));
        });
    s1->onAfterWrite = [d, pending](WorkingCopy &w) { section1AfterWrite(*d, w, *pending); };
    s1->onAfterPost = [pending](WorkingCopy &w) { section1AfterPost(w, *pending); };

    WorkingCopy *s2 = dm.MemTableEh2tp_S2;
    // Empty section 2 quantities are zeroed before posting.
    s2->onBeforePost = [](WorkingCopy &w) { emptyQuantities(w, TDM::numericRuleFields(QStringLiteral("2TP_S2"))); };
    s2->onNewRecord = [](WorkingCopy &t) {
        // A new section 2 row starts with zero in its three amount columns.
        for (const char *f : {"OUT_TO_AIR_SPEC_FOR_YEAR", "STANDART_PDV", "STANDART_VSV"})
            t.setFieldValue(QString::fromLatin1(f), 0.0);
    };
    // A required substance is never deleted from section 2.
    s2->onBeforeDelete = [d](WorkingCopy &t) {
        // The code is trimmed and compared with CODE cast to varchar(12) on the service
        // connection. Throwing DbError stops the delete.
        const QVariant code = t.fieldValue("M_CODE");
        if (scalar(d->ConnectionService(),
                   QStringLiteral("select count(*) from REQ_MATERIALS where cast(CODE as varchar(12)) = ?"),
                   {code.toString().trimmed()})
                .toInt()
            > 0)
            throw DbError(QStringLiteral("Выбранное вещество не может быть удалено из данного раздела."));
    };

    // Empty section 3 quantities are zeroed before posting.
    dm.MemTableEh2tp_S3->onBeforePost = [](WorkingCopy &w) {
        emptyQuantities(w, {QStringLiteral("NUMBER_SOURCE_AIR_FOR_END_ALL"), QStringLiteral("NUMBER_SOURCE_AIR_FOR_END_ORG"),
                            QStringLiteral("ACCEPT_OUT"), QStringLiteral("FACT_OUT")});
    };

    WorkingCopy *s4 = dm.MemTableEh2tp_S4;
    s4->onNewRecord = [](WorkingCopy &t) {
        // A new section 4 row starts in group 3 with mark 0, and its numeric-rule fields set to
        // 0.0.
        t.setFieldValue("ACTION_GROUP", 3);
        t.setFieldValue("ACTION_BALL", 0);
        for (const QString &f : TDM::numericRuleFields(QStringLiteral("2TP_S4")))
            t.setFieldValue(f, 0.0);
    };
    s4->onBeforePost = [](WorkingCopy &w) {
        // The texts hold 255 characters (the grid's editors take no more); a longer text is
        // cut between characters, never inside one.
        for (const char *f : {"PROM_NAME", "ACTION_NAME"}) {
            const QString text = w.fieldValue(QString::fromLatin1(f)).toString();
            if (characterCount(text) > 255)
                w.setFieldValue(QString::fromLatin1(f), leftCharacters(text, 255));
        }
        // The quantities are zeroed after the texts are cut, and the cutting runs even during an
        // undo, since this hook has no restoring check.
        emptyQuantities(w, TDM::numericRuleFields(QStringLiteral("2TP_S4")));
    };

    // Empty section 5 amounts are zeroed before posting.
    dm.MemTableEh2tp_S5->onBeforePost = [](WorkingCopy &w) {
        emptyQuantities(w, {QStringLiteral("OUT_AIR_FROM_FUEL"), QStringLiteral("OUT_AIR_FROM_OTHER")});
    };
}

} // namespace kal
