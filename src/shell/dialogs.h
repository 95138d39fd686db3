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
    struct Shown {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
    };

    // Refusal of a command: caption "Ошибка", OK, warning icon.
    static void refuse(const QString &text);
    // Failure: caption "Ошибка", error icon.
    static void error(const QString &text);
    // Warning that only informs: caption "Предупреждение".
    static void warn(const QString &text);
    // Question with caption "Сообщение" and the question icon; true on OK or Yes.
    static bool askOkCancel(const QString &text);
    static bool askYesNo(const QString &text);
    // Any box; returns the button pressed.
    static QMessageBox::StandardButton box(QMessageBox::Icon icon, const QString &caption,
                                           const QString &text, QMessageBox::StandardButtons buttons);
    // The message of an error (the database's text for a DbError).
    static QString errorText(const std::exception &e);
    // A modal dialog; returns its result.
    static int exec(QDialog *dialog);
    // Opens a document, folder or web address with the desktop; false when nothing can.
    static bool openUrl(const QUrl &url);

    // ---- for tests
    static void setTestMode(bool on);
    static bool testMode();
    static void answerNext(QMessageBox::StandardButton button);
    static void onNextDialog(std::function<int(QDialog *)> handler);
    static void onOpenUrl(std::function<bool(const QUrl &)> handler);
    static QList<Shown> &shown();
    static void reset();
    static int pendingAnswers();
};

// Wraps a command for a signal: a database error it raises is shown, and the program goes on.
template <typename F>
auto safely(F f)
{
    return [f] {
        try {
            f();
        } catch (const std::exception &e) {
            Dlg::error(Dlg::errorText(e));
        }
    };
}

} // namespace kal
