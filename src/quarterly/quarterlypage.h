#pragma once
#include "shell/page.h"

class QButtonGroup;

namespace kal {

// "Импорт из квартальных": the current quarter's substances and the quarter commands.
// What the quarter's grid says to whoever types into it.
extern const QString QuarterlyEditHint;

class QuarterlyPage : public Page {
    Q_OBJECT
public:
    explicit QuarterlyPage(Workspace *ws);
    QList<RibbonGroup> ribbonGroups() override;
    // "Сводная таблица" with the roll-up command, under the given control name.
    RibbonGroup rollUpGroup(const char *name);
    // "Импорт" of the annual inventory from a table (the substances tab).
    RibbonGroup annualImportGroup();
    // Loads a table file into the year: the quarters it holds, or the annual inventory.
    void importFromTable(bool quarterly);
    // "Сохранить шаблон": an Excel workbook with the titles of the import table.
    void saveTemplate(bool quarterly);

    void sSB_clearMatterQClick();
    void sSB_Q1Click(int quarter);
    void sSB_MakeTable2TPClick();
    void yearChanged() override;

    class GroupedGridView *DBGridEhMatters_Q;
    class GroupedModel *quarterModel;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QButtonGroup *m_quarterGroup;
};

} // namespace kal
