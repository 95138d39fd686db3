#pragma once
#include <QDialog>

class QPushButton;

namespace kal {

class ReferencePicker;
class WorkingCopy;
class Workspace;

// "Добавление вещества": picks a substance of the reference for a section 2 row, added
// (add mode) or put in place of the current row's substance (replace mode).
class TFormMaterialS2 : public QDialog {
    Q_OBJECT
public:
    TFormMaterialS2(Workspace *ws, bool replace, QWidget *parent = nullptr);
    ~TFormMaterialS2() override;
    void b_applyAddMaterialClick();

    ReferencePicker *picker;
    QPushButton *b_applyAddMaterial, *b_cancelAddMaterial;

protected:
    void showEvent(QShowEvent *e) override;

private:
    Workspace *m_ws;
    bool m_replace;
    WorkingCopy *m_reference;
};

} // namespace kal
