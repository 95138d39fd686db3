#pragma once
#include <QSqlDatabase>
#include <QString>

namespace kal {

// Inserts an organisation with its name alone; returns the key the database gave it.
qint64 addOrganisation(const QSqlDatabase &db, const QString &name);
// Deletes the organisation with every row of its years, children first, in one transaction.
// Deletes it with all its years; false when another user had deleted it already.
bool deleteOrganisation(const QSqlDatabase &db, qint64 idOrg);
// Deletes one reporting year with all its rows, children first, in one transaction.
// Deletes the year with all its data; false when another user had deleted it already.
bool deleteYear(const QSqlDatabase &db, qint64 idYear);

// The taxpayer number (ИНН) and registration code (КПП) tests.
bool isValidInn(const QString &inn);
bool isValidKpp(const QString &kpp, const QString &inn);
// What is wrong with them in the user's words ("не заполнено", the length, the characters,
// the check digit), or an empty text.
QString innFault(const QString &inn);
QString kppFault(const QString &kpp, const QString &inn);
// Whether a text looks like an e-mail address: one "@" with text on both sides, a dot inside
// the domain, no blanks.
bool looksLikeEmail(const QString &email);
// What is wrong with an e-mail address in the user's words, or an empty text.
QString emailFault(const QString &email);

} // namespace kal
