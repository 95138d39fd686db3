#pragma once
#include "store/connection.h"
#include <QDialog>
#include <QGroupBox>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace kal {

class TDM;

// The group "Подключение к базам данных" of the settings: the program folder's files, or a
// Firebird server with its two databases and the user's name.
class ConnectionBox : public QGroupBox {
    Q_OBJECT
public:
    explicit ConnectionBox(QWidget *parent = nullptr);
    void setSettings(const ConnectionSettings &s);
    // The settings as typed; the password is not among them.
    ConnectionSettings settings() const;
    // What is wrong with what is typed, in the user's words, or an empty text; the field
    // concerned gets the focus.
    QString check();

    QRadioButton *rbLocal = nullptr;
    QRadioButton *rbServer = nullptr;
    QLineEdit *edHost = nullptr;
    QLineEdit *edPort = nullptr;
    QLineEdit *edData = nullptr;
    QLineEdit *edService = nullptr;
    QLineEdit *edUser = nullptr;

private:
    void updateEnabled();
};

// Asks an officer for the password of the server at start; the user name is filled in, the
// settings may be corrected from here, and the cause of a refused connection is shown.
class TFormLogin : public QDialog {
    Q_OBJECT
public:
    TFormLogin(const ConnectionSettings &settings, const QString &programFolder, QWidget *parent = nullptr);
    // The cause of the last refusal, shown above the fields.
    void setProblem(const QString &text);
    // The settings with the password typed.
    ConnectionSettings settings() const;

    QLabel *lbServer = nullptr;
    QLabel *lbProblem = nullptr;
    QLineEdit *edUser = nullptr;
    QLineEdit *edPassword = nullptr;
    QPushButton *sB_connect = nullptr;
    QPushButton *sB_settings = nullptr;
    QPushButton *sB_cancel = nullptr;

private:
    void showServer();
    void editSettings();
    ConnectionSettings m_settings;
    QString m_folder;
};

// Connects the data module as the settings of the program folder say: on a server, after
// asking for the password, until it connects or the officer gives up. The result of the last
// attempt (an empty error when given up).
struct ConnectResult;
ConnectResult connectAsSet(TDM *dm, const QString &programFolder, const QString &programVersion, QWidget *parent);

} // namespace kal
