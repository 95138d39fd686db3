#pragma once
#include "shell/page.h"

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QTableView;

namespace kal {

class TableModel;

// "Форма 2-ТП": the section title, the five section grids, the section buttons, the lock
// and the record and clearing commands.
class SectionsPage : public Page {
    Q_OBJECT
public:
    explicit SectionsPage(Workspace *ws);
    QList<RibbonGroup> ribbonGroups() override;
    void yearChanged() override;
    bool showEdit(const EditStep &step) override;
    bool allowsEdit(const EditStep &step) override;
    // "Таблицы 2-ТП" with the fill command, under the given control name.
    RibbonGroup fillGroup(const char *name);

    // Shows section n (1 to 5) with its title and record commands.
    void showSection(int n);
    // Shows section n and selects the cell of a form row and field (a check's finding).
    void showCell(int n, int row, const QString &field);
    int sectionShown() const;
    bool isLocked() const;
    // Protects the quantity columns of sections 1, 2, 3 and 5 (or frees them).
    void setLocked(bool locked);

    void sSB_S1Click(int n);
    void sB_addSMaterialClick();
    void sB_delSMaterialClick();
    void sB_clearSTableClick();
    void sB_CompleteSectionsClick();
    void sB_LockFormClick();
    // "Сравнить годы": the comparison window of the current year.
    void sB_CompareYearsClick();
    // The records behind a section 1 row (its narrow button).
    void showSection1Detail(int row);
    void setDetailForm(class TFormDetailS1 *f) { m_detail = f; }
    // The "…" of a section 2 row's code or name: another substance for the row.
    void replaceSection2Substance();

    QLabel *sSectionLabel;
    QStackedWidget *sPageSections;
    QTableView *DBGridEhS[5] = {};
    TableModel *sectionModels[5] = {};

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    // Refuses a change of a protected section while the lock is on.
    bool refusedByLock();
    // The section (1 to 5) whose working copy a step changed, or 0.
    int sectionOf(const EditStep &step) const;
    void updateRecordCommands();
    QButtonGroup *m_sectionGroup;
    bool m_locked = true;
    class TFormDetailS1 *m_detail = nullptr;
};

} // namespace kal
