#include "application.h"
#include "dialogs.h"
#include "store/dberror.h"

namespace kal {

KalvoraApplication::KalvoraApplication(int &argc, char **argv) : QApplication(argc, argv) {}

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
    return false;
}

} // namespace kal
