#include "formdetails1.h"

namespace kal {

TFormDetailS1::TFormDetailS1(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormDetailS1"));
    setWindowTitle(QStringLiteral("Подробная информация по коду суммы"));
}

} // namespace kal
