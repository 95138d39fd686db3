#pragma once
#include "core/comparison.h"
#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kal {

// "Почему изменилось?": the substance records behind a changed figure of the form in both
// years, as a tree of sites, their sources and the sources' substances, with what each adds
// to the figure in either year and the difference; the biggest contributors to the change
// first at every level, sites open. Sources and substances found in one year only are marked.
class TFormExplain : public QDialog {
    Q_OBJECT
public:
    explicit TFormExplain(QWidget *parent = nullptr);
    void setExplanation(const Explanation &e, int year, int otherYear);

    // The columns of the tree.
    enum Column { NameColumn, CodeColumn, MineColumn, TheirsColumn, DifferenceColumn, NoteColumn };

    QLabel *sL_figure, *sL_notices;
    QTreeWidget *sT_groups;
    QPushButton *sB_expandAll, *sB_close;

private:
    QTreeWidgetItem *addGroup(QTreeWidgetItem *parent, const ChangeGroup &g, int level, ChangeGroup::Presence parentPresence);
    int m_decimals = 3;
};

} // namespace kal
