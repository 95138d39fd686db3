#include "numericrule.h"
#include <QLocale>

namespace kal {

double parseLocaleDouble(const QString &text, bool *ok)
{
    QLocale loc;
    loc.setNumberOptions(QLocale::RejectGroupSeparator);
    return loc.toDouble(text.trimmed(), ok);
}

bool checkSetText(bool isDoubleField, const QString &text, QVariant *value)
{
    if (!isDoubleField)
        return false;
    if (text.isEmpty()) {
        *value = 0.0;
        return true;
    }
    bool ok = false;
    const double d = parseLocaleDouble(text, &ok);
    if (!ok)
        return false;
    *value = d;
    return true;
}

} // namespace kal
