/*
 * Turns the pages' command tables into ribbon widgets. page lays out each group as a row of items
 * above a caption, with vertical lines between groups. make turns each Command into a button whose
 * click runs through run. Every button made, or found inside a widget item, is stored by object
 * name in m_buttons, which button() and buttons() read. A later button with the same name replaces
 * the earlier one.
 */
#include "ribbon.h"
#include "dialogs.h"
#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace kal {

// All error handling belongs to Dlg::guard. Being static, the click lambdas can call it without
// keeping the builder.
void RibbonBuilder::run(const std::function<void()> &f) { Dlg::guard(f); }

QToolButton *RibbonBuilder::makeButton(const char *name, const QString &caption, const QString &hint, int picture)
{
    auto *b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    QString text = caption;
    // Command tables write two-line captions with "\r\n", for example "Резервная\r\nкопия…". They
    // become "\n" here. The copy is needed because replace works in place and caption is const.
    b->setText(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    b->setToolTip(hint);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setIconSize(QSize(28, 28));
    b->setMinimumWidth(74);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // picture is a QStyle::StandardPixmap value; a negative value leaves the button without an
    // icon.
    if (picture >= 0)
        b->setIcon(QApplication::style()->standardIcon(QStyle::StandardPixmap(picture)));
    return b;
}

QToolButton *RibbonBuilder::make(const Command &c)
{
    QToolButton *b = makeButton(c.name, c.caption, c.hint, c.picture);
    b->setCheckable(c.checkable);
    if (c.hidden)
        b->setVisible(false);
    // The lambda copies ws, handler and need because c is a reference into a table that may not
    // outlive the button. Passing b as the context object ends the connection when the button is
    // deleted.
    if (c.handler) {
        Workspace *ws = m_ws;
        const auto handler = c.handler;
        const Need need = c.need;
        QObject::connect(b, &QToolButton::clicked, b, [ws, handler, need] {
            run([&] {
                // Open cell editors are committed first, so the handler sees the edited values. If
                // the commit fails, the click does nothing more.
                if (!ws->commitEdits())
                    return;
                // The organisation guard comes before the year guard. Need::OrganisationAndYear
                // asks both in that order and stops at the first refusal; Need::Year asks only
                // needYear.
                if ((need == Need::Organisation || need == Need::OrganisationAndYear) && !ws->needOrganisation())
                    return;
                if ((need == Need::Year || need == Need::OrganisationAndYear) && !ws->needYear())
                    return;
                handler();
            });
        });
    } else {
        b->setEnabled(false); // a command of a later version of the form, always disabled
    }
    m_buttons.insert(b->objectName(), b);
    return b;
}

// Ids start at 1, so the checked button's id in group is its 1-based number. buttons must not be
// empty, because first() is called on it.
QWidget *RibbonBuilder::toggleBox(const QString &title, const QList<QToolButton *> &buttons, QButtonGroup *group)
{
    auto *box = new QGroupBox(title);
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(6, 2, 6, 4);
    h->setSpacing(3);
    int id = 1;
    for (QToolButton *b : buttons) {
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setMinimumWidth(30);
        b->setMinimumHeight(30);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        group->addButton(b, id++);
        h->addWidget(b);
    }
    group->setExclusive(true);
    // In the exclusive group, checking the first button leaves exactly one button down from the
    // start.
    buttons.first()->setChecked(true);
    return box;
}

QWidget *RibbonBuilder::page(const QList<RibbonGroup> &groups)
{
    auto *page = new QWidget;
    auto *h = new QHBoxLayout(page);
    h->setContentsMargins(4, 2, 4, 2);
    h->setSpacing(0);
    for (int i = 0; i < groups.size(); ++i) {
        // Separators go only between groups, so three groups get two lines.
        if (i > 0) {
            auto *sep = new QFrame;
            sep->setFrameShape(QFrame::VLine);
            sep->setObjectName(QStringLiteral("ribbonSeparator"));
            h->addWidget(sep);
        }
        auto *g = new QFrame;
        g->setObjectName(QStringLiteral("ribbonGroup"));
        auto *v = new QVBoxLayout(g);
        v->setContentsMargins(6, 4, 6, 2);
        v->setSpacing(2);
        auto *row = new QHBoxLayout;
        row->setSpacing(2);
        for (const auto &item : groups[i].items) {
            if (const Command *c = std::get_if<Command>(&item))
                row->addWidget(make(*c));
            else {
                // A widget item is not a Command, for example a toggle box. Its child QToolButtons
                // are registered so that button(name) also finds them.
                QWidget *w = std::get<QWidget *>(item);
                for (QToolButton *b : w->findChildren<QToolButton *>())
                    m_buttons.insert(b->objectName(), b);
                row->addWidget(w);
            }
        }
        // The row gets stretch 1, so the buttons fill the height and the caption sits at the
        // bottom of the group.
        v->addLayout(row, 1);
        auto *l = new QLabel(groups[i].caption);
        l->setObjectName(QStringLiteral("ribbonGroupCaption"));
        l->setAlignment(Qt::AlignHCenter);
        v->addWidget(l);
        h->addWidget(g);
    }
    // The trailing stretch keeps the groups packed to the left of the tab.
    h->addStretch(1);
    return page;
}

} // namespace kal
