#pragma once
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kal {

class Workspace;

// "Добавление года отчетности". Created at start-up and kept.
class TFormAddYear : public QDialog {
    Q_OBJECT
public:
    explicit TFormAddYear(Workspace *ws, QWidget *parent = nullptr);
    void b_applyAddYearClick();
    void b_cancelAddYearClick();
    void reject() override;
    // The carry-over box, on while the organisation has a year to carry from.
    void refreshCarryOver();
    QLineEdit *EditNameNewYear;
    QCheckBox *sCheckCopyFromOrgData, *sCheckCarryOver;
    QPushButton *b_applyAddYear, *b_cancelAddYear;

protected:
    void showEvent(QShowEvent *e) override;

private:
    Workspace *m_ws;
};

} // namespace kal
