#include "dialogs.h"
#include "store/dberror.h"
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QQueue>

namespace kal {

namespace {
struct TestHooks {
    bool testMode = false;
    QQueue<QMessageBox::StandardButton> answers;
    QQueue<std::function<int(QDialog *)>> dialogs;
    std::function<bool(const QUrl &)> openUrl;
    QList<Dlg::Shown> shown;
};
TestHooks &hooks()
{
    static TestHooks h;
    return h;
}

QWidget *activeOwner()
{
    if (QWidget *w = QApplication::activeModalWidget())
        return w;
    if (QWidget *w = QApplication::activeWindow())
        return w;
    return nullptr;
}
} // namespace

QMessageBox::StandardButton Dlg::box(QMessageBox::Icon icon, const QString &caption,
                                     const QString &text, QMessageBox::StandardButtons buttons)
{
    TestHooks &h = hooks();
    h.shown.append({caption, text, icon});
    if (h.testMode) {
        if (!h.answers.isEmpty())
            return h.answers.dequeue();
        // Unanswered in a test: the safe answer (Cancel, No, or the only button).
        if (buttons & QMessageBox::Cancel)
            return QMessageBox::Cancel;
        if (buttons & QMessageBox::No)
            return QMessageBox::No;
        return QMessageBox::Ok;
    }
    QMessageBox mb(icon, caption, text, buttons, activeOwner());
    return QMessageBox::StandardButton(mb.exec());
}

void Dlg::refuse(const QString &text)
{
    box(QMessageBox::Warning, QStringLiteral("Ошибка"), text, QMessageBox::Ok);
}

void Dlg::error(const QString &text)
{
    box(QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Ok);
}

void Dlg::warn(const QString &text)
{
    box(QMessageBox::Warning, QStringLiteral("Предупреждение"), text, QMessageBox::Ok);
}

bool Dlg::askOkCancel(const QString &text)
{
    return box(QMessageBox::Question, QStringLiteral("Сообщение"), text,
               QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

bool Dlg::askYesNo(const QString &text)
{
    return box(QMessageBox::Question, QStringLiteral("Сообщение"), text,
               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString Dlg::errorText(const std::exception &e)
{
    if (auto *db = dynamic_cast<const DbError *>(&e))
        return db->message();
    return QString::fromLocal8Bit(e.what());
}

int Dlg::exec(QDialog *dialog)
{
    TestHooks &h = hooks();
    if (h.testMode) {
        if (!h.dialogs.isEmpty())
            return h.dialogs.dequeue()(dialog);
        return QDialog::Rejected;
    }
    return dialog->exec();
}

bool Dlg::openUrl(const QUrl &url)
{
    TestHooks &h = hooks();
    if (h.testMode)
        return h.openUrl ? h.openUrl(url) : true;
    return QDesktopServices::openUrl(url);
}

void Dlg::setTestMode(bool on) { hooks().testMode = on; }
bool Dlg::testMode() { return hooks().testMode; }
void Dlg::answerNext(QMessageBox::StandardButton button) { hooks().answers.enqueue(button); }
void Dlg::onNextDialog(std::function<int(QDialog *)> handler) { hooks().dialogs.enqueue(std::move(handler)); }
void Dlg::onOpenUrl(std::function<bool(const QUrl &)> handler) { hooks().openUrl = std::move(handler); }
QList<Dlg::Shown> &Dlg::shown() { return hooks().shown; }
int Dlg::pendingAnswers() { return hooks().answers.size(); }

void Dlg::reset()
{
    TestHooks &h = hooks();
    h.answers.clear();
    h.dialogs.clear();
    h.openUrl = nullptr;
    h.shown.clear();
}

} // namespace kal
