/*
 * Turns SIGTERM, SIGINT and SIGHUP into the terminate signal in the Qt event loop through a socket
 * pair. The handler sets a flag and writes one byte to one end; a QSocketNotifier on the other end
 * reads it and emits terminate. The pair is shared file-scope state, created by the first watch
 * only.
 */
#include "termination.h"
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kal {

namespace {
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_requested{false};

void onSignal(int)
{
    // Only an atomic store and a write happen here, both allowed inside a signal handler.
    g_requested = true;
    const char byte = 1;
    if (g_pipe[0] >= 0)
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &byte, 1);
}
} // namespace

TerminationWatch::TerminationWatch(QObject *parent) : QObject(parent)
{
    // On failure both ends are marked -1: no notifier is made and the handler writes nothing, but
    // requested() still reports the signal.
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    if (g_pipe[1] >= 0) {
        m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char buffer[16];
            // Reading empties the socket so the notifier does not fire again for the same bytes;
            // several quick signals may end in a single emission.
            [[maybe_unused]] const ssize_t n = ::read(g_pipe[1], buffer, sizeof buffer);
            emit terminate();
        });
    }
    arm();
}

TerminationWatch::~TerminationWatch()
{
    // Restores the default action, so a signal after the watch is gone ends the program.
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);
}

void TerminationWatch::arm()
{
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);
}

bool TerminationWatch::requested() { return g_requested; }

} // namespace kal
