#pragma once
#include "core/comparison.h"
#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kal {

class Workspace;

// "Сравнение с прошлым годом": the current year's form against another year's (the nearest
// earlier year with a filled form unless another is chosen): the total emitted, the three rows
// that changed most, then every figure that is not 0 in either year with both figures, the
// difference and the change in per cent; changes beyond the threshold of the settings on a
// coloured ground, and the list can be kept to them. "Почему изменилось?" (or Enter, or a double
// click on a line) opens the records behind the line's figure in both years.
class TFormCompare : public QDialog {
    Q_OBJECT
public:
    explicit TFormCompare(Workspace *ws, QWidget *parent = nullptr);
    ~TFormCompare() override;

    // Compares the current year with the year idOther (-1: the default one); false, after
    // saying so, when the organisation has no other year.
    bool load(qint64 idOther = -1);
    const FormComparison &comparison() const { return m_cmp; }
    // The comparison's cell of the line selected in the list that has the focus last; -1 for none.
    int selectedCell() const;
    // Selects the line of a cell in the full list (when the filter shows it).
    void selectCell(int cell);
    // The records behind a cell in both years (the two inventories are read on the first call).
    Explanation explain(int cell);
    void sB_explainClick();

    // The columns of both lists.
    enum Column { SectionColumn, RowColumn, CodeColumn, NameColumn, FormColumn, MineColumn, TheirsColumn,
                  DifferenceColumn, PercentColumn, ColumnCount };

    QComboBox *sCB_year;
    QLabel *sL_notice, *sL_total, *sL_biggest;
    QTableWidget *sG_biggest, *sG_changes;
    QCheckBox *sCB_onlyBeyond;
    QPushButton *sB_explain, *sB_close;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void fill();
    void fillLine(QTableWidget *t, int line, int cell);
    void updateFilter();

    Workspace *m_ws;
    qint64 m_idOther = -1;
    FormComparison m_cmp;
    YearForm m_mine, m_theirs;
    std::unique_ptr<YearInventory> m_mineInventory, m_theirInventory;
    QTableWidget *m_lastList = nullptr;
};

} // namespace kal
