#pragma once
#include <QApplication>

namespace kal {

// The application object: every error that nothing handles ends here, is shown with its
// message, and the event loop goes on.
class KalvoraApplication : public QApplication {
    Q_OBJECT
public:
    KalvoraApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
    static void showError(const QString &message);
    // Qt's own Russian texts (standard buttons, dialogs); false when they are not installed.
    static bool installRussianTranslations();
};

} // namespace kal
