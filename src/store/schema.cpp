/*
 * Turns the upgrade scripts carried as resources into ordered steps and applies them to a data
 * database. schemaVersion reads the file's version from FILES. runSchemaSteps splits each newer
 * script with scriptStatements, runs the statements and records the new version in one
 * transaction, rewording any DbError as SchemaError. upgradeCopyPath picks a free backup name.
 */
#include "schema.h"
#include "fbtransaction.h"
#include "sql.h"
#include "tdm.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace kal {

const QList<SchemaStep> &schemaSteps()
{
    static const QList<SchemaStep> steps = [] {
        QList<SchemaStep> list;
        const QDir dir(QStringLiteral(":/upgrades"));
        // Only names with three leading digits, an underscore and .sql count, and the digits give
        // the version. Other files, and files that fail to open, are skipped silently.
        static const QRegularExpression numbered(QStringLiteral("^(\\d{3})_.*\\.sql$"));
        // QDir::Name sorts by name, and fixed three-digit prefixes make that numeric order: 010
        // after 009.
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            const QRegularExpressionMatch m = numbered.match(name);
            if (!m.hasMatch())
                continue;
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            list.append({m.captured(1).toInt(), name, QString::fromUtf8(f.readAll())});
        }
        return list;
    }();
    return steps;
}

int latestSchemaVersion(const QList<SchemaStep> &steps)
{
    int v = BaselineSchemaVersion;
    for (const SchemaStep &s : steps)
        v = qMax(v, s.version);
    return v;
}

QStringList scriptStatements(const QString &script)
{
    static const QRegularExpression setTerm(QStringLiteral("^SET\\s+TERM\\s+(\\S+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList statements;
    QString terminator = QStringLiteral(";");
    QString current;
    auto flush = [&] {
        const QString s = current.trimmed();
        current.clear();
        if (s.isEmpty())
            return;
        // SET TERM is consumed here. With ';' active, "SET TERM ^ ;" flushes as "SET TERM ^" and
        // makes '^' the terminator; a later "SET TERM ; ^" switches back.
        const QRegularExpressionMatch m = setTerm.match(s);
        if (m.hasMatch())
            terminator = m.captured(1);
        else
            statements << s;
    };
    const qsizetype n = script.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = script.at(i);
        const QChar next = i + 1 < n ? script.at(i + 1) : QChar();
        // A line comment is dropped up to its newline, which is kept as whitespace.
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            const qsizetype end = script.indexOf(QLatin1Char('\n'), i);
            i = end < 0 ? n : end;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = script.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            current += QLatin1Char(' ');
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A quoted text or name runs to its closing quote; a doubled quote stays inside.
            qsizetype j = i + 1;
            while (j < n) {
                if (script.at(j) == c) {
                    if (j + 1 < n && script.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Copied with both quotes, so a terminator inside is not seen; an unclosed quote takes
            // the rest of the script.
            current += script.mid(i, j + 1 - i);
            i = j + 1;
            continue;
        }
        // Checked after comments and quotes, so only a terminator in plain text ends a statement;
        // it may be several characters long.
        if (QStringView(script).mid(i).startsWith(terminator)) {
            flush();
            i += terminator.size();
            continue;
        }
        current += c;
        ++i;
    }
    // Text after the last terminator still counts as a statement.
    flush();
    return statements;
}

int schemaVersion(const QSqlDatabase &db)
{
    QSqlQuery q = execSql(db, QStringLiteral("select VERSION from FILES where upper(FILENAME) = ? order by \"_ID_FILE\""),
                          {DataFileName.toUpper()});
    // With no FILES row for the data file, the baseline is assumed; with several, the lowest
    // _ID_FILE wins.
    if (!nextRow(q))
        return BaselineSchemaVersion;
    const QString text = q.value(0).toString().trimmed();
    bool ok = false;
    const int v = text.toInt(&ok);
    // The text is trimmed, so " 3 " reads as 3; "0" or "abc" refuse the file.
    if (!ok || v < BaselineSchemaVersion)
        throw SchemaError(QStringLiteral("В файле «%1» записана версия схемы базы данных «%2», которую программа не "
                                         "распознает. Файл оставлен без изменений.")
                              .arg(DataFileName, text));
    return v;
}

static void recordVersion(const QSqlDatabase &db, int version)
{
    const QVariantList name{DataFileName.toUpper()};
    // Updates every matching row if one exists. Otherwise it inserts one with the next _ID_FILE,
    // which is 1 on an empty table because max gives null there.
    if (scalar(db, QStringLiteral("select count(*) from FILES where upper(FILENAME) = ?"), name).toInt() > 0)
        execSql(db, QStringLiteral("update FILES set VERSION = ? where upper(FILENAME) = ?"),
                {QString::number(version), DataFileName.toUpper()});
    else
        execSql(db,
                QStringLiteral("insert into FILES (\"_ID_FILE\", FILENAME, FILEPATH, VERSION) "
                               "select coalesce(max(\"_ID_FILE\"), 0) + 1, ?, '', ? from FILES"),
                {DataFileName, QString::number(version)});
}

void runSchemaSteps(const QSqlDatabase &db, int from, const QList<SchemaStep> &steps)
{
    // Scripts may not end or alter the transaction all steps share; SET TERM never reaches this
    // check.
    static const QRegularExpression forbidden(QStringLiteral("^(COMMIT|ROLLBACK|SET)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    const int to = latestSchemaVersion(steps);
    QString step;
    try {
        // Through the client library: the scripts' PSQL variables (":Y") reach the engine as
        // written, and every step and the version are one transaction.
        FbTransaction tx(db);
        for (const SchemaStep &s : steps) {
            // Steps at or below the file's version already ran: from 2, only 003 and later run.
            if (s.version <= from)
                continue;
            step = s.name;
            for (const QString &statement : scriptStatements(s.script)) {
                if (forbidden.match(statement).hasMatch())
                    throw DbError(QStringLiteral("оператор «%1» недопустим внутри обновления")
                                      .arg(statement.section(QLatin1Char(' '), 0, 0)));
                execSql(db, statement);
            }
        }
        // Cleared so that a failure in recordVersion or commit is reported as one while saving,
        // not blamed on the last step.
        step.clear();
        recordVersion(db, to);
        tx.commit();
    } catch (const DbError &e) {
        const QString where = step.isEmpty() ? QStringLiteral("при сохранении изменений")
                                             : QStringLiteral("на шаге «%1»").arg(step);
        throw SchemaError(QStringLiteral("Не удалось обновить базу данных «%1» с версии %2 до версии %3: ошибка %4 (%5). "
                                         "База данных оставлена без изменений.")
                              .arg(DataFileName)
                              .arg(from)
                              .arg(to)
                              .arg(where, e.message()));
    }
}

QString upgradeCopyPath(const QString &file, int version)
{
    const QString base = file + QStringLiteral(".v%1").arg(version);
    QString path = base + QStringLiteral(".bak");
    // A dangling symlink reports exists() false, so isSymLink is checked too. Names go x.v1.bak,
    // then x.v1 (2).bak, (3) and on.
    for (int n = 2; QFileInfo(path).exists() || QFileInfo(path).isSymLink(); ++n)
        path = base + QStringLiteral(" (%1).bak").arg(n);
    return path;
}

} // namespace kal
