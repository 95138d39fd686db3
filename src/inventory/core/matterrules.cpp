#include "matterrules.h"
#include "store/dberror.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <cmath>
#include <memory>

namespace kal {

void installMatterRules(TDM &dm)
{
    WorkingCopy *m = dm.MemTableEhMatters;
    WorkingState *state = dm.state();
    auto remembered = std::make_shared<qint64>(0);
    // A new substance starts on the source of the row that was current, with zero figures.
    m->onBeforeInsert = [remembered](WorkingCopy &t) {
        *remembered = t.currentRow() >= 0 && !t.fieldValue("ID_POLLUTER").isNull() ? t.fieldValue("ID_POLLUTER").toLongLong()
                                                                                    : 0;
    };
    m->onNewRecord = [remembered, state](WorkingCopy &t) {
        t.setFieldValue("ID_POLLUTER", *remembered);
        if (state->idYear >= 0)
            t.setFieldValue("ID_YEAR", state->idYear);
        for (const QString &f : TDM::numericRuleFields(QStringLiteral("MATTERS")))
            t.setFieldValue(f, 0.0);
    };
    // The total of a record follows its parts as stored, whoever changed which part.
    m->setDerivedField(QStringLiteral("OUT_FACT_ALL"), {}, [](const QSqlRecord &r) {
        return QVariant(roundFigure(r.value("OUT_FACT_PDV").toDouble() + r.value("OUT_FACT_VSV").toDouble()
                                    + r.value("OUT_FACT_SLV").toDouble()));
    });
    m->onBeforePost = [](WorkingCopy &t) {
        if (t.restoring())
            return;
        // An emptied figure is saved as 0.
        for (const QString &f : TDM::numericRuleFields(QStringLiteral("MATTERS")))
            if (t.isChanged(f) && t.fieldValue(f).isNull())
                t.setFieldValue(f, 0.0);
        const double total = t.fieldValue("OUT_FACT_PDV").toDouble() + t.fieldValue("OUT_FACT_VSV").toDouble()
                             + t.fieldValue("OUT_FACT_SLV").toDouble();
        if (!std::isfinite(total))
            throw DbError(QStringLiteral("Сумма выбросов ПДВ, ВСВ и СЛВ слишком велика: проверьте введенные значения."));
        t.setFieldValue("OUT_FACT_ALL", roundFigure(total));
    };
    // A dialog may still offer a source another officer has deleted since: a record put on a
    // source is written only while the source is there, and holds it until the write commits.
    m->onAfterWrite = [](WorkingCopy &t) {
        if (t.isChanged(QStringLiteral("ID_POLLUTER"))
            && !lockRow(t.database(), QStringLiteral("POLLUTERS"), QStringLiteral("_ID_POLLUTER"), t.fieldValue("ID_POLLUTER")))
            throw DbError(QStringLiteral("Источник загрязнения удален другим пользователем: вещество не записано."));
    };
}

} // namespace kal
