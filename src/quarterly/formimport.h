#pragma once
#include "core/importer.h"
#include <QDialog>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace kal {

// "Загрузка таблицы": before anything is written, what a table will do to the year — the
// lines it adds, the records it updates, the lines it refuses with their problems — and, for
// an annual inventory, the way it meets the year's records. "Загрузить" stays disabled while
// a line is refused: the file is corrected and loaded again.
class TFormImport : public QDialog {
    Q_OBJECT
public:
    // counts(mode) says what the table does in a mode.
    TFormImport(const QString &file, const ImportPlan &plan, bool yearHasRecords,
                std::function<ImportCounts(ImportMode)> counts, QWidget *parent = nullptr);

    ImportMode mode() const { return m_mode; }
    void setMode(ImportMode mode);

    QRadioButton *sRB_update, *sRB_add, *sRB_replace;
    QLabel *sL_counts, *sL_ignored, *sL_refusedHint;
    QPlainTextEdit *sM_problems;
    QPushButton *sB_load, *sB_cancel;

private:
    void refresh();

    const ImportPlan &m_plan;
    std::function<ImportCounts(ImportMode)> m_counts;
    ImportMode m_mode = ImportMode::Add;
};

} // namespace kal
