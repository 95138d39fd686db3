// Organisations: keys read back from the insert, the deletion cascades, ИНН and КПП tests.
#include "organisations/core/organisations.h"
#include "store/dberror.h"
#include "store/sql.h"
#include "testutil.h"
#include <QtTest>

using namespace kal;
using namespace kal::test;

// Database tests for organisation storage run against a fresh Store per test, and the pure checks
// (ИНН, КПП, e-mail) run without any Store. Each data-driven pair compares both the fault text and
// its boolean twin, so the two functions can never disagree about validity.
class TestOrganisations : public QObject {
    Q_OBJECT

    static const QStringList &yearTables()
    {
        // Names beginning with a digit are quoted, because an unquoted SQL identifier cannot start
        // with one; the quotes are part of the string passed to count().
        static const QStringList t = {"OBJECTSNV", "MATTERS", "OBJECTSNV_Q", "MATTERS_Q", "\"2TP_S1\"", "\"2TP_S2\"",
                                      "\"2TP_S3\"", "\"2TP_S4\"", "\"2TP_S5\"", "\"2TP_EXPRESS\""};
        return t;
    }

    // One row in each of the fourteen tables for a year of the organisation.
    static void fill(Store &s, int idOrg, int yearNo)
    {
        // Each insert reads its new key back through "returning", and next() must move onto that
        // single result row before value(0) gives anything; the key then links the next child row.
        QSqlQuery y = execSql(s.db(), "insert into YEARS (ID_ORG, \"YEAR\") values (?, ?) returning \"_ID_YEAR\"", {idOrg, yearNo});
        y.next();
        const int year = y.value(0).toInt();
        QSqlQuery site = execSql(s.db(), "insert into OBJECTSNV (ID_YEAR, NAME) values (?, 'П') returning \"_ID_OBJECTNV\"", {year});
        site.next();
        QSqlQuery src = execSql(s.db(), "insert into POLLUTERS (ID_OBJECTNV, NAME) values (?, 'И') returning \"_ID_POLLUTER\"",
                                {site.value(0)});
        src.next();
        // A matter hangs both on the year and on the source, so a cascade that removes it by
        // either path leaves the counts right.
        execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE) values (?, ?, 301)", {year, src.value(0)});
        QSqlQuery siteQ = execSql(s.db(), "insert into OBJECTSNV_Q (ID_YEAR, QUARTER, NAME) values (?, 1, 'П') returning \"_ID_OBJECTNV_Q\"", {year});
        siteQ.next();
        QSqlQuery srcQ = execSql(s.db(), "insert into POLLUTERS_Q (ID_OBJECTNV_Q, NAME) values (?, 'И') returning \"_ID_POLLUTER_Q\"",
                                 {siteQ.value(0)});
        srcQ.next();
        execSql(s.db(), "insert into MATTERS_Q (ID_YEAR, QUARTER, ID_POLLUTER, CODE) values (?, 1, ?, 301)", {year, srcQ.value(0)});
        // The six form tables take only the year key, which is all the cascade needs to find them.
        for (const QString &t : {"\"2TP_S1\"", "\"2TP_S2\"", "\"2TP_S3\"", "\"2TP_S4\"", "\"2TP_S5\"", "\"2TP_EXPRESS\""})
            execSql(s.db(), QStringLiteral("insert into %1 (ID_YEAR) values (?)").arg(t), {year});
    }

    static int count(Store &s, const QString &table)
    {
        // The table name is spliced into the text with arg() because SQL parameters can bind
        // values only, never identifiers.
        return scalar(s.db(), QStringLiteral("select count(*) from %1").arg(table)).toInt();
    }

private slots:
    void initTestCase() { initTestEnvironment(); }

    // The tests and, for a value that fails, the reason the save question gives.
    void inn_data()
    {
        // %1 receives the number of digits typed, as in the "short" row where 12345 gives 5.
        const QString length = QStringLiteral("ИНН должен содержать 10 цифр у организации или 12 цифр у индивидуального "
                                              "предпринимателя (введено цифр: %1)");
        const QString check = QStringLiteral("не сходится контрольная цифра ИНН (%1-я) — проверьте, нет ли в номере опечатки");
        const QString digits = QStringLiteral("ИНН может состоять только из цифр, без пробелов и других знаков");
        QTest::addColumn<QString>("inn");
        QTest::addColumn<QString>("fault"); // empty: valid
        // Changing only the last digit of the valid 10-digit number (…893 to …894) is enough for
        // the fault naming the 10th digit.
        QTest::newRow("10 digits, right check") << "7707083893" << "";
        QTest::newRow("10 digits, wrong check") << "7707083894" << check.arg(10);
        QTest::newRow("12 digits, right checks") << "500100732259" << "";
        QTest::newRow("12 digits, wrong 12th") << "500100732258" << check.arg(12);
        // Only the 11th digit was changed here, and the fault names the 11th alone, so the 11th
        // check is reported ahead of the 12th.
        QTest::newRow("12 digits, wrong 11th") << "500100732269" << check.arg(11);
        QTest::newRow("ten zeros") << "0000000000" << "";
        QTest::newRow("twelve zeros") << "000000000000" << "";
        QTest::newRow("short") << "12345" << length.arg(5);
        QTest::newRow("empty") << "" << "не заполнено";
        // A letter in a 10-character value gives the digits fault, not a check-digit fault, so
        // characters are checked before the check digits.
        QTest::newRow("a letter") << "77070838A3" << digits;
        // The trailing blank makes 11 characters, yet the digits fault wins over the length fault,
        // so characters are checked before the length as well.
        QTest::newRow("a trailing blank") << "7707083893 " << digits;
        QTest::newRow("11 digits") << "77070838931" << length.arg(11);
    }

    void inn()
    {
        QFETCH(QString, inn);
        QFETCH(QString, fault);
        QCOMPARE(innFault(inn), fault);
        QCOMPARE(isValidInn(inn), fault.isEmpty());
    }

    void kpp_data()
    {
        QTest::addColumn<QString>("kpp");
        QTest::addColumn<QString>("inn");
        QTest::addColumn<QString>("fault"); // empty: valid
        // Nine characters are required only when the ИНН has 10 digits.
        QTest::newRow("9 with 10-digit ИНН") << "770701001" << "7707083893" << "";
        QTest::newRow("8 with 10-digit ИНН") << "77070100" << "7707083893"
                                             << "КПП должен содержать 9 символов при ИНН из 10 цифр (введено символов: 8)";
        QTest::newRow("empty with 10-digit ИНН") << "" << "7707083893"
                                                 << "не заполнено — при ИНН из 10 цифр нужен КПП из 9 символов";
        // With a 12-digit ИНН any КПП is a fault and only an empty one passes, the reverse of the
        // 10-digit case.
        QTest::newRow("any with 12-digit ИНН") << "770701001" << "500100732259"
                                               << "при ИНН из 12 цифр (индивидуальный предприниматель) КПП не "
                                                  "указывается — оставьте поле пустым";
        QTest::newRow("empty with 12-digit ИНН") << "" << "500100732259" << "";
        // An ИНН of the wrong length leaves nothing to check the КПП against, so the КПП fault
        // points back to the ИНН instead of judging the КПП.
        QTest::newRow("with 11-character ИНН") << "770701001" << "77070838931"
                                               << "КПП проверяется по ИНН — сначала исправьте ИНН (10 или 12 цифр)";
    }

    void kpp()
    {
        QFETCH(QString, kpp);
        QFETCH(QString, inn);
        QFETCH(QString, fault);
        QCOMPARE(kppFault(kpp, inn), fault);
        QCOMPARE(isValidKpp(kpp, inn), fault.isEmpty());
    }

    void email_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("fault"); // empty: it looks like an address
        QTest::newRow("plain") << "eco@severstal.ru" << "";
        // A Cyrillic domain and dots or a plus before @ still pass, so the check is not limited to
        // Latin letters.
        QTest::newRow("dots and plus, Cyrillic domain") << "a.b+c@завод.рф" << "";
        QTest::newRow("no @") << "eco.severstal.ru" << "в адресе должен быть ровно один знак «@» (адрес вида имя@домен.ru)";
        QTest::newRow("two @") << "a@b@c.ru" << "в адресе должен быть ровно один знак «@» (адрес вида имя@домен.ru)";
        QTest::newRow("nothing before @") << "@mail.ru" << "перед знаком «@» и после него должен быть текст (адрес вида имя@домен.ru)";
        QTest::newRow("nothing after @") << "eco@" << "перед знаком «@» и после него должен быть текст (адрес вида имя@домен.ru)";
        // The domain after @ needs a dot that is neither its first nor its last character, as the
        // next two rows show.
        QTest::newRow("no dot in the domain") << "eco@localhost" << "после знака «@» нужно имя домена с точкой, например mail.ru";
        QTest::newRow("domain starts with the dot") << "eco@.ru" << "после знака «@» нужно имя домена с точкой, например mail.ru";
        QTest::newRow("domain ends with the dot") << "eco@mail." << "после знака «@» нужно имя домена с точкой, например mail.ru";
        QTest::newRow("a blank inside") << "eco @mail.ru" << "адрес не должен содержать пробелов";
        // A tab counts as a blank too, so the check is on whitespace, not only on the space
        // character.
        QTest::newRow("a trailing tab") << "eco@mail.ru\t" << "адрес не должен содержать пробелов";
    }

    void email()
    {
        QFETCH(QString, email);
        QFETCH(QString, fault);
        QCOMPARE(emailFault(email), fault);
        QCOMPARE(looksLikeEmail(email), fault.isEmpty());
    }

    void sameNamesGetTheirOwnKeys()
    {
        Store s;
        // The name holds both double and single quotes, and reading it back unchanged shows that
        // neither breaks the insert.
        const QString name = QStringLiteral("ООО \"Ромашка\" и 'сыновья'");
        const int a = addOrganisation(s.db(), name);
        const int b = addOrganisation(s.db(), name);
        QVERIFY(a != b);
        QCOMPARE(scalar(s.db(), "select NAME from ORGANIZATIONS where \"_ID_ORG\" = ?", {b}).toString(), name);
    }

    void deletingAnOrganisationRemovesExactlyItsRows()
    {
        Store s;
        const int gone = addOrganisation(s.db(), "Удаляемая");
        const int kept = addOrganisation(s.db(), "Остающаяся");
        // The organisation to be deleted gets two years and the kept one a single year, so every
        // table holds three rows before the deletion and exactly one afterwards, the kept
        // organisation's.
        fill(s, gone, 2015);
        fill(s, gone, 2016);
        fill(s, kept, 2016);
        deleteOrganisation(s.db(), gone);
        for (const QString &t : yearTables() + QStringList{"POLLUTERS", "POLLUTERS_Q", "YEARS", "ORGANIZATIONS"})
            QVERIFY2(count(s, t) == 1, qPrintable(t + QStringLiteral(" = ") + QString::number(count(s, t))));
        QCOMPARE(scalar(s.db(), "select \"_ID_ORG\" from ORGANIZATIONS").toInt(), kept);
    }

    void aFailingCascadeDeletesNothing()
    {
        Store s;
        const int org = addOrganisation(s.db(), "Организация");
        fill(s, org, 2016);
        execSql(s.db(), "create exception NO_DELETE 'удаление запрещено'");
        // The trigger makes the deletion from the last form table raise the exception after the
        // other rows may already have been deleted, so the counts below check that the whole
        // deletion is undone together.
        execSql(s.db(), "create trigger BD_EXPRESS for \"2TP_EXPRESS\" before delete as begin exception NO_DELETE; end");
        QVERIFY_THROWS_EXCEPTION(DbError, deleteOrganisation(s.db(), org));
        for (const QString &t : yearTables() + QStringList{"POLLUTERS", "POLLUTERS_Q", "YEARS", "ORGANIZATIONS"})
            QVERIFY2(count(s, t) == 1, qPrintable(t + QStringLiteral(" = ") + QString::number(count(s, t))));
        try {
            // Deleting the single year hits the same trigger, and the caught DbError carries the
            // exception's own text from the create statement.
            deleteYear(s.db(), scalar(s.db(), "select \"_ID_YEAR\" from YEARS").toInt());
            QFAIL("the year was deleted");
        } catch (const DbError &e) {
            QVERIFY(e.message().contains(QStringLiteral("удаление запрещено")));
        }
        QCOMPARE(count(s, "MATTERS"), 1);
    }
};

// No widgets are built here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestOrganisations)
#include "tst_organisations.moc"
