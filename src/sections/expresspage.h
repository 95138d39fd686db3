#pragma once
#include "shell/page.h"

class QTableView;
class QString;

namespace kal {

class TableModel;
enum class ExpressFill;

// "2-ТП-воздух (срочная)": the urgent-form table and its commands.
class ExpressPage : public Page {
    Q_OBJECT
public:
    explicit ExpressPage(Workspace *ws);
    QList<RibbonGroup> ribbonGroups() override;
    bool showEdit(const EditStep &step) override;

    void sB_clearExpressTableClick();
    // Selects the cell of a row and field (a check's finding).
    void showCell(int row, const QString &field);
    // The three items of "Заполнить форму...": quarters 1 and 2, the annual records, section 1.
    void actCompleteExpress_quartersClick();
    void actCompleteExpress_objectsClick();
    void actCompleteExpress_section5Click();

    QTableView *DBGridEh2;
    TableModel *expressModel;

private:
    void fill(ExpressFill mode);
};

} // namespace kal
