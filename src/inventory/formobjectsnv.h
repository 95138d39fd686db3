/*
 * Declares the manager dialog for the year's sites and their sources, and the two small dialogs
 * that edit a site's name and address and a source's name, type and group. The manager shows the
 * sites and sources in a TsTreeViewAir tree beside a stacked detail panel, with buttons to add,
 * delete and edit them. It is given the workspace and the MattersView of the substance grid, whose
 * selectMatter and refreshMatters let it make a substance row current and regroup the grid.
 */
#pragma once
#include <functional>
#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidgetItem;

namespace kal {

class Workspace;
class MattersView;
class TsTreeViewAir;

// "Менеджер объектов": sites and sources of the current year.
class TFormObjectsNV : public QDialog {
    Q_OBJECT
public:
    TFormObjectsNV(Workspace *ws, MattersView *view, QWidget *parent = nullptr);
    void FormShow();
    void sTreeChange();
    void sb_addObjClick();
    void sb_delObjClick();
    void sb_addPolClick();
    void sb_delPolClick();
    void sb_editObjectNVClick();
    void sb_editPolluterClick();
    void showDetails(QTreeWidgetItem *node);

    TsTreeViewAir *sTree;
    QPushButton *sb_addObj, *sb_delObj, *sb_addPol, *sb_delPol, *sb_editObjectNV, *sb_editPolluter, *sb_Close;
    QStackedWidget *sTabInfo;
    QLineEdit *sEditObjName, *sEditObjAddress, *sEditPolName;
    QComboBox *scbPolType, *scbPolGroup;
    // Both selections start at -1, before any node has been chosen.
    int selectedSite = -1;
    int selectedSource = -1;

private:
    void reloadLists(bool matters);
    // Runs a command; when it is refused, the tree is built anew from the database first.
    void showingStoredOnRefusal(const std::function<void()> &command);
    Workspace *m_ws;
    MattersView *m_view;
    QTreeWidgetItem *m_remembered = nullptr;
};

// "Изменение параметров промплощадки"
class TFormEditObjectNV : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditObjectNV(QWidget *parent = nullptr);
    void sEditObjNameChange();
    QLineEdit *sEditObjName, *sEditObjAddress;
    QPushButton *sb_apply, *sb_cancel;
};

// "Изменение параметров источника загрязнения"
class TFormEditPolluter : public QDialog {
    Q_OBJECT
public:
    explicit TFormEditPolluter(QWidget *parent = nullptr);
    void sEditPolNameChange();
    QLineEdit *sEditPolName;
    QComboBox *scbPolType, *scbPolGroup;
    QPushButton *sb_apply, *sb_cancel;
};

} // namespace kal
