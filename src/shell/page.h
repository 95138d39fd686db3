#pragma once
#include "workspace.h"
#include <QList>
#include <QWidget>

namespace kal {

struct EditStep;

// A central page of the main window with the commands of its subsystem. The frame tells
// it when the working state changes.
class Page : public QWidget {
    Q_OBJECT
public:
    Page(Workspace *ws, const QString &objectName) : m_ws(ws) { setObjectName(objectName); }
    // The groups of this page's ribbon tab.
    virtual QList<RibbonGroup> ribbonGroups() { return {}; }
    // The ribbon's buttons exist: the page may look up the ones whose state it keeps.
    virtual void ribbonBuilt() {}
    // The current organisation was chosen or cleared.
    virtual void organisationChanged() {}
    // The current year was opened or closed (the working state says which).
    virtual void yearChanged() {}
    // When one of this page's grids shows the rows of an edit that was just undone or
    // redone: shows that grid with the edit's cells selected, and says so.
    virtual bool showEdit(const EditStep &) { return false; }
    // Whether an undo or redo may write the cells of a step this page shows; when not, the
    // user has been told why.
    virtual bool allowsEdit(const EditStep &) { return true; }

protected:
    Workspace *m_ws;
};

} // namespace kal
