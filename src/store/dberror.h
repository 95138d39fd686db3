#pragma once
#include <QString>
#include <stdexcept>

namespace kal {

// An error carrying the database's own text (or a program message); the GUI shows it.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The database engine's text of an error, said in Russian where the officer can act on it (a
// full disk, a file that cannot be written); otherwise as the engine gave it.
QString engineErrorText(const QString &engineText);

} // namespace kal
