#pragma once
#include "workspace.h"
#include <QList>
#include <QWidget>

namespace kal {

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

protected:
    Workspace *m_ws;
};

} // namespace kal
