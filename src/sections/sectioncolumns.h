#pragma once
#include "grid/tablemodel.h"

namespace kal {

// Grey of a cell holding the not-applicable mark.
inline const QColor MarkGrey(204, 204, 204);

// The grid columns of each section table and of the urgent form, as form columns.
QList<ColumnDef> section1Columns(WorkingCopy *t);
QList<ColumnDef> section2Columns();
QList<ColumnDef> section3Columns();
QList<ColumnDef> section4Columns();
QList<ColumnDef> section5Columns();
QList<ColumnDef> expressColumns();

// The columns the section lock makes read-only (empty for section 4).
QStringList lockProtectedColumns(int section);

// Section 4's group codes and their texts.
QList<QPair<QVariant, QString>> actionGroups();
QList<QPair<QVariant, QString>> actionBalls();

} // namespace kal
