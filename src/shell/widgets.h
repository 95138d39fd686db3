#pragma once
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPushButton>

class QFormLayout;

namespace kal {

// Whether a text has something besides characters of code 32 or less.
bool hasVisibleText(const QString &text);

// A titled group holding a form, added to a column of groups.
QFormLayout *formGroup(QVBoxLayout *into, const QString &title);

// A push button named after its control.
QPushButton *makeButton(const char *name, const QString &text);
// A row of buttons aligned right.
QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons);

} // namespace kal
