#pragma once
#include "output/core/formcheck.h"
#include <QDialog>

class QLabel;
class QTableWidget;

namespace kal {

// "Проверка формы": the findings of the last check, one per line; a double click shows the
// cell a finding is about. Not modal: the officer corrects the form with it open.
class TFormCheck : public QDialog {
    Q_OBJECT
public:
    explicit TFormCheck(QWidget *parent = nullptr);
    void showFindings(const QList<CheckFinding> &findings);
    const QList<CheckFinding> &findings() const { return m_findings; }
    // What a double click on line i does.
    void openFinding(int i);

    QLabel *sL_summary;
    QTableWidget *sG_findings;

signals:
    void cellRequested(int section, int row, const QString &field);

private:
    QList<CheckFinding> m_findings;
};

} // namespace kal
