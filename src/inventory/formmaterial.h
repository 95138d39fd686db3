#pragma once
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QToolButton;

namespace kal {

class Workspace;
class MattersView;
class TableModel;
class TsTreeViewAir;

// "Добавление/изменение вещества": picks a pollutant of the reference for a source.
// Created at its first use and kept, so the search, the size and the check box survive.
class TFormMaterial : public QDialog {
    Q_OBJECT
public:
    TFormMaterial(Workspace *ws, MattersView *view, QWidget *parent = nullptr);
    void setChangeMode(bool on) { m_changeMode = on; }
    bool isChangeMode() const { return m_changeMode; }
    void FormShow();
    void sTreeChange();
    void sE_codeChange();
    void sSpeedButton1Click();
    void b_applyAddMaterialClick();
    // The reference row the grid stands on, or -1.
    int chosenReferenceRow() const;
    class ReferencePicker *picker() const { return m_picker; }

    TsTreeViewAir *sTree;
    QLineEdit *sE_code, *sE_name;
    QToolButton *sSpeedButton1;
    QTableView *DBGridEhMattersToAdd;
    QLabel *sl_error;
    QCheckBox *sCheckBoxHideOnAdd;
    QPushButton *b_applyAddMaterial, *b_cancelAddMaterial;

protected:
    void showEvent(QShowEvent *e) override;

private:
    Workspace *m_ws;
    MattersView *m_view;
    class ReferencePicker *m_picker;
    bool m_changeMode = false;
};

// "Перенос вещества": moves the current substance to another source.
class TFormTransferMatter : public QDialog {
    Q_OBJECT
public:
    TFormTransferMatter(Workspace *ws, MattersView *view, QWidget *parent = nullptr);
    void FormShow();
    void sTreeChange();
    void sTreeDblClick();
    void b_applyClick();
    TsTreeViewAir *sTree;
    QPushButton *b_apply, *b_cancel;

private:
    Workspace *m_ws;
    MattersView *m_view;
};

} // namespace kal
