#pragma once
#include "workspace.h"
#include <QHash>
#include <QList>

class QButtonGroup;
class QToolButton;
class QWidget;

namespace kal {

// Builds the ribbon's buttons from the pages' command tables. Each click first commits
// the open cell editors, then applies the command's guard, then runs the handler inside
// the one error layer of the program.
class RibbonBuilder {
public:
    explicit RibbonBuilder(Workspace *ws) : m_ws(ws) {}
    // One tab's page of groups, separated by lines.
    QWidget *page(const QList<RibbonGroup> &groups);
    QToolButton *button(const QString &name) const { return m_buttons.value(name); }
    const QHash<QString, QToolButton *> &buttons() const { return m_buttons; }

    // A framed box of small exclusive toggle buttons ("Квартал", "Раздел"), numbered from 1;
    // the first is down. The click runs onClick with the button's number.
    static QWidget *toggleBox(const QString &title, const QList<QToolButton *> &buttons, QButtonGroup *group);
    // A plain ribbon button, as the builder makes them (for the toggle boxes).
    static QToolButton *makeButton(const char *name, const QString &caption, const QString &hint, int picture);

    // Runs a command of the user inside the program's error layer: an error is shown and
    // the program goes on.
    static void run(const std::function<void()> &f);

private:
    QToolButton *make(const Command &c);
    Workspace *m_ws;
    QHash<QString, QToolButton *> m_buttons;
};

} // namespace kal
