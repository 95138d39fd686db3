#pragma once
#include "shell/page.h"

class QTableView;

namespace kal {

class GroupedModel;
class GroupedGridView;
class FooterModel;
class TFormMaterial;

// What the substance dialogs ask of the substance grid.
class MattersView {
public:
    virtual ~MattersView() = default;
    // Makes a row of the substance list current in the grid.
    virtual void selectMatter(int row) = 0;
    // Regroups the grid after sites or sources changed.
    virtual void refreshMatters() = 0;
};

// "Объекты/вещества": the grouped substance grid of the year with its footer of sums,
// and the commands of the inventory.
class MattersPage : public Page, public MattersView {
    Q_OBJECT
public:
    explicit MattersPage(Workspace *ws);
    QList<RibbonGroup> ribbonGroups() override;
    void ribbonBuilt() override;

    bool showEdit(const EditStep &step) override;

    void selectMatter(int row) override;
    void refreshMatters() override;
    bool hasSitesAndSources() const;
    // The substance row the user has selected, or -1 (a group row, nothing selected).
    int selectedMatter() const;
    // A substance record in words, for the detail line of its questions.
    QString describeMatter(int row) const;
    // Change the selected substance's pollutant (ellipsis or double click), or move it.
    void changeMatter(bool byDoubleClick);
    void moveMatter();
    TFormMaterial *materialForm();

    void sB_objectsNVClick();
    void sB_AddMaterialClick();
    void sB_DelMaterialClick();
    void sB_NormToFactClick();
    void sB_ClearMaterialClick();

    GroupedGridView *DBGridEhMatters = nullptr;
    QTableView *mattersFooter = nullptr;
    GroupedModel *mattersModel = nullptr;
    FooterModel *mattersFooterModel = nullptr;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool mattersEvent(QObject *o, QEvent *e);
    void updateDeleteCommand();
    TFormMaterial *m_material = nullptr;
};

} // namespace kal
