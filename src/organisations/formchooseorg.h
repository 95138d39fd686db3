#pragma once
#include <QDialog>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace kal {

class Workspace;
class TDM;
class WorkingCopy;

// Keeps a list view and a working copy on the same row, both ways.


// "Добавление новой организации". Created at start-up and kept: the field keeps its text.
class TFormAddOrg : public QDialog {
    Q_OBJECT
public:
    TFormAddOrg(Workspace *ws, QWidget *parent = nullptr);
    void b_applyAddOrgClick();
    QLineEdit *EditNameNewOrg;
    QPushButton *b_applyAddOrg, *b_cancelAddOrg;

private:
    Workspace *m_ws;
};

// The organisation manager: choose, add, delete organisations.
class TFormChooseOrg : public QDialog {
    Q_OBJECT
public:
    TFormChooseOrg(Workspace *ws, QWidget *parent = nullptr);
    void setAddOrg(TFormAddOrg *f) { m_addOrg = f; }

    bool wasShown() const { return !m_firstShow; }
    // Shows the manager modally; its first showing connects to the databases.
    int showModal();
    void FormShow();

    void sBB_chooseClick();
    void b_addOrgNameClick();
    void b_delOrgNameClick();
    void sBB_closeClick();
    void updateChoiceButtons();

    QListView *DBLookupListBoxOrg;
    QLabel *sLabelFullName;
    QPushButton *sBB_choose, *b_addOrgName, *b_delOrgName, *sBB_close;

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;

private:
    void leave();
    Workspace *m_ws;
    TFormAddOrg *m_addOrg = nullptr;
    bool m_firstShow = true;
};

// Name entry for new sites and sources.
class TFormChooseName : public QDialog {
    Q_OBJECT
public:
    explicit TFormChooseName(QWidget *parent = nullptr, const QString &caption = QString());
    void sNameChange();
    QString text() const;
    QLineEdit *sName;
    QPushButton *sb_apply, *sb_close;
};

} // namespace kal
