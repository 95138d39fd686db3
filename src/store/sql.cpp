/*
 * Wraps Qt's SQL calls on Firebird connections so that failed statements, fetches and commits
 * throw DbError with the engine's text, rewritten for the user when it reports a full disk, denied
 * writing or an update conflict. execSql hands a statement to the bulk FbTransaction active on the
 * connection, if any, and otherwise prepares a forward-only QSqlQuery; nextRow and scalar read its
 * rows. TxGuard begins and ends Qt transactions, keeping the names of connections with one open in
 * a shared set and bumping a shared generation counter at every begin, commit and rollback;
 * inTransaction and runInTransaction read that set. Column lengths are cached for checking that a
 * text fits before it is written.
 */
#include "sql.h"
#include "fbtransaction.h"
#include <QRegularExpression>
#include "dberror.h"
#include <QSet>
#include <atomic>
#include <QSqlError>

namespace kal {

// The quoted file name, when there is one, is added to the message: "… for file "x.fdb" … No space
// left on device" gives the disk-space text ending in « («x.fdb»)». A text matching no case comes
// back only trimmed.
QString engineErrorText(const QString &engineText)
{
    // "I/O error during "write" operation for file "…" -Error while trying to write to file
    // -No space left on device"
    const QString text = engineText.trimmed();
    QString file;
    const QRegularExpression quotedFile(QStringLiteral("for file \"([^\"]+)\""));
    if (const QRegularExpressionMatch m = quotedFile.match(text); m.hasMatch())
        file = m.captured(1);
    const QString where = file.isEmpty() ? QString() : QStringLiteral(" («%1»)").arg(file);
    if (text.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("Disk quota exceeded"), Qt::CaseInsensitive))
        return QStringLiteral("Недостаточно места на диске: изменения не записаны в базу данных%1. Освободите место на "
                              "диске и повторите действие.")
            .arg(where);
    if (text.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("Read-only file system"), Qt::CaseInsensitive))
        return QStringLiteral("Нет права на запись в файл базы данных%1: изменения не записаны. Проверьте права на папку "
                              "программы.")
            .arg(where);
    // Conflicts all become ConcurrentChangeText, which isUpdateConflict also accepts, so a text
    // already converted still counts as a conflict.
    if (isUpdateConflict(text))
        return ConcurrentChangeText;
    return text;
}

bool isUpdateConflict(const QString &engineText)
{
    return engineText == ConcurrentChangeText
           || engineText.contains(QLatin1String("update conflicts with concurrent update"), Qt::CaseInsensitive)
           || engineText.contains(QLatin1String("lock conflict on no wait transaction"), Qt::CaseInsensitive)
           || engineText.startsWith(QLatin1String("deadlock"), Qt::CaseInsensitive);
}

QString errorText(const QSqlError &e)
{
    // The driver's general text is the fallback when the database reported none.
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.text().trimmed();
    return engineErrorText(text);
}

QSqlQuery execSql(const QSqlDatabase &db, const QString &sql, const QVariantList &params)
{
    // Inside a bulk transaction the statement is its; a select there is read with its rows().
    if (FbTransaction *tx = FbTransaction::active(db)) {
        if (tx->prepare(sql).isSelect())
            throw DbError(QStringLiteral("Внутренняя ошибка: выборка в пакетной транзакции читается ее средствами."));
        tx->exec(sql, params);
        return QSqlQuery();
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw DbError(errorText(q));
    // Parameters bind by position, in the order of the ? marks.
    for (const QVariant &p : params)
        q.addBindValue(p);
    if (!q.exec())
        throw DbError(errorText(q));
    return q;
}

bool nextRow(QSqlQuery &q)
{
    if (q.next())
        return true;
    // QSqlQuery::next gives false both at the end and on a failed fetch; only lastError tells the
    // two apart.
    if (q.lastError().isValid())
        throw DbError(errorText(q));
    return false;
}

bool lockRow(const QSqlDatabase &db, const QString &table, const QString &keyField, const QVariant &key)
{
    // Both names are quoted and the key is bound; the row has to be fetched for Firebird's with
    // lock to lock it. finish then releases the cursor.
    QSqlQuery q = execSql(db, QStringLiteral("select %2 from %1 where %2 = ? with lock").arg(quoteId(table), quoteId(keyField)),
                          {key});
    const bool found = nextRow(q);
    q.finish();
    return found;
}

QVariant scalar(const QSqlDatabase &db, const QString &sql, const QVariantList &params)
{
    if (FbTransaction *tx = FbTransaction::active(db))
        return tx->exec(sql, params);
    QSqlQuery q = execSql(db, sql, params);
    // A failed fetch (an overflow while summing, say) is an error, never "no row".
    return nextRow(q) ? q.value(0) : QVariant();
}

QString quoteId(const QString &name)
{
    // Upper-cases, then doubles inner quotes: ab"c becomes "AB""C".
    QString n = name.toUpper();
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

QHash<QString, int> columnLengths(const QSqlDatabase &db, const QString &table)
{
    // The key joins connection name, database name and upper-cased table with newlines; any entry,
    // even an empty one for an unknown table, is reused by every later call.
    static QHash<QString, QHash<QString, int>> cache;
    const QString key = db.connectionName() + QLatin1Char('\n') + db.databaseName() + QLatin1Char('\n') + table.toUpper();
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QHash<QString, int> lengths;
    QSqlQuery q = execSql(db,
                          QStringLiteral("select trim(rf.RDB$FIELD_NAME), f.RDB$CHARACTER_LENGTH from RDB$RELATION_FIELDS rf "
                                         "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                                         "where rf.RDB$RELATION_NAME = ? and f.RDB$CHARACTER_LENGTH is not null"),
                          {table.toUpper()});
    // Only character columns come back, since the query skips fields with no character length.
    while (q.next())
        lengths.insert(q.value(0).toString().trimmed().toUpper(), q.value(1).toInt());
    cache.insert(key, lengths);
    return lengths;
}

int characterCount(const QString &text)
{
    int n = 0;
    // A surrogate pair counts once and a lone surrogate as one: one emoji (two UTF-16 units)
    // followed by "a" gives 2.
    for (int i = 0; i < text.size(); ++i, ++n)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return n;
}

QString leftCharacters(const QString &text, int n)
{
    int i = 0;
    // Counts n code points, stepping over both halves of a pair, so text.left never cuts one; n of
    // 0 or less gives an empty string.
    for (int count = 0; i < text.size() && count < n; ++i, ++count)
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    return text.left(i);
}

QString tooLongMessage(const QString &text, int maxChars)
{
    const QString head = leftCharacters(text, 30);
    return QStringLiteral("Текст «%1%2» длиннее %3 символов: сократите его.")
        .arg(head, head.size() < text.size() ? QStringLiteral("…") : QString())
        .arg(maxChars);
}

void requireFits(const QSqlDatabase &db, const QString &table, const QString &column, const QString &text)
{
    // A column not found, or not text, gives 0, which turns the check off.
    const int n = columnLengths(db, table).value(column.toUpper(), 0);
    if (n > 0 && characterCount(text) > n)
        throw DbError(tooLongMessage(text, n));
}

static QSet<QString> &openTransactions()
{
    static QSet<QString> set;
    return set;
}

bool inQtTransaction(const QSqlDatabase &db) { return openTransactions().contains(db.connectionName()); }

bool inTransaction(const QSqlDatabase &db) { return inQtTransaction(db) || FbTransaction::active(db); }

static quint64 &generation()
{
    static quint64 g = 0;
    return g;
}

quint64 transactionGeneration() { return generation(); }

void runInTransaction(const QSqlDatabase &db, const std::function<void()> &f)
{
    // A nested call joins the outer transaction, so f's changes commit or roll back with it, and
    // an exception from f passes through without a rollback here.
    if (inTransaction(db)) {
        f();
        return;
    }
    // If f throws, the guard's destructor rolls back.
    TxGuard tx(db);
    f();
    tx.commit();
}

TxGuard::TxGuard(QSqlDatabase db) : m_db(std::move(db))
{
    if (FbTransaction::active(m_db))
        throw DbError(QStringLiteral("Внутренняя ошибка: транзакция внутри пакетной транзакции."));
    if (!m_db.transaction())
        throw DbError(errorText(m_db.lastError()));
    m_open = true;
    // A new generation at begin makes statements prepared before it be prepared again.
    ++generation();
    openTransactions().insert(m_db.connectionName());
}

TxGuard::~TxGuard()
{
    if (m_open) {
        m_db.rollback();
        ++generation();
        openTransactions().remove(m_db.connectionName());
    }
}

void TxGuard::commit()
{
    if (!m_open)
        return;
    // The connection leaves the set and the generation changes before committing, so even a failed
    // commit leaves no transaction recorded; the error text is taken before rollback can change
    // lastError.
    openTransactions().remove(m_db.connectionName());
    ++generation();
    if (!m_db.commit()) {
        const QString text = errorText(m_db.lastError());
        m_db.rollback();
        m_open = false;
        throw DbError(text);
    }
    m_open = false;
}

OwnConnection::OwnConnection(const std::function<void(QSqlDatabase &)> &setUp)
{
    static std::atomic<int> counter{0};
    // The counter gives each instance its own registered connection name.
    m_name = QStringLiteral("Own#%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_name);
    db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=UTF8"));
    setUp(db);
    // A failed open is kept in m_error, not thrown; the connection stays registered until the
    // destructor.
    if (!db.open())
        m_error = errorText(db.lastError());
}

OwnConnection::~OwnConnection()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

} // namespace kal
