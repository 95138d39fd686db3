#pragma once
#include "store/workingstate.h"
#include <QString>
#include <QWidget>
#include <functional>
#include <variant>

class QAction;
class QToolButton;

namespace kal {

class TDM;
class TraceLog;

// What a command needs before it may act; the frame refuses with the usual messages.
enum class Need { Nothing, Organisation, Year, OrganisationAndYear };

// One ribbon command: a button named after its control.
struct Command {
    const char *name;
    QString caption;      // "\r\n" breaks it into two lines
    QString hint;
    int picture = -1;     // a QStyle::StandardPixmap, or -1 for none
    std::function<void()> handler; // empty: the command stays disabled
    Need need = Need::Nothing;
    bool checkable = false;
    bool hidden = false;  // kept on the ribbon but never shown
};

// A group of the ribbon: a caption under its commands (or under a widget a page builds,
// such as the quarter and section boxes).
struct RibbonGroup {
    QString caption;
    QList<std::variant<Command, QWidget *>> items;
};

// What pages and dialogs may ask of the main window: the data module, the working
// state and the operations that change it. Nothing else of the window is theirs to touch.
class Workspace {
public:
    virtual ~Workspace() = default;

    virtual TDM *dm() const = 0;
    virtual WorkingState &state() = 0;
    virtual const QString &programFolder() const = 0;
    virtual TraceLog &trace() = 0;
    // The window that owns the dialogs.
    virtual QWidget *owner() = 0;

    // The refusals of commands that need an organisation or a year.
    virtual bool needOrganisation() = 0;
    virtual bool needYear() = 0;

    virtual void showOrgData() = 0;
    virtual void clearOrgData() = 0;
    virtual void showYearData() = 0;
    virtual void clearYearData() = 0;
    virtual void loadOrgYears() = 0;
    virtual void openCurrentYear() = 0;
    // The year to highlight when the year list is next loaded (-1: its first row).
    virtual void setHighlightedYear(qint64 idYear) = 0;
    virtual void setStatusMessage(const QString &text) = 0;
    // The window caption after the current organisation changed.
    virtual void updateCaption() = 0;
    // Shows the current organisation's requisites again after they were edited.
    virtual void refreshOrganisation() = 0;

    // The hidden-window marker: no organisation chosen since start.
    virtual bool isHiddenMarker() const = 0;
    virtual void reveal() = 0;
    // Leaving the manager before a choice ends the program.
    virtual void endProgram() = 0;

    // Shows ribbon tab k (1 … 7) and its page.
    virtual void selectRibbonTab(int k) = 0;
    // Shows a cell of a form table: section 1 … 5, or 0 for the urgent-form table; a
    // negative section shows the requisites (the reporting period's page).
    virtual void showFormCell(int section, int row, const QString &field) = 0;
    // A ribbon button by its control name.
    virtual QToolButton *command(const QString &name) const = 0;
    // Commits every open cell editor before data are reloaded. False when a typed value
    // was refused: the editor stays open and the user has been told.
    virtual bool commitEdits() = 0;
    // A cell of a grid could not be written: the user is told why.
    virtual void editFailed(const QString &message) = 0;

    // The window's undo and redo of the user's edits (Ctrl+Z; Ctrl+Y and Ctrl+Shift+Z), for
    // the grids' menus. They take back or make again the last step of the data module's
    // history, show its cells and say in the status bar what was done.
    virtual QAction *undoAction() const = 0;
    virtual QAction *redoAction() const = 0;
};

} // namespace kal
