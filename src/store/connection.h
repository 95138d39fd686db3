#pragma once
#include <QString>

namespace kal {

// How the program reaches its two databases: the files of the program folder through the
// embedded engine (the default), or a Firebird server that several officers share.
struct ConnectionSettings {
    bool server = false;
    QString host;    // the server's name or address
    int port = 0;    // 0: the server's usual port
    QString data;    // the data database on the server: an alias or a path there
    QString service; // the reference database on the server
    QString user;
    QString password; // held for the run only, never written anywhere
    // The role officers connect with; its rights are granted by the databases' schema.
    QString role = QStringLiteral("KALVORA_OFFICER");

    // The server as Firebird names it: "host" or "host/port".
    QString serverName() const;
    // "host[/port]:data", for messages and the window's caption.
    QString dataTarget() const { return serverName() + QLatin1Char(':') + data; }
    // What keeps these settings from being used to connect, in the user's words, or an empty
    // text. The password is not asked for here.
    QString problem() const;
    // Reads "HOST[/PORT]:DATA" into host, port and data; false with a message otherwise.
    bool parseServer(const QString &text, QString *error);
};

} // namespace kal
