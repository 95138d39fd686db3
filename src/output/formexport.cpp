#include "formexport.h"

namespace kal {

TFormExport::TFormExport(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormExport"));
    setWindowTitle(QStringLiteral("Экспорт отчета"));
}

} // namespace kal
