// Sites and sources editor, the substance grid and its dialogs.
#include "inventory/core/inventory.h"
#include "inventory/formmaterial.h"
#include "inventory/formobjectsnv.h"
#include "inventory/treeviewair.h"
#include "organisations/formchooseorg.h"
#include "shell/dialogs.h"
#include "shell/mainform.h"
#include "store/sql.h"
#include "grid/tablemodel.h"
#include "store/numericrule.h"
#include "inventory/referencepicker.h"
#include "testutil.h"
#include <QComboBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <QLineEdit>

using namespace kal;
using namespace kal::test;

class TestInventory : public QObject {
    Q_OBJECT

    // Answers the next name dialog with a text.
    static void nameNext(const QString &name)
    {
        test::onNextDialog([name](QDialog *d) {
            auto *f = static_cast<TFormChooseName *>(d);
            f->sName->setText(name);
            if (!f->sb_apply->isEnabled())
                return int(QDialog::Rejected);
            f->accept();
            return f->result();
        });
    }

    // Two sites, three sources: П1 (ИЗА-1, ИЗА-2), П2 (ИЗА-3).
    static void makeSites(Gui &g, TFormObjectsNV &e)
    {
        nameNext("П1");
        e.sb_addObjClick();
        nameNext("ИЗА-1");
        e.sb_addPolClick();
        nameNext("ИЗА-2");
        e.sb_addPolClick(); // a source is selected: added to its site
        nameNext("П2");
        e.sb_addObjClick();
        nameNext("ИЗА-3");
        e.sb_addPolClick();
        Q_UNUSED(g);
    }

    static int source(Gui &g, const char *name)
    {
        return g.value("select \"_ID_POLLUTER\" from POLLUTERS where NAME = ?", {QString::fromUtf8(name)}).toInt();
    }

    // Adds a substance of the reference by code to a source through the substance dialog.
    static void addSubstance(Gui &g, int code, const char *sourceName)
    {
        test::onNextDialog([&g, code, sourceName](QDialog *d) {
            auto *f = static_cast<TFormMaterial *>(d);
            f->sE_name->clear();
            f->sE_code->setText(QString::number(code));
            for (int r = 0; r < f->DBGridEhMattersToAdd->model()->rowCount(); ++r)
                if (f->DBGridEhMattersToAdd->model()->index(r, 0).data(Qt::EditRole).toInt() == code)
                    f->DBGridEhMattersToAdd->selectRow(r);
            f->sTree->setCurrentItem(f->sTree->findSource(source(g, sourceName)));
            f->b_applyAddMaterialClick();
            return int(QDialog::Accepted);
        });
        g.button("sB_AddMaterial")->click();
    }

    // The main window shown on the substances tab, so that the grid can edit.
    static MattersPage *showSubstances(TMF *mf)
    {
        mf->resize(1280, 800);
        mf->setWindowOpacity(1.0);
        mf->show();
        mf->selectRibbonTab(4);
        return mf->mattersPage();
    }

    static std::unique_ptr<Gui> yearWithSites()
    {
        auto g = std::make_unique<Gui>();
        g->addAndChoose(QStringLiteral("Организация"));
        g->addYear("2016");
        TFormObjectsNV e(g->mf(), g->mf()->mattersPage());
        e.FormShow();
        makeSites(*g, e);
        return g;
    }

private slots:
    void initTestCase() { initTestEnvironment(); }
    void init() { test::reset(); }

    void highlighting_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QList<double>>("row"); // normPdv normVsv all pdv vsv slv gasAll catch util
        QTest::addColumn<bool>("marked");
        QTest::newRow("ПДВ below norm with ВСВ") << "OUT_FACT_PDV" << QList<double>{10, 0, 9, 8, 1, 0, 0, 0, 0} << true;
        QTest::newRow("ПДВ at norm with ВСВ") << "OUT_FACT_PDV" << QList<double>{10, 0, 11, 10, 1, 0, 0, 0, 0} << false;
        QTest::newRow("ПДВ above norm") << "OUT_FACT_PDV" << QList<double>{1, 0, 2, 2, 0, 0, 0, 0, 0} << true;
        QTest::newRow("ВСВ below norm with СЛВ") << "OUT_FACT_VSV" << QList<double>{0, 5, 7, 0, 4, 3, 0, 0, 0} << true;
        QTest::newRow("ВСВ at norm") << "OUT_FACT_VSV" << QList<double>{0, 5, 5, 0, 5, 0, 0, 0, 0} << false;
        QTest::newRow("СЛВ above total") << "OUT_FACT_SLV" << QList<double>{0, 0, 1, 0, 0, 2, 0, 0, 0} << true;
        QTest::newRow("negative norm") << "SET_NORM_VSV" << QList<double>{0, -1, 0, 0, 0, 0, 0, 0, 0} << true;
        QTest::newRow("uncaught above total") << "GAS_ALL" << QList<double>{0, 0, 1, 1, 0, 0, 5, 3, 0} << true;
        QTest::newRow("caught −1 of 0") << "GAS_TO_CLEAN_CATCH" << QList<double>{0, 0, 0, 0, 0, 0, 0, -1, 0} << false;
        QTest::newRow("utilised −1") << "GAS_TO_CLEAN_UTIL" << QList<double>{0, 0, 0, 0, 0, 0, 0, 0, -1} << true;
        QTest::newRow("utilised above caught") << "GAS_TO_CLEAN_UTIL" << QList<double>{0, 0, 0, 0, 0, 0, 3, 1, 2} << true;
        QTest::newRow("code never") << "CODE" << QList<double>{-1, -1, -1, -1, -1, -1, -1, -1, -1} << false;
    }

    void highlighting()
    {
        QFETCH(QString, field);
        QFETCH(QList<double>, row);
        QFETCH(bool, marked);
        const MatterFigures f{row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], row[8]};
        QCOMPARE(isContradictory(field, f), marked);
        QCOMPARE(contradiction(field, f).isEmpty(), !marked); // a red cell's hint names its rule
    }

    void editorButtonsAndTree()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        TFormObjectsNV e(g.mf(), g.mf()->mattersPage());
        e.FormShow();
        QVERIFY(e.sb_addObj->isEnabled());
        for (QPushButton *b : {e.sb_delObj, e.sb_addPol, e.sb_delPol, e.sb_editObjectNV, e.sb_editPolluter})
            QVERIFY(!b->isEnabled());
        nameNext("   "); // blanks only cannot be confirmed
        e.sb_addObj->click();
        QCOMPARE(g.value("select count(*) from OBJECTSNV").toInt(), 0);
        makeSites(g, e);
        QCOMPARE(g.value("select count(*) from POLLUTERS p join OBJECTSNV o on o.\"_ID_OBJECTNV\" = p.ID_OBJECTNV "
                         "where o.NAME = 'П1'").toInt(), 2);
        QCOMPARE(e.sTree->topLevelItemCount(), 2);
        QCOMPARE(e.sTree->topLevelItem(0)->childCount(), 2);
        // a new source shows "Организованный" and "Технология"; a site has an empty address
        QCOMPARE(e.scbPolType->currentText(), QStringLiteral("Организованный"));
        QCOMPARE(e.scbPolGroup->currentText(), QStringLiteral("Технология"));
        e.sTree->setCurrentItem(e.sTree->topLevelItem(0));
        QCOMPARE(e.sEditObjAddress->text(), QString());
        QVERIFY(e.sb_delObj->isEnabled() && !e.sb_delPol->isEnabled());

        // editing a source changes its kind and group
        e.sTree->setCurrentItem(e.sTree->topLevelItem(0)->child(0));
        test::onNextDialog([](QDialog *d) {
            auto *f = static_cast<TFormEditPolluter *>(d);
            f->sEditPolName->setText("Котел №1 «ДКВР»");
            f->scbPolType->setCurrentIndex(1);
            f->scbPolGroup->setCurrentIndex(1);
            f->accept();
            return f->result();
        });
        e.sb_editPolluter->click();
        QCOMPARE(g.value("select NAME || ':' || \"TYPE\" || \"GROUP\" from POLLUTERS where NAME starting 'Котел'").toString(),
                 QStringLiteral("Котел №1 «ДКВР»:11"));
        QCOMPARE(e.sTree->topLevelItem(0)->child(0)->text(0), QStringLiteral("Котел №1 «ДКВР»"));
        QVERIFY(g.mf()->mattersPage()->hasSitesAndSources());
        // the names shown beside the tree look read-only and can be copied
        QCOMPARE(e.sEditPolName->text(), QStringLiteral("Котел №1 «ДКВР»"));
        for (QLineEdit *f : {e.sEditObjName, e.sEditObjAddress, e.sEditPolName})
            QCOMPARE(shownOnlyFault(f), QString());

        // Another officer deletes the site shown and renames a source while the window shows
        // them: what is refused says so, nothing is written, and the tree shows what is
        // stored now (renaming the deleted site used to say nothing and keep nothing).
        const int keptSource = TsTreeViewAir::nodeData(e.sTree->topLevelItem(0)->child(0)).id;
        const QList<std::function<void()>> commands{
            [&] {
                test::onNextDialog([](QDialog *d) {
                    static_cast<TFormEditObjectNV *>(d)->sEditObjName->setText("Цех 5");
                    d->accept();
                    return d->result();
                });
                e.sb_editObjectNV->click();
            },
            [&] {
                nameNext("Труба 9");
                e.sb_addPol->click();
            }};
        const QStringList refusals{QStringLiteral("Промплощадка удалена другим пользователем: изменения не записаны."),
                                   QStringLiteral("Промплощадка удалена другим пользователем: источник не добавлен.")};
        for (int i = 0; i < commands.size(); ++i) {
            const qint64 gone = addSite(g.db(), g.mf()->state().idYear, QStringLiteral("Цех %1").arg(i));
            e.sTree->buildTree(g.db(), g.mf()->state().idYear);
            e.sTree->setCurrentItem(e.sTree->findSite(int(gone)));
            execSql(g.db(), "delete from OBJECTSNV where \"_ID_OBJECTNV\" = ?", {gone});
            execSql(g.db(), "update POLLUTERS set NAME = ? where \"_ID_POLLUTER\" = ?", {QStringLiteral("Котел %1").arg(i), keptSource});
            test::shown().clear();
            commands[i]();
            QCOMPARE(test::shown().size(), 1);
            QCOMPARE(test::shown().first().text, refusals[i]);
            QCOMPARE(e.sTree->topLevelItemCount(), 2);
            QVERIFY(!e.sTree->findSite(int(gone)));
            QCOMPARE(e.sTree->findSource(keptSource)->text(0), QStringLiteral("Котел %1").arg(i));
        }
        QCOMPARE(g.value("select count(*) from OBJECTSNV where NAME = 'Цех 5'").toInt(), 0);
        QCOMPARE(g.value("select count(*) from POLLUTERS where NAME = 'Труба 9'").toInt(), 0);
    }

    void substancesThroughTheGrid()
    {
        auto g = yearWithSites();
        addSubstance(*g, 301, "ИЗА-1");
        addSubstance(*g, 337, "ИЗА-3");
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        QCOMPARE(m->rowCount(), 2);
        QVERIFY(g->button("sB_DelMaterial")->isEnabled());
        QCOMPARE(g->value("select IS_HARD || IS_LOS || IS_HYDROCARBON from MATTERS where CODE = 301").toString(),
                 QStringLiteral("FFF"));

        // typed 5 into actual ПДВ and 2 into СЛВ: "Всего" 7.000
        GroupedModel *model = g->mf()->mattersPage()->mattersModel;
        const int row = m->currentRow();
        QVERIFY(model->setData(model->indexForRow(row, model->columnOf("OUT_FACT_PDV")), "5"));
        QVERIFY(model->setData(model->indexForRow(row, model->columnOf("OUT_FACT_SLV")), "2"));
        const QModelIndex total = model->indexForRow(row, model->columnOf("OUT_FACT_ALL"));
        QCOMPARE(total.data().toString(), QStringLiteral("7,000"));
        QCOMPARE(g->value("select OUT_FACT_ALL from MATTERS where \"_ID_MATTER\" = ?", {m->fieldValue("_ID_MATTER")}).toDouble(), 7.0);
        // a contradicting figure is marked: СЛВ without reaching the norms
        QCOMPARE(model->indexForRow(row, model->columnOf("OUT_FACT_PDV")).data(Qt::BackgroundRole).value<QBrush>().color(),
                 QColor(255, 186, 186));
        QCOMPARE(total.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(224, 243, 254));
        // an emptied cell stores 0 when left
        QVERIFY(model->setData(model->indexForRow(row, model->columnOf("GAS_ALL")), ""));
        QCOMPARE(g->value("select GAS_ALL from MATTERS where \"_ID_MATTER\" = ?", {m->fieldValue("_ID_MATTER")}).toDouble(), 0.0);
        // footer and groups
        QCOMPARE(g->mf()->mattersPage()->mattersFooterModel->data(g->mf()->mattersPage()->mattersFooterModel->index(0, 5)).toString(), QStringLiteral("7,000"));
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("▾ Промплощадка: П1"));
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("▾ ИЗА-1"));
        // a large sum is shown whole: its column widens
        QVERIFY(model->setData(model->indexForRow(row, model->columnOf("OUT_FACT_PDV")), "123456789012,125"));
        MattersPage *page = g->mf()->mattersPage();
        const QString sum = page->mattersFooterModel->index(0, model->columnOf("OUT_FACT_ALL")).data().toString();
        QCOMPARE(sum, QStringLiteral("123") + russianLocale().groupSeparator() + QStringLiteral("456")
                          + russianLocale().groupSeparator() + QStringLiteral("789") + russianLocale().groupSeparator()
                          + QStringLiteral("014,125"));
        QFont bold = page->mattersFooter->font();
        bold.setBold(true);
        QVERIFY(page->DBGridEhMatters->columnWidth(model->columnOf("OUT_FACT_ALL")) > QFontMetrics(bold).horizontalAdvance(sum));
    }

    // The cell editor of the grid, once opened.
    static QLineEdit *openEditor(QAbstractItemView *grid, const QModelIndex &index)
    {
        grid->setCurrentIndex(index);
        grid->edit(index);
        for (QLineEdit *e : grid->viewport()->findChildren<QLineEdit *>())
            if (e->property("kalCell").isValid() && e->isVisible())
                return e;
        return nullptr;
    }

    // Numbers typed or pasted as people write them are taken; text that is no number keeps
    // the editor open and says why; Esc gives the stored value back. A total too large to
    // store is refused with its message, and Esc cancels the row.
    void typingFiguresInTheGrid()
    {
        auto g = yearWithSites();
        addSubstance(*g, 301, "ИЗА-1");
        TMF *mf = g->mf();
        MattersPage *page = showSubstances(mf);
        GroupedModel *model = page->mattersModel;
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        const int row = m->currentRow();
        const QModelIndex pdv = model->indexForRow(row, model->columnOf("OUT_FACT_PDV"));
        auto stored = [&](const char *field) {
            return g->value(QStringLiteral("select %1 from MATTERS where \"_ID_MATTER\" = ?").arg(field),
                            {m->value(row, "_ID_MATTER")});
        };
        struct Case {
            QString typed;
            bool taken;
            double value;
        };
        const QList<Case> cases = {
            {QStringLiteral("1 234,5"), true, 1234.5},
            {QStringLiteral("2.25"), true, 2.25},
            {QString::fromUtf8("1\u00a0234\u00a0567,125"), true, 1234567.125},
            {QStringLiteral("abc"), false, 0},
            {QStringLiteral("nan"), false, 0},
            {QStringLiteral("1e309"), false, 0},
        };
        for (const Case &c : cases) {
            const double before = stored("OUT_FACT_PDV").toDouble();
            QLineEdit *editor = openEditor(page->DBGridEhMatters, pdv);
            QVERIFY(editor);
            editor->selectAll();
            QTest::keyClicks(editor, c.typed);
            QTest::keyClick(editor, Qt::Key_Return);
            if (c.taken) {
                QCOMPARE(stored("OUT_FACT_PDV").toDouble(), c.value);
                QVERIFY(!editor->isVisible()); // committed and closed
                continue;
            }
            // refused: nothing stored, the editor still holds the text, the status bar says why
            QCOMPARE(stored("OUT_FACT_PDV").toDouble(), before);
            QVERIFY(editor->isVisible());
            QCOMPARE(editor->text(), c.typed);
            QCOMPARE(mf->statusText(), QStringLiteral("«%1» не является числом.").arg(c.typed));
            QTest::keyClick(editor, Qt::Key_Escape);
            QCOMPARE(stored("OUT_FACT_PDV").toDouble(), before);
            QCOMPARE(m->value(row, "OUT_FACT_PDV").toDouble(), before);
        }
        // the editor opens on a text it takes back unchanged: no group separators
        QLineEdit *editor = openEditor(page->DBGridEhMatters, pdv);
        QCOMPARE(editor->text(), QStringLiteral("1234567,125"));
        QTest::keyClick(editor, Qt::Key_Escape);

        // a figure beyond 10^12 t is no emission: refused where it is typed, the editor stays
        // open on it and says why; nothing infinite is ever summed
        editor = openEditor(page->DBGridEhMatters, pdv);
        editor->setText(QStringLiteral("1e308"));
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(editor->isVisible());
        QCOMPARE(mf->statusText(), QStringLiteral("«1e308»: слишком большое значение (больше 10¹²); проверьте число."));
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(stored("OUT_FACT_PDV").toDouble(), 1234567.125);
        QCOMPARE(g->value("select count(*) from MATTERS where OUT_FACT_ALL > 1e12").toInt(), 0);
    }

    // Keys of the grid as a spreadsheet: each case a key at a cell, editing or not, and
    // the cell it leads to and what is stored there.
    void spreadsheetKeys()
    {
        auto g = yearWithSites();
        addSubstance(*g, 301, "ИЗА-1");
        addSubstance(*g, 330, "ИЗА-2");
        TMF *mf = g->mf();
        MattersPage *page = showSubstances(mf);
        GroupedModel *model = page->mattersModel;
        GroupedGridView *grid = page->DBGridEhMatters;
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        const int first = model->columnOf("SET_NORM_PDV"), last = model->columnOf("GAS_TO_CLEAN_UTIL");
        const int pdv = model->columnOf("OUT_FACT_PDV");
        auto at = [&](int matter, int column) { return model->indexForRow(matter, column); };
        struct Case {
            const char *name;
            QModelIndex start;
            int key;
            Qt::KeyboardModifiers modifiers;
            QString typed; // editing with this text when not empty
            QModelIndex end;
            double stored; // in the start cell afterwards (-1: not looked at)
        };
        const QList<Case> cases = {
            {"Enter goes down over the group rows", at(0, pdv), Qt::Key_Return, {}, {}, at(1, pdv), -1},
            {"Shift+Enter goes up", at(1, pdv), Qt::Key_Return, Qt::ShiftModifier, {}, at(0, pdv), -1},
            {"Tab wraps to the next substance row", at(0, last), Qt::Key_Tab, {}, {}, at(1, first), -1},
            {"Shift+Tab wraps back", at(1, first), Qt::Key_Backtab, Qt::ShiftModifier, {}, at(0, last), -1},
            {"Tab at the very end stays", at(1, last), Qt::Key_Tab, {}, {}, at(1, last), -1},
            {"typed and Enter: stored, down", at(0, pdv), Qt::Key_Return, {}, "5", at(1, pdv), 5},
            {"typed and Tab: stored, right", at(1, pdv), Qt::Key_Tab, {}, "7,5", at(1, pdv + 1), 7.5},
            {"Delete empties the cell", at(0, pdv), Qt::Key_Delete, {}, {}, at(0, pdv), 0},
        };
        for (const Case &c : cases) {
            grid->setFocus();
            grid->setCurrentIndex(c.start);
            const int matter = model->sourceRow(c.start);
            const QString field = model->columns()[c.start.column()].field;
            if (!c.typed.isEmpty()) {
                QTest::keyClicks(grid, c.typed.left(1)); // typing on a cell starts editing with the typed text
                QLineEdit *editor = nullptr;
                for (QLineEdit *e : grid->viewport()->findChildren<QLineEdit *>())
                    if (e->isVisible())
                        editor = e;
                QVERIFY2(editor, c.name);
                QTest::keyClicks(editor, c.typed.mid(1));
                QTest::keyClick(editor, Qt::Key(c.key), c.modifiers);
            } else {
                QTest::keyClick(grid, Qt::Key(c.key), c.modifiers);
            }
            QVERIFY2(grid->currentIndex() == c.end, c.name);
            if (c.stored >= 0)
                QVERIFY2(qFuzzyCompare(1 + g->value(QStringLiteral("select %1 from MATTERS where \"_ID_MATTER\" = ?").arg(field),
                                                    {m->value(matter, "_ID_MATTER")}).toDouble(),
                                       1 + c.stored),
                         c.name);
        }
    }

    // A block pasted from a spreadsheet: numbers with commas, points and group blanks, all
    // or nothing; a copy pasted back gives the same figures.
    void pastingBlocks()
    {
        auto g = yearWithSites();
        for (int code : {301, 330, 337})
            addSubstance(*g, code, "ИЗА-1");
        MattersPage *page = g->mf()->mattersPage();
        GroupedModel *model = page->mattersModel;
        GroupedGridView *grid = page->DBGridEhMatters;
        auto sum = [&](const char *field) { return g->value(QStringLiteral("select sum(%1) from MATTERS").arg(field)).toDouble(); };
        // 3 rows × 4 columns (ПДВ, ВСВ, СЛВ, поступило) as a spreadsheet copies them
        grid->setCurrentIndex(model->indexForRow(0, model->columnOf("OUT_FACT_PDV")));
        QGuiApplication::clipboard()->setText(QStringLiteral("1,5\t2.5\t0\t10\n1 000\t0,25\t1\t2 000,5\n3\t4\t5\t6\n"));
        grid->pasteClipboard();
        QCOMPARE(sum("OUT_FACT_PDV"), 1004.5);
        QCOMPARE(sum("OUT_FACT_VSV"), 6.75);
        QCOMPARE(sum("OUT_FACT_SLV"), 6.0);
        QCOMPARE(sum("GAS_ALL"), 2016.5);
        QCOMPARE(sum("OUT_FACT_ALL"), 1017.25); // the totals follow
        const int norm = model->columnOf("SET_NORM_PDV");
        grid->setCurrentIndex(model->indexForRow(0, norm));
        QGuiApplication::clipboard()->setText(QStringLiteral("1,5\t2.5\n1 000\t0,25\n3\t4\n"));
        grid->pasteClipboard();
        QCOMPARE(sum("SET_NORM_PDV"), 1004.5);
        QCOMPARE(sum("SET_NORM_VSV"), 6.75);
        // refused: the first bad cell is named and nothing changes
        const struct {
            QString text;
            QString message;
        } refused[] = {
            {QStringLiteral("1\t2\n3\tабв\n"),
             QStringLiteral("Вставка не выполнена: строка 2, столбец «Установленные нормативы ВСВ»: «абв» не является числом.")},
            {QStringLiteral("1\t2\t3\n"),
             QStringLiteral("Вставка не выполнена: строка 1, столбец «Выброс(факт) Всего» недоступен для ввода.")},
            {QStringLiteral("1\n2\n3\n4\n"),
             QStringLiteral("Вставка не выполнена: строка 4 блока выходит за последнюю строку таблицы.")},
        };
        for (const auto &r : refused) {
            test::reset();
            QGuiApplication::clipboard()->setText(r.text);
            grid->pasteClipboard();
            QCOMPARE(lastMessage(), r.message);
            QCOMPARE(sum("SET_NORM_PDV"), 1004.5);
            QCOMPARE(sum("SET_NORM_VSV"), 6.75);
        }
        // copy and paste back one row down: the same figures
        grid->selectionModel()->select(QItemSelection(model->indexForRow(0, norm), model->indexForRow(0, norm + 1)),
                                       QItemSelectionModel::ClearAndSelect);
        grid->copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1,5\t2,5"));
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        QVERIFY(m->locate(QStringLiteral("CODE"), 337));
        grid->setCurrentIndex(model->indexForRow(m->currentRow(), norm));
        grid->pasteClipboard();
        QCOMPARE(g->value("select SET_NORM_PDV || '/' || SET_NORM_VSV from MATTERS where CODE = 337").toString(),
                 g->value("select SET_NORM_PDV || '/' || SET_NORM_VSV from MATTERS where CODE = 301").toString());
        // the code and name columns stay in view
        QVERIFY(grid->frozenView());
        QVERIFY(!grid->frozenView()->isColumnHidden(1) && grid->frozenView()->isColumnHidden(2));
    }

    // A rectangle of two columns dragged with the mouse (over the figures or over the frozen
    // code and name) or grown with Shift and the arrows across a source row and a site row
    // keeps its columns: Delete empties those cells of the substance rows and nothing else.
    void selectionAcrossGroupRowsKeepsItsColumns()
    {
        auto g = yearWithSites();
        addSubstance(*g, 301, "ИЗА-1");
        addSubstance(*g, 330, "ИЗА-2");
        addSubstance(*g, 337, "ИЗА-3");
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        MattersPage *page = showSubstances(g->mf());
        GroupedModel *model = page->mattersModel;
        GroupedGridView *grid = page->DBGridEhMatters;
        auto cell = [&](int code, int column) {
            return m->locate("CODE", code) ? model->indexForRow(m->currentRow(), column) : QModelIndex();
        };
        const int pdv = model->columnOf("OUT_FACT_PDV");
        struct Case {
            const char *name;
            QTableView *view;
            int firstColumn;
            bool byKeys;
            QList<double> sums; // of the nine figures afterwards
        };
        const QList<Case> cases = {
            {"mouse over two figures", grid, pdv, false, {3, 6, 0, 0, 15, 15, 18, 21, 24}},
            {"Shift and the arrows", grid, pdv, true, {3, 6, 0, 0, 15, 15, 18, 21, 24}},
            {"mouse over the frozen code and name", grid->frozenView(), 0, false, {3, 6, 9, 12, 15, 36, 18, 21, 24}},
        };
        for (const Case &c : cases) {
            execSql(g->db(), "update MATTERS set SET_NORM_PDV = 1, SET_NORM_VSV = 2, OUT_FACT_PDV = 3, OUT_FACT_VSV = 4, "
                             "OUT_FACT_SLV = 5, OUT_FACT_ALL = 12, GAS_ALL = 6, GAS_TO_CLEAN_CATCH = 7, GAS_TO_CLEAN_UTIL = 8");
            m->reopen();
            const QModelIndex start = cell(301, c.firstColumn), end = cell(337, c.firstColumn + 1);
            QCOMPARE(end.row() - start.row(), 5); // a source row, a site row and a source row between
            grid->setFocus();
            static_cast<QTableView *>(grid)->scrollTo(start);
            if (c.byKeys) {
                grid->setCurrentIndex(start);
                QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
                for (int i = 0; i < 6 && grid->currentIndex().row() < end.row(); ++i)
                    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
                QVERIFY2(grid->currentIndex() == end, c.name);
            } else {
                const QPoint from = c.view->visualRect(start).center(), to = c.view->visualRect(end).center();
                QVERIFY2(c.view->viewport()->rect().contains(to), c.name);
                QTest::mousePress(c.view->viewport(), Qt::LeftButton, {}, from);
                QTest::mouseMove(c.view->viewport(), to);
                QTest::mouseRelease(c.view->viewport(), Qt::LeftButton, {}, to);
            }
            // the cells under a group row are the group row's own
            QVERIFY2(grid->selectionModel()->selectedIndexes().size() == 3 * 2, c.name);
            QTest::keyClick(grid, Qt::Key_Delete);
            QList<double> sums;
            for (const char *f : {"SET_NORM_PDV", "SET_NORM_VSV", "OUT_FACT_PDV", "OUT_FACT_VSV", "OUT_FACT_SLV",
                                  "OUT_FACT_ALL", "GAS_ALL", "GAS_TO_CLEAN_CATCH", "GAS_TO_CLEAN_UTIL"})
                sums << g->value(QStringLiteral("select sum(%1) from MATTERS").arg(f)).toDouble();
            QVERIFY2(sums == c.sums, c.name);
        }
    }

    // Names and codes as people type or paste them.
    void typedNamesAndCodes()
    {
        QCOMPARE(codeSearchText(QStringLiteral("0301")), QStringLiteral("301"));
        QCOMPARE(codeSearchText(QStringLiteral("0")), QStringLiteral("0"));
        QCOMPARE(cleanName(QStringLiteral("ООО\t«Завод»\n№1")), QStringLiteral("ООО «Завод» №1"));
        QCOMPARE(siteSourceName(QStringLiteral("  Площадка\t1\r\n")), QStringLiteral("Площадка 1"));
        // figures are Russian whatever the system's locale, kept to nine decimals: a binary
        // leftover never shows, a tiny figure always does
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString blank = russianLocale().groupSeparator();
        QCOMPARE(formatValue(0.0000012, "0.000"), QStringLiteral("0,0000012"));
        QCOMPARE(formatValue(0.0, "0.000"), QStringLiteral("0,000"));
        QCOMPARE(formatValue(2500.25, "0.000"), QStringLiteral("2") + blank + QStringLiteral("500,250"));
        QCOMPARE(formatValue(1e-12, "0.000"), QStringLiteral("0,000"));
        QCOMPARE(formatValue(-9.12e-13, "0.000"), QStringLiteral("0,000"));
        QCOMPARE(formatValue(44.90000000000009, "0.000"), QStringLiteral("44,900"));
        QCOMPARE(formatValue(0.04, "0.0"), QStringLiteral("0,04"));
        QCOMPARE(parseAmount(QStringLiteral("2") + blank + QStringLiteral("500,25")).value(), 2500.25);
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // and so are the rules: 44.90000000000009 is no more than its norm 44.9
        MatterFigures f;
        f.normPdv = 44.9;
        f.pdv = f.all = 44.90000000000009;
        QVERIFY(!isContradictory(QStringLiteral("OUT_FACT_PDV"), f));
        f.pdv = f.all = 44.900000002;
        QVERIFY(isContradictory(QStringLiteral("OUT_FACT_PDV"), f));
        // the substance dialog finds a code typed as the form prints it
        auto g = yearWithSites();
        test::onNextDialog([](QDialog *d) {
            auto *f = static_cast<TFormMaterial *>(d);
            f->sE_name->clear();
            f->sE_code->setText(QStringLiteral("0301"));
            return int(f->DBGridEhMattersToAdd->model()->rowCount() > 0 ? QDialog::Accepted : QDialog::Rejected);
        });
        g->button("sB_AddMaterial")->click();
        QVERIFY(g->dm()->MemTableEhMaterials->rowCount() > 0);
        QCOMPARE(g->dm()->MemTableEhMaterials->value(0, "CODE").toInt() % 1000, 301);
        // a site named with a tab and blanks around is stored as one line, trimmed
        const qint64 site = addSite(g->db(), g->mf()->state().idYear, QStringLiteral(" Цех\tлитейный "));
        QCOMPARE(g->value("select NAME from OBJECTSNV where \"_ID_OBJECTNV\" = ?", {site}).toString(),
                 QStringLiteral("Цех литейный"));
    }

    // The substance commands act on a selected substance row only: with a group row
    // selected, or the substance's group closed, nothing is asked and nothing deleted.
    void substanceCommandsNeedASubstanceRow()
    {
        auto g = yearWithSites();
        addSubstance(*g, 301, "ИЗА-1");
        MattersPage *page = g->mf()->mattersPage();
        GroupedModel *model = page->mattersModel;
        for (int groupRow : {0, 1}) {
            test::reset();
            page->DBGridEhMatters->setCurrentIndex(model->index(groupRow, 0));
            g->button("sB_DelMaterial")->click();
            QTest::keyClick(page->DBGridEhMatters, Qt::Key_Delete, Qt::ControlModifier);
            QVERIFY(test::shown().isEmpty());
        }
        page->selectMatter(0);
        model->setGroupOpen(0, false);
        test::answerNext(QMessageBox::Ok);
        g->button("sB_DelMaterial")->click();
        QTest::keyClick(page->DBGridEhMatters, Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY(test::shown().isEmpty());
        QCOMPARE(g->value("select count(*) from MATTERS").toInt(), 1);

        // a substance refused on an empty grid leaves "Удалить вещество" disabled
        auto empty = yearWithSites();
        Gui &e = *empty;
        test::reset();
        test::onNextDialog([&e](QDialog *d) {
            auto *f = static_cast<TFormMaterial *>(d);
            f->sE_name->clear();
            f->sE_code->setText("301");
            f->DBGridEhMattersToAdd->selectRow(0);
            f->sTree->setCurrentItem(f->sTree->findSource(source(e, "ИЗА-1")));
            execSql(e.db(), "delete from POLLUTERS where NAME = 'ИЗА-1'"); // by another officer
            f->b_applyAddMaterialClick();
            return int(QDialog::Accepted);
        });
        e.button("sB_AddMaterial")->click();
        QCOMPARE(test::shown().size(), 1);
        QCOMPARE(e.dm()->MemTableEhMatters->rowCount(), 0);
        QVERIFY(!e.button("sB_DelMaterial")->isEnabled());
    }

    // A database error raised while a view moves (a row that cannot be written) is shown;
    // it never unwinds through the view.
    void errorsInViewSignalsAreShown()
    {
        auto g = yearWithSites();
        addSubstance(*g, 301, "ИЗА-1");
        addSubstance(*g, 330, "ИЗА-1");
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        QListView list;
        bindList(&list, m, QStringLiteral("NAME"));
        m->setCurrentRow(0);
        m->setFieldValue("NAME", QString(2001, QLatin1Char('x'))); // longer than the column
        test::reset();
        list.setCurrentIndex(list.model()->index(1, 0));
        QCOMPARE(test::shown().size(), 1);
        QVERIFY(lastMessage().contains(QStringLiteral("длиннее 2000 символов")));
        QCOMPARE(m->currentRow(), 0);
        m->cancel();
    }

    // A substance already on the source is added again only when the user says so (it would
    // be counted twice); changing a record to the substance it has asks nothing. Enter in the
    // dialog accepts, however it was closed the last time.
    void duplicateQuestion()
    {
        auto g = yearWithSites();
        addSubstance(*g, 301, "ИЗА-1");
        QVERIFY2(test::shown().isEmpty(), qPrintable(lastMessage()));
        addSubstance(*g, 301, "ИЗА-1"); // unanswered: No
        QVERIFY(lastMessage().startsWith(QStringLiteral("В таблице уже содержится вещество с выбранным кодом")));
        QCOMPARE(test::shown().last().icon, QMessageBox::Question);
        QCOMPARE(test::shown().last().defaultButton, QMessageBox::No); // Enter does not count it twice
        QCOMPARE(g->value("select count(*) from MATTERS where CODE = 301").toInt(), 1);
        test::answerNext(QMessageBox::Yes);
        addSubstance(*g, 301, "ИЗА-1");
        QCOMPARE(g->value("select count(*) from MATTERS where CODE = 301").toInt(), 2);
        addSubstance(*g, 301, "ИЗА-2"); // another source: no question
        QCOMPARE(g->value("select count(*) from MATTERS where CODE = 301").toInt(), 3);

        test::reset();
        TFormMaterial *f = g->mf()->mattersPage()->materialForm();
        f->setChangeMode(true);
        g->dm()->MemTableEhMatters->locate(QStringLiteral("ID_POLLUTER"), source(*g, "ИЗА-2"));
        f->FormShow();
        f->sE_code->setText(QStringLiteral("301"));
        f->picker()->selectCode(301);
        f->b_applyAddMaterialClick();
        QVERIFY(test::shown().isEmpty());
        f->setChangeMode(false);

        f->b_cancelAddMaterial->setFocus();
        f->FormShow();
        QVERIFY(f->b_applyAddMaterial->isDefault());
        QVERIFY(!f->b_cancelAddMaterial->autoDefault());
    }

    void moveFillClearAndDelete()
    {
        auto g = yearWithSites();
        addSubstance(*g, 301, "ИЗА-1");
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        const QVariant key = m->fieldValue("_ID_MATTER");
        execSql(g->db(), "update MATTERS set SET_NORM_PDV = 3, SET_NORM_VSV = 4, OUT_FACT_SLV = 2");
        m->reopen();
        m->locate("_ID_MATTER", key);

        // move it to ИЗА-3
        test::onNextDialog([&](QDialog *d) {
            auto *f = static_cast<TFormTransferMatter *>(d);
            f->sTree->setCurrentItem(f->sTree->findSource(source(*g, "ИЗА-3")));
            f->b_applyClick();
            return f->result();
        });
        g->mf()->mattersPage()->moveMatter();
        QCOMPARE(g->value("select ID_POLLUTER from MATTERS").toInt(), source(*g, "ИЗА-3"));
        QCOMPARE(g->mf()->mattersPage()->mattersModel->index(0, 0).data().toString(), QStringLiteral("▾ Промплощадка: П2"));

        // actual from the norms: 3, 4, 2 and total 9
        test::answerNext(QMessageBox::Ok);
        g->button("sB_NormToFact")->click();
        QCOMPARE(g->value("select OUT_FACT_PDV || '/' || OUT_FACT_VSV || '/' || OUT_FACT_SLV || '/' || OUT_FACT_ALL from MATTERS")
                     .toString().remove(".000000000000000"),
                 QStringLiteral("3/4/2/9"));
        QCOMPARE(m->fieldValue("_ID_MATTER"), key); // back on the same row

        // clearing keeps the sites and sources
        test::answerNext(QMessageBox::Ok);
        g->button("sB_ClearMaterial")->click();
        QCOMPARE(g->value("select count(*) from MATTERS").toInt(), 0);
        QCOMPARE(g->value("select count(*) from POLLUTERS").toInt(), 3);
        QVERIFY(!g->button("sB_DelMaterial")->isEnabled());

        // deleting a site removes its sources and their substances of the year only
        addSubstance(*g, 301, "ИЗА-1");
        addSubstance(*g, 337, "ИЗА-2");
        addSubstance(*g, 330, "ИЗА-3");
        TFormObjectsNV e(g->mf(), g->mf()->mattersPage());
        e.FormShow();
        e.sTree->setCurrentItem(e.sTree->topLevelItem(0));
        test::answerNext(QMessageBox::Ok);
        e.sb_delObjClick();
        QCOMPARE(g->value("select list(CODE) from MATTERS").toString(), QStringLiteral("330"));
        QCOMPARE(g->value("select count(*) from POLLUTERS").toInt(), 1);
        QCOMPARE(m->rowCount(), 1);

        // the delete command asks first
        test::answerNext(QMessageBox::Cancel);
        g->button("sB_DelMaterial")->click();
        QCOMPARE(m->rowCount(), 1);
        test::answerNext(QMessageBox::Ok);
        g->button("sB_DelMaterial")->click();
        QCOMPARE(g->value("select count(*) from MATTERS").toInt(), 0);
    }

    void changeKeepsTheSourceAndTheDeleteKeyAsks()
    {
        auto g = yearWithSites();
        addSubstance(*g, 301, "ИЗА-2");
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        const QVariant key = m->fieldValue("_ID_MATTER");
        m->edit();
        m->setFieldValue("OUT_FACT_PDV", 4.0);
        m->post();
        // change mode: the tree stays on the record's source; the figures stay
        bool treeLocked = false;
        test::onNextDialog([&](QDialog *d) {
            auto *f = static_cast<TFormMaterial *>(d);
            treeLocked = !f->sTree->isEnabled()
                         && TsTreeViewAir::nodeData(f->sTree->currentItem()).id == source(*g, "ИЗА-2");
            f->sE_code->setText("330");
            f->DBGridEhMattersToAdd->selectRow(0);
            f->b_applyAddMaterialClick();
            return int(QDialog::Accepted);
        });
        g->mf()->mattersPage()->changeMatter(false);
        QVERIFY(treeLocked);
        QCOMPARE(g->value("select CODE || '/' || NAME from MATTERS where \"_ID_MATTER\" = ?", {key}).toString(),
                 QStringLiteral("330/Серы диоксид"));
        QCOMPARE(g->value("select OUT_FACT_ALL from MATTERS").toDouble(), 4.0);
        QVERIFY(!g->mf()->mattersPage()->materialForm()->isChangeMode());

        // Ctrl+Delete asks, naming the record, then deletes
        QTableView *grid = g->mf()->mattersPage()->DBGridEhMatters;
        g->mf()->mattersPage()->selectMatter(0);
        test::answerNext(QMessageBox::Cancel);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(lastMessage(), QStringLiteral("Удалить запись?"));
        QCOMPARE(test::shown().last().detail, QStringLiteral("Код 330 «Серы диоксид», источник «ИЗА-2»"));
        QCOMPARE(m->rowCount(), 1);
        test::answerNext(QMessageBox::Ok);
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(g->value("select count(*) from MATTERS").toInt(), 0);
    }

    void searchWithApostropheAndNoSites()
    {
        Gui g;
        g.addAndChoose(QStringLiteral("Организация"));
        g.addYear("2016");
        g.button("sB_AddMaterial")->click();
        QCOMPARE(lastMessage(), QStringLiteral("Перед вводом веществ необходимо создать промплощадку и ИЗА с помощью "
                                               "менеджера объектов."));
        QCOMPARE(test::shown().last().icon, QMessageBox::Critical);

        TFormMaterial *f = g.mf()->mattersPage()->materialForm();
        f->sE_name->setText(QStringLiteral("o'"));
        QCOMPARE(g.dm()->MemTableEhMaterials->rowCount(), 0); // no error, nothing found
        f->sE_name->setText(QStringLiteral("\"КРИСТАЛЛ\""));
        QCOMPARE(g.dm()->MemTableEhMaterials->rowCount(), 1);
        f->sE_name->clear();
        f->sE_code->setText(QStringLiteral("30"));
        QVERIFY(g.dm()->MemTableEhMaterials->rowCount() >= 3); // 301, 303, 304 …
        for (int r = 0; r < g.dm()->MemTableEhMaterials->rowCount(); ++r)
            QVERIFY(g.dm()->MemTableEhMaterials->value(r, "CODE").toString().contains("30"));
        f->sSpeedButton1Click();
        QCOMPARE(g.dm()->MemTableEhMaterials->rowCount(), 899);
    }
};

QTEST_MAIN(TestInventory)
#include "tst_inventory.moc"
