#pragma once
#include <QDialog>

class QButtonGroup;
class QDoubleSpinBox;
class QRadioButton;
class QPushButton;

namespace kal {

struct WorkingState;

// "Настройки": the nitrogen-oxide rule and the threshold of the comparison of two years, kept
// in settings.ini. Created at start-up and kept.
class TFormSettings : public QDialog {
    Q_OBJECT
public:
    TFormSettings(WorkingState *state, const QString &programFolder, QWidget *parent = nullptr);
    int selectedIndex() const;
    void select(int index);
    void sB_applyClick();
    void sB_cancelClick();

    QButtonGroup *sg_NitricOxide;
    QRadioButton *itemSum, *itemOther;
    QDoubleSpinBox *sE_changeThreshold;
    QPushButton *sB_apply, *sB_cancel;

private:
    WorkingState *m_state;
    QString m_folder;
};

} // namespace kal
