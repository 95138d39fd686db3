#pragma once
#include <QObject>

class QSocketNotifier;

namespace kal {

// Ends the program cleanly when the session asks it to (SIGTERM, SIGINT, SIGHUP): the
// signal is only noted in its handler and acted on in the event loop. The embedded
// database engine installs handlers of its own when it attaches a database, so the
// watch is armed again after every connection.
class TerminationWatch : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatch(QObject *parent = nullptr);
    ~TerminationWatch() override;
    // Installs the handlers (again).
    void arm();
    // Whether a signal has arrived since the program started.
    static bool requested();

signals:
    void terminate();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kal
