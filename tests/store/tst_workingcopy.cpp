// Working copies: loading, posting rules, the numeric text rule, and the grid models.
#include "store/dberror.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include "grid/tablemodel.h"
#include "inventory/core/inventory.h"
#include "organisations/core/currentyear.h"
#include "testutil.h"
#include <QAbstractItemModelTester>
#include <QtTest>

using namespace kal;
using namespace kal::test;

// Tests WorkingCopy, the row sets that TDM exposes, together with the numeric text rule and the
// grid models built on those row sets. Most tests start from a fresh Store, add an organisation
// and year, seed rows either with execSql or through the copies, and compare the copy's fields
// with what the database holds, read through stored() or scalar(). The numeric tests call
// checkSetText, parseAmount and amountEditText directly under a chosen default locale. The model
// tests wrap MemTableEhMatters in TableModel, GroupedModel and FooterModel and watch them follow
// appends, edits, removes and reopens, while QAbstractItemModelTester checks the item-model rules
// after each change.
class TestWorkingCopy : public QObject {
    Q_OBJECT

    // Two sites, three sources (two of them with the same name on one site).
    struct Inventory {
        // Database keys of the two sites and three sources, in the order makeInventory inserts
        // them.
        int site1, site2, p1, p2, p3;
    };
    // Needs s.state.idYear set, so addOrgAndYear must come first. Keys come back from the inserts'
    // returning clause. p1 and p2 share one name on site 1, which the grouping test relies on. The
    // site names carry quote characters, so quoting in display and SQL is exercised.
    static Inventory makeInventory(Store &s)
    {
        Inventory inv;
        auto site = [&](const QString &name) {
            QSqlQuery q = execSql(s.db(), "insert into OBJECTSNV (ID_YEAR, NAME) values (?, ?) returning \"_ID_OBJECTNV\"",
                                  {s.state.idYear, name});
            // Moves onto the single returned row; without it value(0) would be invalid.
            q.next();
            return q.value(0).toInt();
        };
        auto source = [&](int siteId, const QString &name) {
            QSqlQuery q = execSql(s.db(),
                                  "insert into POLLUTERS (ID_OBJECTNV, NAME, \"TYPE\", \"GROUP\") values (?, ?, 0, 0) "
                                  "returning \"_ID_POLLUTER\"",
                                  {siteId, name});
            q.next();
            return q.value(0).toInt();
        };
        inv.site1 = site("Площадка «Север»");
        inv.site2 = site("Площадка 'Юг'");
        inv.p1 = source(inv.site1, "Котельная");
        inv.p2 = source(inv.site1, "Котельная");
        inv.p3 = source(inv.site2, "Цех №1");
        return inv;
    }

    static void openInventory(Store &s)
    {
        TDM &dm = *s.dm;
        installRowRules(dm);
        // Sites, all sources of the year's sites, and substances are each filtered by the current
        // year, so rows of any other year stay out of the copies.
        dm.MemTableEhObjectsNV->setSelect("select * from OBJECTSNV where ID_YEAR = ?", {s.state.idYear});
        dm.MemTableEhObjectsNV->open();
        dm.DataSetAllPolluters->setSelect("select * from POLLUTERS where ID_OBJECTNV in (select \"_ID_OBJECTNV\" from "
                                          "OBJECTSNV where ID_YEAR = ?)",
                                          {s.state.idYear});
        dm.DataSetAllPolluters->open();
        dm.MemTableEhMatters->setSelect("select * from MATTERS where ID_YEAR = ?", {s.state.idYear});
        dm.MemTableEhMatters->open();
    }

    // Appends and posts one substance. On post, OUT_FACT_ALL becomes the sum of the three actual
    // amounts: 3, 1 and 0 give 4.
    static void addMatter(Store &s, int polluter, int code, double pdv, double vsv, double slv)
    {
        WorkingCopy *m = s.dm->MemTableEhMatters;
        m->append();
        m->setFieldValue("ID_POLLUTER", polluter);
        m->setFieldValue("CODE", code);
        m->setFieldValue("NAME", QStringLiteral("Вещество %1").arg(code));
        m->setFieldValue("OUT_FACT_PDV", pdv);
        m->setFieldValue("OUT_FACT_VSV", vsv);
        m->setFieldValue("OUT_FACT_SLV", slv);
        m->post();
    }

    static QVariant stored(Store &s, const QString &sql, const QVariantList &params = {})
    {
        return scalar(s.db(), sql, params);
    }

private slots:
    void initTestCase() { initTestEnvironment(); }

    void numericTextRule_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<double>("value");
        // In both locales, comma and point are both read as the decimal point. Empty or blank text
        // counts as 0. Blanks, including a no-break space, group digits only between them.
        // Non-finite and overflowing values are refused.
        QTest::newRow("ru comma") << "ru_RU" << "1,5" << true << 1.5;
        QTest::newRow("ru point") << "ru_RU" << "2.25" << true << 2.25;
        QTest::newRow("ru empty is 0") << "ru_RU" << "" << true << 0.0;
        QTest::newRow("ru blanks only is 0") << "ru_RU" << "   " << true << 0.0;
        QTest::newRow("ru blanks around") << "ru_RU" << "  -2,25  " << true << -2.25;
        QTest::newRow("ru exponent") << "ru_RU" << "1,5E3" << true << 1500.0;
        QTest::newRow("ru group blank") << "ru_RU" << "1 234,5" << true << 1234.5;
        QTest::newRow("ru group no-break space") << "ru_RU" << QString::fromUtf8("2\u00a0500") << true << 2500.0;
        // The grouped text the Russian locale itself produces must read back to the same value.
        QTest::newRow("ru shown text") << "ru_RU" << QLocale(QLocale::Russian).toString(1234567.125, 'f', 3) << true
                                       << 1234567.125;
        QTest::newRow("ru text refused") << "ru_RU" << "abc" << false << 0.0;
        QTest::newRow("ru two separators") << "ru_RU" << "1,2.3" << false << 0.0;
        QTest::newRow("ru blank not between digits") << "ru_RU" << "1 ,5" << false << 0.0;
        QTest::newRow("nan") << "ru_RU" << "nan" << false << 0.0;
        QTest::newRow("inf") << "ru_RU" << "inf" << false << 0.0;
        QTest::newRow("-inf") << "ru_RU" << "-inf" << false << 0.0;
        QTest::newRow("overflow") << "ru_RU" << "1e309" << false << 0.0;
        QTest::newRow("en point") << "en_US" << "1.5" << true << 1.5;
        QTest::newRow("en comma") << "en_US" << "1,5" << true << 1.5;
    }

    void numericTextRule()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(bool, applied);
        QFETCH(double, value);
        // Each row sets its locale, and the end restores Russian, on which the "1,235"-style
        // expectations elsewhere in this file depend.
        QLocale::setDefault(QLocale(locale));
        QVariant v;
        QString error;
        QCOMPARE(checkSetText(text, &v, &error), applied);
        if (applied)
            QCOMPARE(v.toDouble(), value);
        else
            QCOMPARE(error, QStringLiteral("«%1» не является числом.").arg(text.trimmed()));
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    // Blanks only between groups of three digits; nothing beyond 10^12.
    void amountsAsTyped()
    {
        // A blank must be followed by exactly three digits and may not appear in the fraction. So
        // "1 234 567" passes, while "1234 567" (a first group of four) and "1 2345" are refused.
        // parseAmount gives nullopt for a refusal.
        const struct {
            const char *text;
            std::optional<double> value;
        } cases[] = {{"1 5", std::nullopt},           {"12 345,5", 12345.5},     {"1 2345", std::nullopt},
                     {"1234 567", std::nullopt},      {"1 234 567", 1234567.0}, {"1 234,567 8", std::nullopt},
                     {"1e12", 1e12},                  {"-1 000", -1000.0}};
        for (const auto &c : cases)
            QCOMPARE(parseAmount(QString::fromUtf8(c.text)), c.value);
        QVariant v;
        QString error;
        // 10^12 is still accepted, but 1e13 is refused with a message of its own, separate from
        // the "not a number" one.
        QVERIFY(!checkSetText(QStringLiteral("1e13"), &v, &error));
        QCOMPARE(error, QStringLiteral("«1e13»: слишком большое значение (больше 10¹²); проверьте число."));
        QVERIFY(checkSetText(QStringLiteral("1e12"), &v, &error));
    }

    // Every value the grid shows comes back unchanged through its edit text.
    void editTextRoundTrips()
    {
        // The values include 0.1 + 0.2, which is not exactly 0.3, and 1/3. Exact equality after
        // the round trip means the edit text must carry every digit needed, not a fixed number of
        // decimals.
        for (double d : {0.1 + 0.2, 1234567.891, 1e-7, -2.5e20, 1.0 / 3.0, 0.0}) {
            const QString t = amountEditText(d);
            // Neither kind of blank may appear: grouping is left out of edit text.
            QVERIFY2(!t.contains(QChar(0xA0)) && !t.contains(QLatin1Char(' ')), qPrintable(t));
            QCOMPARE(parseAmount(t).value(), d);
        }
    }

    void postingRulesOfSubstances()
    {
        Store s;
        const int year = s.addOrgAndYear();
        const Inventory inv = makeInventory(s);
        openInventory(s);
        WorkingCopy *m = s.dm->MemTableEhMatters;

        // typed 5 into actual ПДВ and 2 into СЛВ: the total is their sum
        m->append();
        m->setFieldValue("ID_POLLUTER", inv.p1);
        m->setFieldValue("CODE", 301);
        // Amounts go in as typed text, so the same numeric rule as in a grid cell applies.
        QVERIFY(m->setFieldText("OUT_FACT_PDV", "5"));
        QVERIFY(m->setFieldText("OUT_FACT_SLV", "2"));
        m->post();
        const int key = m->fieldValue("_ID_MATTER").toInt();
        QVERIFY(key > 0);
        // ID_YEAR is filled from the current year on post when the caller leaves it empty.
        QCOMPARE(m->fieldValue("ID_YEAR").toInt(), year);
        QCOMPARE(stored(s, "select OUT_FACT_ALL from MATTERS where \"_ID_MATTER\" = ?", {key}).toDouble(), 7.0);

        // posted again it keeps its first key; an emptied amount stores 0; invalid text is ignored
        QString refused;
        // Refused text leaves the field's earlier value of 5 in place and reports the reason
        // through refused.
        QVERIFY(!m->setFieldText("OUT_FACT_PDV", "abc", &refused));
        QCOMPARE(refused, QStringLiteral("«abc» не является числом."));
        QCOMPARE(m->fieldValue("OUT_FACT_PDV").toDouble(), 5.0);
        // An emptied SLV is stored as 0, so the total drops from 5 + 2 = 7 to 5.
        QVERIFY(m->setFieldText("OUT_FACT_SLV", ""));
        QVERIFY(m->setFieldText("GAS_ALL", "1,23456"));
        m->post();
        QCOMPARE(m->fieldValue("_ID_MATTER").toInt(), key);
        QCOMPARE(stored(s, "select count(*) from MATTERS").toInt(), 1);
        QCOMPARE(stored(s, "select OUT_FACT_ALL from MATTERS where \"_ID_MATTER\" = ?", {key}).toDouble(), 5.0);
        QCOMPARE(stored(s, "select GAS_ALL from MATTERS where \"_ID_MATTER\" = ?", {key}).toDouble(), 1.23456);
        // The stored 1.23456 is kept whole. Only its display rounds, to three decimals with a
        // comma.
        QCOMPARE(formatValue(m->fieldValue("GAS_ALL"), "0.000"), QStringLiteral("1,235"));

        // a figure emptied in the edit becomes 0 on post
        m->edit();
        // A null double stands for a cleared cell. The check below shows that the post stores a
        // value rather than NULL.
        m->setFieldValue("SET_NORM_PDV", QVariant(QMetaType(QMetaType::Double)));
        m->post();
        QVERIFY(!stored(s, "select SET_NORM_PDV from MATTERS where \"_ID_MATTER\" = ?", {key}).isNull());

        // a caller's ID_YEAR stays
        m->append();
        m->setFieldValue("ID_POLLUTER", inv.p3);
        m->setFieldValue("ID_YEAR", year + 1000);
        m->post();
        QCOMPARE(stored(s, "select ID_YEAR from MATTERS where \"_ID_MATTER\" = ?", {m->fieldValue("_ID_MATTER")}).toInt(),
                 year + 1000);

        // lookups follow the sources and sites
        m->setCurrentRow(0);
        QCOMPARE(m->fieldValue("POLLUTER").toString(), QStringLiteral("Котельная"));
        QCOMPARE(m->fieldValue("OBJECTNV").toString(), QStringLiteral("Площадка «Север»"));
        QCOMPARE(m->fieldValue("ID_OBJECTNV").toInt(), inv.site1);
    }

    void longTextsAndDatesLoadIntact()
    {
        Store s;
        const int year = s.addOrgAndYear();
        const Inventory inv = makeInventory(s);
        // The 1500-character name and the name with an escaped quote check that long and quoted
        // texts load unchanged.
        const QString longName = QString(1500, QChar(u'ж')) + QStringLiteral(" «конец»");
        execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME) values (?, ?, 1, ?)", {year, inv.p1, longName});
        execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME) values (?, ?, 2, 'N''O')", {year, inv.p1});
        execSql(s.db(), "update YEARS set DOCUMENTDATE = ? where \"_ID_YEAR\" = ?", {QDate(2016, 3, 1), year});
        openInventory(s);
        WorkingCopy *m = s.dm->MemTableEhMatters;
        QCOMPARE(m->rowCount(), 2);
        // The select has no order, so the names are sorted before comparing. "N'O" sorts before
        // the Cyrillic name.
        QStringList names = {m->value(0, "NAME").toString(), m->value(1, "NAME").toString()};
        names.sort();
        QCOMPARE(names.last(), longName);
        QCOMPARE(names.first(), QStringLiteral("N'O"));
        WorkingCopy *y = s.dm->DataSetOrgYears;
        y->setSelect("select * from YEARS where ID_ORG = ?", {s.state.idOrg});
        y->open();
        QCOMPARE(y->fieldValue("DOCUMENTDATE").toDate(), QDate(2016, 3, 1));
        QCOMPARE(y->fieldValue("YEAR").toInt(), 2016);
        // inside a transaction the copy reads through the same transaction and sees its rows
        y->close();
        {
            // The row inserted inside the guarded transaction is visible to the copy only because
            // the copy reads through that same transaction.
            TxGuard tx(s.db());
            execSql(s.db(), "insert into YEARS (ID_ORG, \"YEAR\") values (?, 2017)", {s.state.idOrg});
            y->setSelect("select * from YEARS where ID_ORG = ? order by \"YEAR\"", {s.state.idOrg});
            y->open();
            QCOMPARE(y->rowCount(), 2);
            QCOMPARE(y->value(0, "DOCUMENTDATE").toDate(), QDate(2016, 3, 1));
            QCOMPARE(y->value(1, "YEAR").toInt(), 2017);
        } // rolled back
        // a statement the database refuses leaves the copy closed and empty
        y->close();
        // The refused select throws DbError and must leave the copy closed with no rows left over
        // from the earlier open.
        y->setSelect("select * from NO_SUCH_TABLE");
        QVERIFY_THROWS_EXCEPTION(DbError, y->open());
        QVERIFY(!y->isOpen());
        QCOMPARE(y->rowCount(), 0);
    }

    void refusedPostStaysInEditAndWritesNothing()
    {
        Store s;
        s.addOrgAndYear();
        const Inventory inv = makeInventory(s);
        openInventory(s);
        WorkingCopy *m = s.dm->MemTableEhMatters;
        m->append();
        m->setFieldValue("ID_POLLUTER", inv.p1);
        m->setFieldValue("NAME", QString(2100, QChar(u'я'))); // longer than the column
        QVERIFY_THROWS_EXCEPTION(DbError, m->post());
        // A refused post keeps the row in Insert state with its values, so the user can correct
        // it. Nothing reaches the table.
        QCOMPARE(m->state(), WorkingCopy::Insert);
        QCOMPARE(stored(s, "select count(*) from MATTERS").toInt(), 0);
        // corrected, the same row goes through with the key drawn at the first attempt
        const QVariant key = m->fieldValue("_ID_MATTER");
        m->setFieldValue("NAME", QStringLiteral("Азота диоксид"));
        m->post();
        QCOMPARE(m->fieldValue("_ID_MATTER"), key);
        QCOMPARE(stored(s, "select NAME from MATTERS").toString(), QStringLiteral("Азота диоксид"));
    }

    void ordinaryConversionRefusesText()
    {
        Store s;
        const int year = s.addOrgAndYear();
        execSql(s.db(), "insert into \"2TP_S5\" (ID_YEAR, \"ROW\", M_CODE, M_NAME, OUT_AIR_FROM_FUEL, OUT_AIR_FROM_OTHER) "
                        "values (?, 501, '0002', 'Твердые вещества', 1, 2)",
                {year});
        WorkingCopy *s5 = s.dm->MemTableEh2tp_S5;
        // The section copy's select takes the year as its only parameter.
        s5->setParams({year});
        s5->open();
        QString error;
        // Text that is not a number is refused, and the message quotes it.
        QVERIFY(!s5->setFieldText("OUT_AIR_FROM_FUEL", "abc", &error));
        QVERIFY(error.contains("abc"));
        QVERIFY(s5->setFieldText("OUT_AIR_FROM_FUEL", "", &error)); // empty is null, made 0 on post
        s5->post();
        QCOMPARE(stored(s, "select OUT_AIR_FROM_FUEL from \"2TP_S5\"").toDouble(), 0.0);
        QVERIFY(s5->setFieldText("OUT_AIR_FROM_OTHER", "3,5", &error));
        s5->post();
        QCOMPARE(stored(s, "select OUT_AIR_FROM_OTHER from \"2TP_S5\"").toDouble(), 3.5);
    }

    // Texts are cut only where the form says so, and then between characters; a text longer
    // than its column is refused with a message, never cut by the client.
    void textsAndTheirColumns()
    {
        Store s;
        const qint64 year = s.addOrgAndYear();
        const QString smile = QString::fromUtf8("\U0001F600");
        WorkingCopy *s4 = s.dm->MemTableEh2tp_S4;
        s4->setParams({year});
        s4->open();
        s4->append();
        // The smiley is one character made of two UTF-16 units. Of 300 of them, the form keeps 255
        // whole characters, never half a pair.
        s4->setFieldValue("PROM_NAME", smile.repeated(300));
        s4->post();
        const QString stored4 = stored(s, "select PROM_NAME from \"2TP_S4\"").toString();
        QCOMPARE(stored4, smile.repeated(255));

        const Inventory inv = makeInventory(s);
        // a site name over its 500 characters: refused, nothing written
        const QString longName = smile.repeated(501);
        bool refused = false;
        try {
            // addSite refuses a name over 500 characters with a DbError whose message states the
            // limit. The count stays at makeInventory's two sites.
            addSite(s.db(), year, longName);
        } catch (const DbError &e) {
            refused = e.message().contains(QStringLiteral("длиннее 500 символов"));
        }
        QVERIFY(refused);
        QCOMPARE(stored(s, "select count(*) from OBJECTSNV").toInt(), 2);
        // 500 four-byte characters fit and come back whole
        const qint64 site = addSite(s.db(), year, smile.repeated(500));
        QCOMPARE(stored(s, "select NAME from OBJECTSNV where \"_ID_OBJECTNV\" = ?", {site}).toString(), smile.repeated(500));
        // the same through a working copy: typed text over the column is refused
        openInventory(s);
        WorkingCopy *m = s.dm->MemTableEhMatters;
        m->append();
        m->setFieldValue("ID_POLLUTER", inv.p1);
        QString error;
        // The 2000-character limit of substance names is checked when the text is set, before any
        // post.
        QVERIFY(!m->setFieldText("NAME", smile.repeated(2001), &error));
        QVERIFY(error.contains(QStringLiteral("длиннее 2000 символов")));
        QVERIFY(m->setFieldText("NAME", smile.repeated(2000), &error));
        m->post();
        QCOMPARE(stored(s, "select NAME from MATTERS").toString(), smile.repeated(2000));
    }

    // Keys are the database's 64-bit values: one past the 32-bit range is refused by the
    // database, never written as a wrapped negative key.
    void keysBeyondThirtyTwoBits()
    {
        Store s;
        const qint64 year = s.addOrgAndYear();
        // The generator is set above the 32-bit maximum of 2147483647, so the next site key drawn
        // from it does not fit in 32 bits.
        execSql(s.db(), "set generator GEN_OBJECTSNV_ID to 2147483650");
        // A different generator is not affected and still yields a positive key.
        QCOMPARE(s.dm->newId("GEN_POLLUTERS_ID") > 0, true);
        QVERIFY_THROWS_EXCEPTION(DbError, addSite(s.db(), year, QStringLiteral("Площадка")));
        QCOMPARE(stored(s, "select count(*) from OBJECTSNV").toInt(), 0);
        WorkingCopy *sites = s.dm->MemTableEhObjectsNV;
        sites->setSelect("select * from OBJECTSNV where ID_YEAR = ?", {year});
        sites->open();
        sites->append();
        sites->setFieldValue("NAME", QStringLiteral("Площадка"));
        // A post through the working copy meets the same refusal as addSite, and again nothing is
        // written.
        QVERIFY_THROWS_EXCEPTION(DbError, sites->post());
        QCOMPARE(stored(s, "select count(*) from OBJECTSNV").toInt(), 0);
    }

    // A search text of any length: a very long one is refused with a message, never a crash.
    void longSearchTexts()
    {
        Store s;
        WorkingCopy *ref = s.dm->MemTableEhMaterials;
        // The search select takes two parameters. A 20000-character search text makes open throw a
        // DbError saying the text is too long, and leaves the copy closed.
        ref->setSelect(materialsSearchSql(), {QString(), QString(20000, QChar(0x0416))});
        bool refused = false;
        try {
            ref->open();
        } catch (const DbError &e) {
            refused = e.message().contains(QStringLiteral("слишком длинный"));
        }
        QVERIFY(refused);
        QVERIFY(!ref->isOpen());
        // 2000 characters, the search dialog's own limit, open normally, and match nothing in this
        // test's data.
        ref->setSelect(materialsSearchSql(), {QString(), QString(2000, QChar(0x0416))}); // the dialog's limit
        ref->open();
        QCOMPARE(ref->rowCount(), 0);
    }

    // A fetch that fails (a sum overflowing) raises the database's error; it never becomes
    // a value or "no rows".
    void failedFetchRaises()
    {
        Store s;
        const qint64 year = s.addOrgAndYear();
        const Inventory inv = makeInventory(s);
        // Two rows of 1e308 sum to 2e308, which is beyond the largest double, so the database
        // fails while computing the sum.
        for (int i = 0; i < 2; ++i)
            execSql(s.db(), "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) values (?, ?, 301, 'x', 1e308)",
                    {year, inv.p1});
        QVERIFY_THROWS_EXCEPTION(DbError, scalar(s.db(), "select sum(OUT_FACT_ALL) from MATTERS"));
    }

    void sectionKeysFromGeneratorsAndDatabase()
    {
        Store s;
        const int year = s.addOrgAndYear();
        // section 4 draws from GEN_2TP_S5_ID; section 2 from GEN_2TP_S2_ID
        const int next4 = scalar(s.db(), "select gen_id(GEN_2TP_S5_ID, 0) from RDB$DATABASE").toInt() + 1;
        WorkingCopy *s4 = s.dm->MemTableEh2tp_S4;
        s4->setParams({year});
        s4->open();
        s4->append();
        s4->setFieldValue("ACTION_NAME", QStringLiteral("Замена фильтров"));
        s4->post();
        QCOMPARE(s4->fieldValue("_ID_2TP_S4").toInt(), next4);
        // The first row of section 4 is numbered 401, and the empty means amount becomes 0 on
        // post.
        QCOMPARE(s4->fieldValue("ROW_NUMBER").toInt(), 401);
        QCOMPARE(s4->fieldValue("MEANS_TO_ACTION_FOR_YEAR").toDouble(), 0.0);
        // a row inserted by a statement gets its key from the same generator, no collision
        execSql(s.db(), "insert into \"2TP_S4\" (ID_YEAR, ACTION_NAME) values (?, 'x')", {year});
        // A plain insert draws the next key from the same generator, so the largest key is next4 +
        // 1 and no key is used twice.
        QCOMPARE(scalar(s.db(), "select max(\"_ID_2TP_S4\") from \"2TP_S4\"").toInt(), next4 + 1);
    }

    void tableModelFormatsAndProtects()
    {
        Store s;
        s.addOrgAndYear();
        const Inventory inv = makeInventory(s);
        openInventory(s);
        addMatter(s, inv.p1, 301, 1.23456, 0, 0);
        WorkingCopy *m = s.dm->MemTableEhMatters;
        ColumnDef code{.field = "CODE", .title = "Код ЗВ"};
        // '|' separates the levels of a multi-level header. The display role shows them on
        // separate lines; TitleRole gives the raw title.
        ColumnDef pdv{.field = "OUT_FACT_PDV", .title = "Выбросы|Факт|ПДВ", .format = "0.000"};
        ColumnDef all{.field = "OUT_FACT_ALL", .title = "Выбросы|Факт|Всего", .format = "0.000"};
        all.background = [](int) { return QVariant(QColor(224, 243, 254)); };
        TableModel model(m, {code, pdv, all});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 1);
        // The 1.23456 entered by addMatter is shown rounded to three decimals, as "1,235".
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("1,235"));
        QCOMPARE(model.headerData(1, Qt::Horizontal, TitleRole).toString(), QStringLiteral("Выбросы|Факт|ПДВ"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Выбросы\nФакт\nПДВ"));
        QVERIFY(!(model.flags(model.index(0, 2)) & Qt::ItemIsEditable)); // the total is never typed
        QVERIFY(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
        QCOMPARE(model.data(model.index(0, 2), Qt::BackgroundRole).value<QBrush>().color(), QColor(224, 243, 254));

        // editing through the model writes at once
        QVERIFY(model.setData(model.index(0, 1), "4,5"));
        QCOMPARE(stored(s, "select OUT_FACT_ALL from MATTERS").toDouble(), 4.5);
        QCOMPARE(model.data(model.index(0, 2)).toString(), QStringLiteral("4,500"));
        // rows appended and removed through the copy keep the model consistent
        addMatter(s, inv.p3, 337, 1, 0, 0);
        QCOMPARE(model.rowCount(), 2);
        m->setCurrentRow(0);
        // Removing through the copy deletes the row from the table as well.
        m->remove();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(stored(s, "select count(*) from MATTERS").toInt(), 1);
    }

    void groupedModelWithFooter()
    {
        Store s;
        s.addOrgAndYear();
        const Inventory inv = makeInventory(s);
        openInventory(s);
        addMatter(s, inv.p3, 330, 1, 0, 0);
        addMatter(s, inv.p1, 301, 2, 0, 0);
        addMatter(s, inv.p2, 337, 3, 1, 0); // same source name as p1: one level-2 group
        WorkingCopy *m = s.dm->MemTableEhMatters;
        const QList<ColumnDef> cols = {ColumnDef{.field = "CODE", .title = "Код ЗВ"},
                                       ColumnDef{.field = "OUT_FACT_ALL", .title = "Всего", .format = "0.000"}};
        // Rows are grouped first by site key, then by source name, with substances at level 0.
        // groupLabel labels only level-1 rows; level-2 rows show the source name.
        GroupedModel model(m, "ID_OBJECTNV", "POLLUTER", cols);
        model.groupLabel = [&](int level, const QVariant &v, int) {
            return level == 1 ? QStringLiteral("Промплощадка: ") +
                                    scalar(s.db(), "select NAME from OBJECTSNV where \"_ID_OBJECTNV\" = ?", {v}).toString()
                              : QString();
        };
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        FooterModel footer(m, cols);

        // One flat list: a site row, each source row followed by its substances.
        auto shown = [&model] {
            QStringList rows;
            for (int r = 0; r < model.rowCount(); ++r)
                rows << QStringLiteral("%1 %2").arg(model.groupLevel(r)).arg(model.index(r, 0).data().toString());
            return rows;
        };
        QCOMPARE(shown(), QStringList({"1 ▾ Промплощадка: Площадка «Север»", "2 ▾ Котельная", "0 301", "0 337",
                                       "1 ▾ Промплощадка: Площадка 'Юг'", "2 ▾ Цех №1", "0 330"}));
        // The footer sums OUT_FACT_ALL across all substances: 1 + 2 + (3 + 1) = 7.
        QCOMPARE(footer.data(footer.index(0, 1)).toString(), QStringLiteral("7,000"));

        // an edit updates the footer; moving a row to another source regroups it
        const int row = model.sourceRowAt(2);
        QVERIFY(!model.setData(model.indexForRow(row, 1), "0")); // total is read-only: refused
        m->setCurrentRow(row);
        m->edit();
        m->setFieldValue("OUT_FACT_PDV", 10.0);
        m->post();
        // Its PDV becomes 10, so its total is 10, and the footer reads 1 + 10 + 4 = 15.
        QCOMPARE(footer.data(footer.index(0, 1)).toString(), QStringLiteral("15,000"));
        m->edit();
        // Moving substance 301 to p3 places it in the group of the second site, after 330.
        m->setFieldValue("ID_POLLUTER", inv.p3);
        m->post();
        QCOMPARE(shown(), QStringList({"1 ▾ Промплощадка: Площадка «Север»", "2 ▾ Котельная", "0 337",
                                       "1 ▾ Промплощадка: Площадка 'Юг'", "2 ▾ Цех №1", "0 330", "0 301"}));
        QCOMPARE(model.data(model.indexForRow(row, 0)).toString(), QStringLiteral("301"));

        // a substance added or removed changes its own group's rows only; a new source or site
        // appears in its place
        m->setCurrentRow(model.sourceRowAt(2));
        m->append();
        m->setFieldValue("CODE", 303);
        m->post();
        QCOMPARE(shown().mid(0, 4), QStringList({"1 ▾ Промплощадка: Площадка «Север»", "2 ▾ Котельная", "0 337", "0 303"}));
        // Removes the new row 303, which is current, bringing the list back to seven rows.
        m->remove();
        QCOMPARE(shown().size(), 7);
        m->setCurrentRow(model.sourceRowAt(2));
        m->remove(); // the last of «Север»: the site goes
        QCOMPARE(shown(), QStringList({"1 ▾ Промплощадка: Площадка 'Юг'", "2 ▾ Цех №1", "0 330", "0 301"}));
        // A substance on p1 brings the first site back at the top, with its own site and source
        // rows.
        m->append();
        m->setFieldValue("ID_POLLUTER", inv.p1);
        m->setFieldValue("CODE", 304);
        m->post();
        QCOMPARE(shown().first(), QStringLiteral("1 ▾ Промплощадка: Площадка «Север»"));
        QCOMPARE(shown().size(), 7);

        // a closed group shows its row only, and keeps its rows for opening again
        model.setGroupOpen(0, false);
        QCOMPARE(shown().first(), QStringLiteral("1 ▸ Промплощадка: Площадка «Север»"));
        QCOMPARE(shown().size(), 5);
        QVERIFY(!model.indexForRow(m->currentRow(), 0).isValid());
        model.setGroupOpen(0, true);
        QCOMPARE(shown().size(), 7);

        // sources in Russian alphabetical order, numbers in their names by value
        for (const QString &name : {"ИЗА-10", "изА-2", "Ёмкость", "ИЗА-1", "Емкость 3", "ИЗА-02а", "Аспирация"})
            addMatter(s, int(insertSource(s.db(), inv.site2, name, 0, 0)), 301, 1, 0, 0);
        // The sources were inserted directly, so their copy is reopened before the substances; the
        // new rows' POLLUTER names are then found.
        s.dm->DataSetAllPolluters->reopen();
        m->reopen();
        QStringList sources;
        for (int r = int(shown().indexOf("1 ▾ Промплощадка: Площадка 'Юг'")); r < model.rowCount(); ++r)
            if (model.groupLevel(r) == 2)
                sources << model.index(r, 0).data().toString().mid(2);
        QCOMPARE(sources, QStringList({"Аспирация", "Ёмкость", "Емкость 3", "ИЗА-1", "изА-2", "ИЗА-02а", "ИЗА-10", "Цех №1"}));

        // an empty list has no grouping
        execSql(s.db(), "delete from MATTERS");
        m->reopen();
        // With every substance deleted and the copy reopened, the model has no grouping and the
        // footer sums to 0.
        QVERIFY(!model.isGrouped());
        QCOMPARE(footer.data(footer.index(0, 1)).toString(), QStringLiteral("0,000"));
    }
};

QTEST_MAIN(TestWorkingCopy)
#include "tst_workingcopy.moc"
