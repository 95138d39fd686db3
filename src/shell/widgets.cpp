/*
 * Small helpers for building the shell's windows: a test for text beyond spaces and control
 * characters, a read-only field that looks like shown data, a titled form group added to a column,
 * a progress dialog that can be cancelled during long steps, and a row of buttons aligned right.
 */
#include "widgets.h"
#include <QCoreApplication>
#include <QProgressDialog>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

namespace kal {

bool hasVisibleText(const QString &text)
{
    // Example: " \t " holds only codes 32 and 9 and gives false; " a" gives true at the 'a'.
    for (QChar c : text)
        if (c.unicode() > 32)
            return true;
    return false;
}

void makeShownOnly(QLineEdit *field)
{
    field->setReadOnly(true); // a read-only line draws no caret
    field->setFocusPolicy(Qt::ClickFocus);
    QPalette p = field->palette();
    // Base is the field's background. Copying Window into it for all three groups keeps the look
    // when the window is inactive or the field is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Base, p.color(g, QPalette::Window));
    field->setPalette(p);
}

QFormLayout *formGroup(QVBoxLayout *into, const QString &title)
{
    auto *g = new QGroupBox(title);
    auto *f = new QFormLayout(g);
    f->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    into->addWidget(g);
    return f;
}

StepProgress::StepProgress(const QString &text, QWidget *owner, const QString &title)
    : m_dialog(new QProgressDialog(text, QStringLiteral("Отмена"), 0, 1000, owner))
{
    m_dialog->setWindowTitle(title);
    // Nothing else of the window may be used while the step runs.
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setMinimumDuration(500);
}

StepProgress::~StepProgress() { delete m_dialog; }

bool StepProgress::step(qint64 done, qint64 total)
{
    // Maps the step onto the dialog's 0…1000 range: 250 of 1000 gives 250, and 3 of 4 gives 750. A
    // total of 0 or less shows 0.
    m_dialog->setValue(total > 0 ? int(done * 1000 / total) : 0);
    // Lets the dialog paint and notice a Cancel click while the caller's loop is still running.
    QCoreApplication::processEvents();
    return !m_dialog->wasCanceled();
}

void StepProgress::finish() { m_dialog->reset(); }

QPushButton *makeButton(const char *name, const QString &text)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons)
{
    auto *h = new QHBoxLayout;
    h->addStretch(1);
    for (QPushButton *b : buttons)
        h->addWidget(b);
    return h;
}

} // namespace kal
