#pragma once
#include "store/connection.h"
#include <QDialog>

class QButtonGroup;
class QDoubleSpinBox;
class QRadioButton;
class QPushButton;
class QSpinBox;

namespace kal {

struct WorkingState;

// "Настройки": the nitrogen-oxide rule, the connection to the databases, the number of
// automatic copies kept and the threshold of the comparison of two years, in settings.ini. Created at start-up and kept.
class TFormSettings : public QDialog {
    Q_OBJECT
public:
    TFormSettings(WorkingState *state, const QString &programFolder, QWidget *parent = nullptr);
    int selectedIndex() const;
    void select(int index);
    void sB_applyClick();
    void sB_cancelClick();

protected:
    void showEvent(QShowEvent *event) override;

public:
    QButtonGroup *sg_NitricOxide;
    QRadioButton *itemSum, *itemOther;
    QSpinBox *sE_backupsKept; // how many automatic copies are kept
    QDoubleSpinBox *sE_changeThreshold;
    QPushButton *sB_apply, *sB_cancel;
    class ConnectionBox *connectionBox;

private:
    WorkingState *m_state;
    QString m_folder;
    // The connection the program runs with: a change takes effect at the next start.
    ConnectionSettings m_connection;
};

} // namespace kal
