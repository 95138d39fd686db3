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

// A refusal because another officer (or another command of this program) is changing the
// same year or organisation: nothing was changed; the command may be repeated later.
class BusyError : public DbError {
public:
    using DbError::DbError;
};

// The database engine's text of an error, said in Russian where the officer can act on it (a
// full disk, a file that cannot be written); otherwise as the engine gave it.
QString engineErrorText(const QString &engineText);
// Whether the engine refused a write because another transaction changed or holds the row
// (its text, or the text engineErrorText makes of it).
bool isUpdateConflict(const QString &engineText);
inline const QString ConcurrentChangeText =
    QStringLiteral("Эти данные в это же время изменяет другой пользователь: изменения не записаны. Повторите действие.");

} // namespace kal
