#pragma once
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPushButton>

class QFormLayout;
class QLineEdit;
class QProgressDialog;

namespace kal {

// Whether a text has something besides characters of code 32 or less.
bool hasVisibleText(const QString &text);

// A field that only shows its value: read-only, on the window's background instead of an
// input's white, without a caret and outside the Tab order; a click still selects its text
// for copying.
void makeShownOnly(QLineEdit *field);

// A titled group holding a form, added to a column of groups.
QFormLayout *formGroup(QVBoxLayout *into, const QString &title);

// The progress of a long step (reading a file, loading its lines, carrying a year over):
// shown after half a second; step() reports how far it is (of total) and says whether to go
// on (false once "Отмена" was pressed).
class StepProgress {
public:
    StepProgress(const QString &text, QWidget *owner, const QString &title = QStringLiteral("Загрузка"));
    ~StepProgress();
    bool step(qint64 done, qint64 total);
    void finish();

private:
    QProgressDialog *m_dialog;
};

// A push button named after its control.
QPushButton *makeButton(const char *name, const QString &text);
// A row of buttons aligned right.
QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons);

} // namespace kal
