#include "sql.h"
#include "dberror.h"
#include <QSet>
#include <QSqlError>

namespace kal {

QString errorText(const QSqlQuery &q)
{
    const QSqlError e = q.lastError();
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    return text;
}

QSqlQuery execSql(const QSqlDatabase &db, const QString &sql, const QVariantList &params)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw DbError(errorText(q));
    for (const QVariant &p : params)
        q.addBindValue(p);
    if (!q.exec())
        throw DbError(errorText(q));
    return q;
}

QVariant scalar(const QSqlDatabase &db, const QString &sql, const QVariantList &params)
{
    QSqlQuery q = execSql(db, sql, params);
    if (q.next())
        return q.value(0);
    return {};
}

QString quoteId(const QString &name)
{
    QString n = name.toUpper();
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

static QSet<QString> &openTransactions()
{
    static QSet<QString> set;
    return set;
}

bool inTransaction(const QSqlDatabase &db) { return openTransactions().contains(db.connectionName()); }

TxGuard::TxGuard(QSqlDatabase db) : m_db(std::move(db))
{
    if (!m_db.transaction())
        throw DbError(m_db.lastError().databaseText().isEmpty() ? m_db.lastError().text()
                                                                : m_db.lastError().databaseText());
    m_open = true;
    openTransactions().insert(m_db.connectionName());
}

TxGuard::~TxGuard()
{
    if (m_open) {
        m_db.rollback();
        openTransactions().remove(m_db.connectionName());
    }
}

void TxGuard::commit()
{
    if (!m_open)
        return;
    openTransactions().remove(m_db.connectionName());
    if (!m_db.commit()) {
        const QString text = m_db.lastError().databaseText().isEmpty() ? m_db.lastError().text()
                                                                        : m_db.lastError().databaseText();
        m_db.rollback();
        m_open = false;
        throw DbError(text);
    }
    m_open = false;
}

} // namespace kal
