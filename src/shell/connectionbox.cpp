/*
 * Builds the connection settings group and the server login dialog, and runs the login loop at
 * start. ConnectionBox shows the settings as two radio buttons and five fields: setSettings fills
 * them and settings reads them back trimmed, while check asks the settings for their problem and
 * moves the focus to the field concerned. TFormLogin holds the loaded settings and lets the
 * officer edit them in a nested dialog built around a ConnectionBox; that dialog saves the file
 * itself. TFormLogin finishes with result 2 when local files were chosen there. connectAsSet shows
 * one login dialog after another, passing each refusal's text into the next, until the data module
 * connects, the officer cancels or local mode is chosen.
 */
#include "connectionbox.h"
#include "core/settingsfile.h"
#include "dialogs.h"
#include "store/tdm.h"
#include "widgets.h"
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kal {

ConnectionBox::ConnectionBox(QWidget *parent) : QGroupBox(QStringLiteral("Подключение к базам данных"), parent)
{
    setObjectName(QStringLiteral("gbConnection"));
    auto *v = new QVBoxLayout(this);
    rbLocal = new QRadioButton(QStringLiteral("Локально (папка программы)"));
    rbLocal->setObjectName(QStringLiteral("rbLocal"));
    rbServer = new QRadioButton(QStringLiteral("Сервер Firebird"));
    rbServer->setObjectName(QStringLiteral("rbServer"));
    v->addWidget(rbLocal);
    v->addWidget(rbServer);
    auto *form = new QFormLayout;
    form->setContentsMargins(22, 0, 0, 0);
    // Each field gets an object name, the hint as placeholder and a minimum width of 260, so the
    // form does not shrink to the length of the hints.
    auto field = [](const char *name, const QString &hint) {
        auto *e = new QLineEdit;
        e->setObjectName(QString::fromLatin1(name));
        e->setPlaceholderText(hint);
        e->setMinimumWidth(260);
        return e;
    };
    edHost = field("edHost", QStringLiteral("имя компьютера или его адрес"));
    edPort = field("edPort", QStringLiteral("3050, если не указан"));
    // Only 1 to 65535 can be typed, but the field may stay empty; settings() then reads it as port
    // 0.
    edPort->setValidator(new QIntValidator(1, 65535, edPort));
    edData = field("edData", QStringLiteral("kalvora_data"));
    edService = field("edService", QStringLiteral("kalvora_service"));
    edUser = field("edUser", QStringLiteral("имя, выданное администратором"));
    form->addRow(QStringLiteral("Сервер:"), edHost);
    form->addRow(QStringLiteral("Порт:"), edPort);
    form->addRow(QStringLiteral("База данных:"), edData);
    form->addRow(QStringLiteral("Справочная база:"), edService);
    form->addRow(QStringLiteral("Пользователь:"), edUser);
    v->addLayout(form);
    auto *note = new QLabel(QStringLiteral("Пароль запрашивается при запуске программы и нигде не сохраняется."));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #4a5d73;"));
    v->addWidget(note);
    // updateEnabled reads only rbServer, so whichever button fires the toggle, the fields end up
    // in the same state.
    connect(rbLocal, &QRadioButton::toggled, this, [this] { updateEnabled(); });
    connect(rbServer, &QRadioButton::toggled, this, [this] { updateEnabled(); });
    // Starts from a default ConnectionSettings, so the fields hold the default database names
    // until the caller sets real ones.
    setSettings(ConnectionSettings{});
}

void ConnectionBox::setSettings(const ConnectionSettings &s)
{
    (s.server ? rbServer : rbLocal)->setChecked(true);
    edHost->setText(s.host);
    // A port of 0 or less is shown as an empty field so the placeholder (3050) appears; settings()
    // turns the empty field back into 0.
    edPort->setText(s.port > 0 ? QString::number(s.port) : QString());
    // Empty names fall back to the same defaults loadConnectionSettings uses when the keys are
    // missing.
    edData->setText(s.data.isEmpty() ? QStringLiteral("kalvora_data") : s.data);
    edService->setText(s.service.isEmpty() ? QStringLiteral("kalvora_service") : s.service);
    edUser->setText(s.user);
    // Called although the toggled signal also calls it: when the radio button already had this
    // state, no toggle fires and the fields would keep their old enabled state.
    updateEnabled();
}

ConnectionSettings ConnectionBox::settings() const
{
    ConnectionSettings s;
    s.server = rbServer->isChecked();
    s.host = edHost->text().trimmed();
    // toInt gives 0 for an empty or non-number field, and saveConnectionSettings writes 0 as an
    // empty Port.
    s.port = edPort->text().trimmed().toInt();
    s.data = edData->text().trimmed();
    s.service = edService->text().trimmed();
    s.user = edUser->text().trimmed();
    return s;
}

QString ConnectionBox::check()
{
    const ConnectionSettings s = settings();
    const QString problem = s.problem();
    if (problem.isEmpty())
        return {};
    // The field is chosen partly by words in the problem text: an empty host or a text naming the
    // server name goes to edHost, a text naming the port goes to edPort, then the first empty
    // database name. Anything else, with all those fields filled, lands on edUser.
    QLineEdit *at = s.host.isEmpty() || problem.contains(QLatin1String("Имя сервера")) ? edHost
                    : problem.contains(QLatin1String("Порт"))                         ? edPort
                    : s.data.isEmpty()                                                 ? edData
                    : s.service.isEmpty()                                              ? edService
                                                                                       : edUser;
    at->setFocus();
    return problem;
}

void ConnectionBox::updateEnabled()
{
    // In local mode every field, user included, is disabled; the typed values stay and settings()
    // still returns them.
    for (QLineEdit *e : {edHost, edPort, edData, edService, edUser})
        e->setEnabled(rbServer->isChecked());
}

// ---------------------------------------------------------------- TFormLogin

TFormLogin::TFormLogin(const ConnectionSettings &settings, const QString &programFolder, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_folder(programFolder)
{
    setObjectName(QStringLiteral("TFormLogin"));
    setWindowTitle(QStringLiteral("Подключение к серверу"));
    auto *v = new QVBoxLayout(this);
    lbServer = new QLabel;
    lbServer->setObjectName(QStringLiteral("lbServer"));
    lbServer->setWordWrap(true);
    v->addWidget(lbServer);
    lbProblem = new QLabel;
    lbProblem->setObjectName(QStringLiteral("lbProblem"));
    lbProblem->setWordWrap(true);
    lbProblem->setStyleSheet(QStringLiteral("color: #b00000;"));
    // Hidden until setProblem gets a non-empty text.
    lbProblem->setVisible(false);
    v->addWidget(lbProblem);
    auto *form = new QFormLayout;
    edUser = new QLineEdit(settings.user);
    edUser->setObjectName(QStringLiteral("edUser"));
    edPassword = new QLineEdit;
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Пользователь:"), edUser);
    form->addRow(QStringLiteral("Пароль:"), edPassword);
    v->addLayout(form);
    sB_connect = makeButton("sB_connect", QStringLiteral("Подключиться"));
    sB_connect->setDefault(true);
    sB_settings = makeButton("sB_settings", QStringLiteral("Параметры..."));
    sB_cancel = makeButton("sB_cancel", QStringLiteral("Отмена"));
    v->addLayout(buttonRow({sB_connect, sB_settings, sB_cancel}));
    // An empty user name is refused here with a problem line; an empty password is passed on to
    // the server as typed.
    connect(sB_connect, &QPushButton::clicked, this, [this] {
        if (edUser->text().trimmed().isEmpty()) {
            setProblem(QStringLiteral("Введите имя пользователя."));
            edUser->setFocus();
            return;
        }
        accept();
    });
    connect(sB_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(sB_settings, &QPushButton::clicked, this, [this] { editSettings(); });
    showServer();
    (settings.user.isEmpty() ? edUser : edPassword)->setFocus();
    setMinimumWidth(440);
}

void TFormLogin::showServer()
{
    lbServer->setText(QStringLiteral("Сервер Firebird: %1\nБаза данных: %2, справочная база: %3")
                          .arg(m_settings.serverName(), m_settings.data, m_settings.service));
}

void TFormLogin::setProblem(const QString &text)
{
    lbProblem->setText(text);
    lbProblem->setVisible(!text.isEmpty());
    // Resizes the dialog so the problem line takes its room when shown and gives it back when
    // hidden.
    adjustSize();
}

ConnectionSettings TFormLogin::settings() const
{
    // Built from m_settings so the role and the connection fields come along; only user and
    // password come from the fields, and the password is not trimmed.
    ConnectionSettings s = m_settings;
    s.user = edUser->text().trimmed();
    s.password = edPassword->text();
    return s;
}

void TFormLogin::editSettings()
{
    // The nested dialog writes the settings file itself on Принять; cancelling leaves both the
    // file and this dialog as they were.
    QDialog d(this);
    d.setObjectName(QStringLiteral("TFormConnection"));
    d.setWindowTitle(QStringLiteral("Подключение к базам данных"));
    auto *v = new QVBoxLayout(&d);
    auto *box = new ConnectionBox;
    ConnectionSettings current = m_settings;
    // The user name as currently typed is shown, not the one loaded, so an edit in this dialog is
    // not lost.
    current.user = edUser->text().trimmed();
    box->setSettings(current);
    v->addWidget(box);
    QPushButton *ok = makeButton("sB_apply", QStringLiteral("Принять"));
    ok->setDefault(true);
    QPushButton *cancel = makeButton("sB_cancel", QStringLiteral("Отменить"));
    v->addLayout(buttonRow({ok, cancel}));
    connect(ok, &QPushButton::clicked, &d, [&] {
        if (const QString problem = box->check(); !problem.isEmpty()) {
            Dlg::refuse(problem);
            return;
        }
        QString error;
        // Checked and written before the dialog closes, so a refused or failed write keeps the
        // dialog open with the typed values.
        if (!saveConnectionSettings(m_folder, box->settings(), &error)) {
            Dlg::error(error);
            return;
        }
        d.accept();
    });
    connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
    if (Dlg::exec(&d) != QDialog::Accepted)
        return;
    const ConnectionSettings chosen = box->settings();
    if (!chosen.server) {
        // The program folder's files from now on: the login has nothing more to ask.
        m_settings = chosen;
        // Result code 2 is neither Accepted nor Rejected; connectAsSet reads it as a switch to the
        // program folder's files.
        done(2);
        return;
    }
    // ConnectionBox::settings does not fill the role, so it is carried over from the previous
    // settings.
    const QString role = m_settings.role;
    m_settings = chosen;
    m_settings.role = role;
    edUser->setText(chosen.user);
    showServer();
    setProblem(QString());
    edPassword->setFocus();
}

ConnectResult connectAsSet(TDM *dm, const QString &programFolder, const QString &programVersion, QWidget *parent)
{
    ConnectionSettings settings = loadConnectionSettings(programFolder);
    // Local mode asks for nothing: there is one attempt, and its result is returned as is.
    if (!settings.server) {
        dm->setConnection(settings);
        return dm->connectToBase(programFolder, programVersion);
    }
    QString problem;
    for (;;) {
        // A new dialog each round, built from settings that keep the last user name but not the
        // password, with the last refusal shown above the fields.
        TFormLogin login(settings, programFolder, parent);
        login.setProblem(problem);
        const int answer = Dlg::exec(&login);
        if (answer == 2) { // the settings now say: the program folder
            dm->setConnection(ConnectionSettings{});
            return dm->connectToBase(programFolder, programVersion);
        }
        if (answer != QDialog::Accepted) {
            // The cause is filled but the error left empty, which is how giving up is told apart
            // from a failed attempt.
            ConnectResult r;
            r.cause = QStringLiteral("Подключение к серверу отменено.");
            return r;
        }
        settings = login.settings();
        dm->setConnection(settings);
        const ConnectResult r = dm->connectToBase(programFolder, programVersion);
        if (r.ok) {
            // The name that connected is offered next time.
            if (settings.user != loadConnectionSettings(programFolder).user) {
                QString ignored;
                saveConnectionSettings(programFolder, settings, &ignored);
            }
            return r;
        }
        // The cause is preferred to the raw error as the text for the next dialog, and the
        // password is cleared from the settings kept for that round.
        problem = r.cause.isEmpty() ? r.error : r.cause;
        settings.password.clear();
    }
}

} // namespace kal
