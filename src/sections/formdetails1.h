#pragma once
#include <QDialog>

class QLabel;
class QPushButton;
class QTableView;

namespace kal {

class FooterModel;
class GroupedGridView;
class GroupedModel;
class Workspace;

// The substance records behind a section 1 row, grouped by site and source, with the sums
// of their figures. Created at start-up and kept.
class TFormDetailS1 : public QDialog {
    Q_OBJECT
public:
    explicit TFormDetailS1(QWidget *parent = nullptr);
    void setWorkspace(Workspace *ws);
    // Loads the records of a row (its ROW and M_CODE texts); false, and nothing shown, for
    // a code the form does not know.
    bool load(const QString &rowText, const QString &codeText);

    GroupedGridView *grid = nullptr;
    QTableView *footer = nullptr;
    GroupedModel *model = nullptr;
    FooterModel *footerModel = nullptr;
    QLabel *changedNotice = nullptr, *ruleNotice = nullptr;
    QPushButton *closeButton = nullptr;

private:
    Workspace *m_ws = nullptr;
};

} // namespace kal
