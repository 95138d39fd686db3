#pragma once
#include "shell/page.h"

class QTableView;

namespace kal {

class TableModel;

// "2-ТП-воздух (срочная)": the urgent-form table and its commands.
class ExpressPage : public Page {
    Q_OBJECT
public:
    explicit ExpressPage(Workspace *ws);
    QList<RibbonGroup> ribbonGroups() override;

    void sB_clearExpressTableClick();
    void expressFillClick(int variant);

    QTableView *DBGridEh2;
    TableModel *expressModel;
};

} // namespace kal
