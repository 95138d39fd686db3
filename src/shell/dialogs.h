#pragma once
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <functional>

class QDialog;
class QWidget;

namespace kal {

// Every message box, modal dialog and desktop hand-over of the program goes through here,
// so that tests can answer them in advance and never block on a modal window.
class Dlg {
public:
    // Refusal of a command: caption "Ошибка", OK, warning icon.
    static void refuse(const QString &text);
    // Failure: caption "Ошибка", error icon.
    static void error(const QString &text);
    // Warning that only informs: caption "Предупреждение".
    static void warn(const QString &text);
    // Question with caption "Сообщение" and the question icon; true on OK or Yes. Enter
    // answers OK or Yes, or, where the step is hard to take back, Cancel or No.
    enum Enter { EnterAgrees, EnterDeclines };
    static bool askOkCancel(const QString &text, const QString &detail = QString(), Enter enter = EnterAgrees);
    static bool askYesNo(const QString &text, Enter enter = EnterAgrees);
    // Any box; returns the button pressed. Without a default button, Enter presses the first
    // button that agrees.
    static QMessageBox::StandardButton box(QMessageBox::Icon icon, const QString &caption,
                                           const QString &text, QMessageBox::StandardButtons buttons,
                                           const QString &detail = QString(),
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // The message of an error (the database's text for a DbError).
    static QString errorText(const std::exception &e);
    // The one error layer around the user's commands: an error is shown and the program
    // goes on.
    static void guard(const std::function<void()> &f);
    // A modal dialog; returns its result.
    static int exec(QDialog *dialog);
    // The file the user picks to open (empty when none).
    static QString openFileName(const QString &caption, const QString &filter);
    // The file the user names to save into (empty when none); the dialog asks before replacing.
    static QString saveFileName(const QString &caption, const QString &filter, const QString &suggested);
    // Opens a document, folder or web address with the desktop; false when nothing can.
    static bool openUrl(const QUrl &url);

    // Where every box, dialog and hand-over goes instead of the screen while a
    // responder is set (tests answer them in advance); null shows them for real.
    static void setResponder(class DlgResponder *responder);
};

// Stands in for the user: answers the boxes, runs the dialogs and takes the hand-overs.
class DlgResponder {
public:
    virtual ~DlgResponder() = default;
    virtual QMessageBox::StandardButton box(QMessageBox::Icon icon, const QString &caption, const QString &text,
                                            QMessageBox::StandardButtons buttons, const QString &detail,
                                            QMessageBox::StandardButton defaultButton) = 0;
    virtual int exec(QDialog *dialog) = 0;
    virtual bool openUrl(const QUrl &url) = 0;
    virtual QString openFileName(const QString &caption, const QString &filter) = 0;
    virtual QString saveFileName(const QString &caption, const QString &filter, const QString &suggested) = 0;
};

// Wraps a command for a signal: a database error it raises is shown, and the program goes on.
template <typename F>
auto safely(F f)
{
    return [f] { Dlg::guard(f); };
}

} // namespace kal
