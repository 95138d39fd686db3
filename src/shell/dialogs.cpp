/*
 * Routes the program's message boxes, modal dialogs, file choosers and link opening through Dlg.
 * When a DlgResponder is set with setResponder, each call goes to it and nothing is shown;
 * otherwise the Qt dialog is shown, parented to the active modal widget or window. refuse, error,
 * warn and the two questions all go through box, so a responder sees them as box calls.
 */
#include "dialogs.h"
#include "store/dberror.h"
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QRegularExpression>

namespace kal {

namespace {
DlgResponder *g_responder = nullptr;

QWidget *activeOwner()
{
    // The active modal dialog comes first, so a box opened from it stays on top of it.
    if (QWidget *w = QApplication::activeModalWidget())
        return w;
    if (QWidget *w = QApplication::activeWindow())
        return w;
    return nullptr;
}
} // namespace

QMessageBox::StandardButton Dlg::box(QMessageBox::Icon icon, const QString &caption,
                                     const QString &text, QMessageBox::StandardButtons buttons, const QString &detail,
                                     QMessageBox::StandardButton defaultButton)
{
    if (g_responder)
        return g_responder->box(icon, caption, text, buttons, detail, defaultButton);
    QMessageBox mb(icon, caption, text, buttons, activeOwner());
    if (defaultButton != QMessageBox::NoButton)
        mb.setDefaultButton(defaultButton);
    // A long detail (a list of problems) goes behind the box's "details" button.
    if (detail.count(QLatin1Char('\n')) >= 3)
        mb.setDetailedText(detail);
    else
        mb.setInformativeText(detail);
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

bool Dlg::askOkCancel(const QString &text, const QString &detail, Enter enter)
{
    // EnterDeclines makes Cancel the default button, so pressing Enter alone does not confirm.
    return box(QMessageBox::Question, QStringLiteral("Сообщение"), text, QMessageBox::Ok | QMessageBox::Cancel, detail,
               enter == EnterDeclines ? QMessageBox::Cancel : QMessageBox::Ok)
           == QMessageBox::Ok;
}

bool Dlg::askYesNo(const QString &text, Enter enter)
{
    return box(QMessageBox::Question, QStringLiteral("Сообщение"), text, QMessageBox::Yes | QMessageBox::No, QString(),
               enter == EnterDeclines ? QMessageBox::No : QMessageBox::Yes)
           == QMessageBox::Yes;
}

QString Dlg::errorText(const std::exception &e)
{
    if (auto *db = dynamic_cast<const DbError *>(&e))
        return db->message();
    // The messages of other exceptions are decoded from the local 8-bit encoding.
    return QString::fromLocal8Bit(e.what());
}

void Dlg::guard(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        error(errorText(e));
    }
}

int Dlg::exec(QDialog *dialog)
{
    if (g_responder)
        return g_responder->exec(dialog);
    return dialog->exec();
}

QString Dlg::openFileName(const QString &caption, const QString &filter)
{
    if (g_responder)
        return g_responder->openFileName(caption, filter);
    return QFileDialog::getOpenFileName(activeOwner(), caption, QString(), filter);
}

QString Dlg::saveFileName(const QString &caption, const QString &filter, const QString &suggested)
{
    if (g_responder)
        return g_responder->saveFileName(caption, filter, suggested);
    QFileDialog dialog(activeOwner(), caption, suggested, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The filter's extension is added before the dialog asks about replacing a file, so that
    // the question names the file that will be written.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
    if (m.hasMatch())
        dialog.setDefaultSuffix(m.captured(1));
    if (!suggested.isEmpty())
        dialog.selectFile(suggested);
    // Cancel or an empty selection gives an empty string.
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                  : QString();
}

bool Dlg::openUrl(const QUrl &url)
{
    if (g_responder)
        return g_responder->openUrl(url);
    return QDesktopServices::openUrl(url);
}

void Dlg::setResponder(DlgResponder *responder) { g_responder = responder; }

} // namespace kal
