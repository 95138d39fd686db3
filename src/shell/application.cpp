/*
 * Sets up the application object: a Russian locale and Qt's own Russian texts at start, and a
 * notify override that catches any exception escaping an event handler, shows its message and lets
 * the event loop continue.
 */
#include "application.h"
#include "dialogs.h"
#include "store/dberror.h"
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kal {

KalvoraApplication::KalvoraApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool KalvoraApplication::installRussianTranslations()
{
    // The program is Russian whatever the system's locale: dates, numbers and Qt's own texts.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Parented to the application so it outlives its installation; when loading fails it is
    // deleted here instead.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void KalvoraApplication::showError(const QString &message)
{
    Dlg::error(message);
}

bool KalvoraApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showError(Dlg::errorText(e));
    } catch (...) {
        showError(QString());
    }
    // An event whose handler threw is reported to Qt as not handled.
    return false;
}

} // namespace kal
