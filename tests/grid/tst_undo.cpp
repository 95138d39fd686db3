// Undo and redo of the user's edits in the grids: typed cells, pasted blocks and Deletes.
#include "inventory/core/inventory.h"
#include "organisations/core/currentyear.h"
#include "shell/dialogs.h"
#include "shell/mainform.h"
#include "store/sql.h"
#include "quarterly/formimport.h"
#include "testutil.h"
#include <QAction>
#include <QPushButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSqlQuery>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using namespace kal;
using namespace kal::test;

// Each slot gets its window from openYear and builds its data through the grids' own keys,
// clipboard and menus. The helpers keep a fixed order: the figures are taken, the step is done,
// and the figures are taken again. QVERIFY and QCOMPARE inside a helper leave only that helper.
// That is why the loops check QTest::currentTestFailed before going on.
class TestUndo : public QObject {
    Q_OBJECT

    // An organisation with its year open, the window shown and active (so that its keys work).
    static std::unique_ptr<Gui> openYear()
    {
        // A fresh Gui per call. The slots that need several fresh years, as
        // stepThatCanNoLongerBeAppliedIsRefused does, call this once per case.
        auto g = std::make_unique<Gui>();
        g->addAndChoose(QStringLiteral("Организация"));
        g->addYear("2016");
        TMF *mf = g->mf();
        // A fixed size keeps visualRect and the context-menu position in editMenuOffersWhatApplies
        // the same from run to run.
        mf->resize(1280, 800);
        mf->setWindowOpacity(1.0);
        mf->show();
        mf->activateWindow();
        // Only a warning: a platform that cannot activate windows still runs the slots, though the
        // keys that need an active window may then fail in the comparisons.
        if (!QTest::qWaitForWindowActive(mf))
            qWarning("the main window is not active");
        return g;
    }

    // One site with two sources: 301 on ИЗА-1, 330 on ИЗА-2 (a source row between them).
    static void addSubstances(Gui &g)
    {
        // The year's id ties the site and the MATTERS rows to the year just added.
        const qint64 year = g.mf()->state().idYear;
        const qint64 site = addSite(g.db(), year, QStringLiteral("П1"));
        const qint64 first = addSource(g.db(), site, QStringLiteral("ИЗА-1")), second = addSource(g.db(), site, QStringLiteral("ИЗА-2"));
        // base scales every figure. Substance 301 gets 1, 2, 3, 4, 5, 12, 6, 5, 4 in the field
        // order of the insert. Substance 330 gets ten times that: 10, 20, 30, 40, 50, 120, 60, 50,
        // 40.
        for (const auto &[source, code, base] : {std::tuple{first, 301, 1.0}, std::tuple{second, 330, 10.0}})
            execSql(g.db(),
                    "insert into MATTERS (ID_YEAR, ID_POLLUTER, CODE, NAME, SET_NORM_PDV, SET_NORM_VSV, OUT_FACT_PDV, "
                    "OUT_FACT_VSV, OUT_FACT_SLV, OUT_FACT_ALL, GAS_ALL, GAS_TO_CLEAN_CATCH, GAS_TO_CLEAN_UTIL) "
                    "values (?, ?, ?, 'Вещество', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {year, source, code, base, 2 * base, 3 * base, 4 * base, 5 * base, 12 * base, 6 * base, 5 * base,
                     4 * base});
        // The rows went straight into the database. The year is opened again after them, and the
        // grids' working copies are read after that.
        g.mf()->openCurrentYear();
    }

    // A null becomes "-", so an emptied cell differs from a zero. Anything else gets 12
    // significant digits: 2.5 gives "2.5" and 120 gives "120".
    static QString number(const QVariant &v) { return v.isNull() ? QStringLiteral("-") : QString::number(v.toDouble(), 'g', 12); }

    // The substance figures as the database and the working copy hold them, and the footer's total.
    static QString matterFigures(Gui &g)
    {
        // The fields are listed in one fixed order, so the stored line and the shown line of a
        // substance can be compared as strings.
        static const char *const fields[] = {"SET_NORM_PDV", "SET_NORM_VSV", "OUT_FACT_PDV", "OUT_FACT_VSV", "OUT_FACT_SLV",
                                             "OUT_FACT_ALL", "GAS_ALL", "GAS_TO_CLEAN_CATCH", "GAS_TO_CLEAN_UTIL"};
        QStringList stored, shown;
        QSqlQuery q = execSql(g.db(), "select * from MATTERS order by CODE");
        // Stored lines come in CODE order, so 301 comes before 330.
        while (q.next()) {
            QStringList line;
            for (const char *f : fields)
                line << number(q.value(f));
            stored << line.join(QLatin1Char(' '));
        }
        WorkingCopy *m = g.dm()->MemTableEhMatters;
        for (int code : {301, 330}) {
            // locate moves the working copy's current row. A code that is not there, for example a
            // deleted one, adds no shown line, and the stored and shown parts then differ in
            // length.
            if (!m->locate(QStringLiteral("CODE"), code))
                continue;
            QStringList line;
            for (const char *f : fields)
                line << number(m->fieldValue(QString::fromLatin1(f)));
            shown << line.join(QLatin1Char(' '));
        }
        // The footer's sum of OUT_FACT_ALL starts at 132: that is 12 for substance 301 plus 120
        // for substance 330.
        FooterModel *footer = g.mf()->mattersPage()->mattersFooterModel;
        // One string with three parts, as in "1 2 … | 10 20 … / shown … / Всего 132". A single
        // QCOMPARE then covers the database, the working copy and the footer together.
        return stored.join(QStringLiteral(" | ")) + QStringLiteral(" / shown ") + shown.join(QStringLiteral(" | "))
               + QStringLiteral(" / Всего ") + QString::number(footer->sum(QStringLiteral("OUT_FACT_ALL")), 'g', 12);
    }

    // The figures of section 1, rows 101 to 109, as the database and the working copy hold them.
    static QString section1Figures(Gui &g)
    {
        static const char *const fields[] = {"OUT_NOT_CLEAN_ALL", "OUT_NOT_CLEAN_IZA", "IN_WASTE_ALL",
                                             "IN_TO_CLEAN_ALL",   "IN_TO_CLEAN_UTIL",  "OUT_TO_AIR_FOR_YEAR"};
        QStringList stored, shown;
        // Ordered by ROW, so the first '|' segment is the lowest row, 101.
        // sectionOneStepsAndTheirTotals relies on that.
        QSqlQuery q = execSql(g.db(), "select * from \"2TP_S1\" where ID_YEAR = ? order by \"ROW\"", {g.mf()->state().idYear});
        while (q.next()) {
            QStringList line{q.value("ROW").toString() + QLatin1Char(':')};
            for (const char *f : fields)
                line << number(q.value(f));
            stored << line.join(QLatin1Char(' '));
        }
        WorkingCopy *s1 = g.dm()->MemTableEh2tp_S1;
        // Every row of the working copy, in its own order, each prefixed with its ROW number and a
        // colon.
        for (int r = 0; r < s1->rowCount(); ++r) {
            QStringList line{s1->value(r, "ROW").toString() + QLatin1Char(':')};
            for (const char *f : fields)
                line << number(s1->value(r, QString::fromLatin1(f)));
            shown << line.join(QLatin1Char(' '));
        }
        return stored.join(QStringLiteral(" | ")) + QStringLiteral(" / shown ") + shown.join(QStringLiteral(" | "));
    }

    static QLineEdit *openEditor(QAbstractItemView *grid, const QModelIndex &index)
    {
        // Focus and the current index come first, so that edit opens the editor on this cell and
        // Return later commits to it.
        grid->setFocus();
        grid->setCurrentIndex(index);
        grid->edit(index);
        // Only a visible line edit marked with the "kalCell" property counts. Returns nullptr when
        // none is open, and the callers' QVERIFY then fails.
        for (QLineEdit *e : grid->viewport()->findChildren<QLineEdit *>())
            if (e->property("kalCell").isValid() && e->isVisible())
                return e;
        return nullptr;
    }

    static void type(QAbstractItemView *grid, const QModelIndex &index, const QString &text)
    {
        QLineEdit *editor = openEditor(grid, index);
        QVERIFY(editor);
        // selectAll makes the insert replace what the cell held instead of appending to it.
        editor->selectAll();
        editor->insert(text); // as typed (the test's keys are Latin-1 only)
        // Return commits the editor, and that commit is what becomes one undoable step.
        QTest::keyClick(editor, Qt::Key_Return);
    }

    static void paste(QAbstractItemView *grid, const QModelIndex &at, const QString &text)
    {
        grid->setFocus();
        grid->setCurrentIndex(at);
        // Tabs separate columns and newlines separate rows: "1\t2\n3\t4\n" is a block two cells
        // wide and two rows deep, starting at the current cell.
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
    }

    static void clearBlock(QAbstractItemView *grid, const QModelIndex &from, const QModelIndex &to)
    {
        grid->setFocus();
        grid->setCurrentIndex(from);
        // ClearAndSelect drops any earlier selection, so Delete empties exactly the rectangle from
        // one corner to the other.
        grid->selectionModel()->select(QItemSelection(from, to), QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(grid, Qt::Key_Delete);
    }

    // A step done, undone with Ctrl+Z and redone with Ctrl+Y, undone and redone once more with
    // Ctrl+Z and Ctrl+Shift+Z, the keys pressed on keysTo: the figures are those before the
    // step after each undo and those after it after each redo; the status bar says which.
    static void undoAndRedo(Gui &g, const std::function<QString()> &figures, const std::function<void()> &step,
                            const QString &text, const std::function<QWidget *()> &keysTo)
    {
        // Comparing before with after shows the step really changed something. Without it, an undo
        // that did nothing would also match.
        const QString before = figures();
        step();
        const QString after = figures();
        QVERIFY2(after != before, qPrintable(text));
        QVERIFY(g.mf()->undoAction()->isEnabled());
        // figures refers to the locals before and after, which outlive the loop over the table.
        const struct {
            Qt::KeyboardModifiers modifiers;
            Qt::Key key;
            const QString &figures;
            QString status;
        } keys[] = {
            {Qt::ControlModifier, Qt::Key_Z, before, QStringLiteral("Отменено: ") + text},
            {Qt::ControlModifier, Qt::Key_Y, after, QStringLiteral("Повторено: ") + text},
            {Qt::ControlModifier, Qt::Key_Z, before, QStringLiteral("Отменено: ") + text},
            {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z, after, QStringLiteral("Повторено: ") + text},
        };
        for (const auto &k : keys) {
            // keysTo is called before each key. A caller can use it to move elsewhere first, so
            // each undo and redo starts from that place.
            QWidget *w = keysTo();
            w->setFocus();
            QTest::keyClick(w, k.key, k.modifiers);
            // Undo must bring back exactly the "before" string, and redo exactly the "after" one.
            // The status bar must name the same step text each time.
            QCOMPARE(figures(), k.figures);
            QCOMPARE(g.mf()->statusText(), k.status);
        }
        // The table ends on a redo of the only step, so nothing is left to redo.
        QVERIFY(!g.mf()->redoAction()->isEnabled());
    }

private slots:
    // Runs once before all slots. init runs before each slot, so every slot starts from the same
    // reset state.
    void initTestCase() { initTestEnvironment(); }
    void init() { test::reset(); }

    // A typed cell, a block pasted across a source row and a block emptied by Delete: each
    // undone and redone, the total "Всего" and the footer following; the cells of the step
    // are selected after it is undone.
    void substanceGridSteps()
    {
        auto g = openYear();
        addSubstances(*g);
        TMF *mf = g->mf();
        mf->selectRibbonTab(4);
        MattersPage *page = mf->mattersPage();
        GroupedModel *model = page->mattersModel;
        GroupedGridView *grid = page->DBGridEhMatters;
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        // An invalid index comes back when the code is missing. openEditor then finds no editor
        // and the step fails.
        auto cell = [&](int code, const char *field) {
            return m->locate(QStringLiteral("CODE"), code) ? model->indexForRow(m->currentRow(), model->columnOf(field))
                                                             : QModelIndex();
        };
        struct Case {
            std::function<void()> step;
            QString text;
            int cells;
        };
        // cells is how many cells the step covers: 1 typed, 4 pasted as 2×2, 4 cleared across the
        // two substances. The same count must be selected after an undo made from elsewhere.
        const QList<Case> cases = {
            {[&] { type(grid, cell(301, "OUT_FACT_PDV"), QStringLiteral("2,5")); },
             QStringLiteral("ввод «2,500» — вещество 301 (ИЗА-1), Выброс(факт) в том числе ПДВ"), 1},
            {[&] { paste(grid, cell(301, "OUT_FACT_VSV"), QStringLiteral("1\t2\n3\t4\n")); },
             QStringLiteral("вставка 4 ячеек — вещество 301 (ИЗА-1), Выброс(факт) в том числе ВСВ"), 4},
            {[&] { clearBlock(grid, cell(301, "SET_NORM_PDV"), cell(330, "SET_NORM_VSV")); },
             QStringLiteral("очистка 4 ячеек — вещество 301 (ИЗА-1), Установленные нормативы ПДВ"), 4},
        };
        for (const Case &c : cases) {
            undoAndRedo(*g, [&] { return matterFigures(*g); }, c.step, c.text, [grid] { return grid; });
            // A failure inside undoAndRedo only leaves that function, so the loop stops here
            // rather than running later cases on a broken history.
            if (QTest::currentTestFailed())
                return;
            // undone once more from the form's page: the substance page comes back with the cells selected
            mf->selectRibbonTab(5);
            // This third undo comes after undoAndRedo's last redo, so the step is undone once
            // more. The checks below read the grid's state after it.
            mf->undoAction()->trigger();
            QCOMPARE(mf->centralPage(), 3);
            QCOMPARE(grid->selectionModel()->selectedIndexes().size(), c.cells);
            // The current cell's column title, with its '|' parts joined by spaces, must equal the
            // last ", " part of the step text. For the paste that is "Выброс(факт) в том числе
            // ВСВ", the column the block started in.
            QCOMPARE(model->columns()[grid->currentIndex().column()].title.split('|').join(' '),
                     c.text.section(QStringLiteral(", "), -1));
            // Redone again, so the next case starts with this one's change in place.
            mf->redoAction()->trigger();
        }

        // Ctrl+Z in an open editor is the editor's: nothing of the history is undone
        const QString figures = matterFigures(*g);
        // Substance 330's GAS_ALL starts at 60. "77" is typed into the open editor and never
        // committed.
        QLineEdit *editor = openEditor(grid, cell(330, "GAS_ALL"));
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("77"));
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        mf->undoAction()->trigger(); // as the window's key would
        // The editor staying open and the figures staying equal show that neither the key nor the
        // action touched the history while the editor was open.
        QVERIFY(editor->isVisible());
        QCOMPARE(matterFigures(*g), figures);
        QVERIFY(mf->undoAction()->isEnabled());
        // Escape drops the typed "77", so nothing of it is written after the check.
        QTest::keyClick(editor, Qt::Key_Escape);
    }

    // Section 1: column 7 and the totals of rows 103 and 101 follow each undo and redo, in
    // the database; a step undone from another page shows its section. The lock refuses an
    // undo of its columns and keeps the history.
    void sectionOneStepsAndTheirTotals()
    {
        auto g = openYear();
        TMF *mf = g->mf();
        mf->selectRibbonTab(5);
        // The confirmation is answered in advance, before the click shows it.
        test::answerNext(QMessageBox::Ok);
        g->button("sB_LockForm")->click();
        // The form must be unlocked for the typing below. The same button, clicked again later,
        // locks it, as the later isLocked check shows.
        QVERIFY(!mf->isLocked());
        SectionsPage *page = mf->sectionsPage();
        page->showSection(1);
        TableModel *model = page->sectionModels[0];
        QTableView *grid = page->DBGridEhS[0];
        // Form rows are numbered from 101, so row 104 is model row 3.
        auto cell = [&](int row, const char *field) { return model->index(row - 101, model->columnOf(field)); };
        // row 106 without cleaning, as the fill leaves it: empty cells; figures typed before:
        // row 104 4 = 1 and 5 = 0,5, row 105 2 = 3
        execSql(g->db(), "update \"2TP_S1\" set IN_WASTE_ALL = null, IN_TO_CLEAN_ALL = null, IN_TO_CLEAN_UTIL = null "
                         "where \"ROW\" = 106");
        // The update went to the database directly. Reopening lets the working copy see the nulls,
        // which the first case must then restore as empty cells.
        g->dm()->MemTableEh2tp_S1->reopen();
        type(grid, cell(104, "IN_WASTE_ALL"), QStringLiteral("1"));
        type(grid, cell(104, "IN_TO_CLEAN_ALL"), QStringLiteral("0,5"));
        type(grid, cell(105, "OUT_NOT_CLEAN_ALL"), QStringLiteral("3"));
        // 3.5 in row 101 is the total the cases below start from. Each case must change it in the
        // database, as the row-101 check in the loop requires.
        QCOMPARE(g->value("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where \"ROW\" = 101").toDouble(), 3.5);

        QWidget *substances = mf->mattersPage()->DBGridEhMatters;
        struct Case {
            std::function<void()> step;
            QString text;
        };
        const QList<Case> cases = {
            {[&] { type(grid, cell(106, "IN_WASTE_ALL"), QStringLiteral("0,75")); }, // the empty cells come back empty
             QStringLiteral("ввод «0,750» — раздел 1, строка 106, графа 4")},
            {[&] { type(grid, cell(104, "OUT_NOT_CLEAN_ALL"), QStringLiteral("2")); },
             QStringLiteral("ввод «2,000» — раздел 1, строка 104, графа 2")},
            {[&] { paste(grid, cell(104, "IN_WASTE_ALL"), QStringLiteral("4\t1,25\n2\t0,5\n")); },
             QStringLiteral("вставка 4 ячеек — раздел 1, строка 104, графа 4")},
            {[&] { clearBlock(grid, cell(104, "OUT_NOT_CLEAN_ALL"), cell(105, "OUT_NOT_CLEAN_IZA")); },
             QStringLiteral("очистка 4 ячеек — раздел 1, строка 104, графа 2")},
        };
        for (const Case &c : cases) {
            // before is kept apart from undoAndRedo's own copy. It is used to check row 101 once
            // the step is redone.
            const QString before = section1Figures(*g);
            // the keys pressed on the substance grid: the form's page and section 1 come back
            undoAndRedo(*g, [&] { return section1Figures(*g); }, c.step, c.text, [&] {
                // Before each key the view is moved away from section 1, to another tab and
                // section 3. So every undo and redo is made from the substance grid, and the
                // checks after the loop show section 1 brought back.
                mf->selectRibbonTab(4);
                page->showSection(3);
                return substances;
            });
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(mf->centralPage(), 4);
            QCOMPARE(page->sectionShown(), 1);
            // The first '|' segment is the stored row 101. Its line must differ from the one
            // before the step, so the total moved with the redone step.
            QVERIFY(section1Figures(*g).section(QLatin1Char('|'), 0, 0) != before.section(QLatin1Char('|'), 0, 0)); // row 101
        }
        // column 7 of the rows and the totals as computed from the figures left
        QCOMPARE(g->value("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where \"ROW\" = 104").toDouble(), 2.75);
        QCOMPARE(g->value("select OUT_TO_AIR_FOR_YEAR from \"2TP_S1\" where \"ROW\" = 101").toDouble(), 5.0);

        // the lock protects its columns from an undo too; the step stays to be undone later
        const QString locked = section1Figures(*g);
        g->button("sB_LockForm")->click();
        QVERIFY(mf->isLocked());
        // The key goes to the grid with the form locked. The lock's message comes instead of an
        // undo, and the figures are unchanged.
        QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(lastMessage(), QStringLiteral("Форма защищена от внесения изменений вручную. Для редактирования данных "
                                               "снимите защиту."));
        QCOMPARE(section1Figures(*g), locked);
        // Undo is still enabled: the refused step stays in the history, to be undone once the lock
        // is lifted.
        QVERIFY(mf->undoAction()->isEnabled());
    }

    // Section 4: a new measure is written with its first typed cell; undoing that cell leaves
    // the measure, in its year, without the text. Its texts and figures, typed and pasted,
    // are undone and redone.
    void sectionFourSteps()
    {
        auto g = openYear();
        TMF *mf = g->mf();
        const qint64 year = mf->state().idYear;
        mf->selectRibbonTab(5);
        SectionsPage *page = mf->sectionsPage();
        page->showSection(4);
        // The new row is model row 0 of section 4. cell always reads that row.
        g->button("sB_addSMaterial")->click();
        TableModel *model = page->sectionModels[3];
        QTableView *grid = page->DBGridEhS[3];
        auto cell = [&](const char *field) { return model->index(0, model->columnOf(field)); };
        // Five stored values per row, "-" for a null, then the grid's shown ACTION_NAME and
        // MEANS_TO_ACTION_FOR_YEAR, all joined by '/'.
        auto figures = [&] {
            QSqlQuery q = execSql(g->db(), "select PROM_NAME, ACTION_NAME, MEANS_TO_ACTION_FOR_YEAR, "
                                           "MEANS_TO_ACTION_FOR_PREV_YEAR, ACTION_GROUP from \"2TP_S4\" where ID_YEAR = ?",
                                  {year});
            QStringList rows;
            while (q.next())
                for (int i = 0; i < 5; ++i)
                    rows << (q.value(i).isNull() ? QStringLiteral("-") : q.value(i).toString());
            for (const char *f : {"ACTION_NAME", "MEANS_TO_ACTION_FOR_YEAR"})
                rows << model->data(cell(f)).toString();
            return rows.join(QLatin1Char('/'));
        };
        type(grid, cell("PROM_NAME"), QStringLiteral("Котельная №1"));
        // "Котельная №1/-/0/0/3//0,0" reads as follows: PROM_NAME typed, ACTION_NAME null, both
        // means stored as 0, ACTION_GROUP 3. The grid shows an empty action name and "0,0".
        QCOMPARE(figures(), QStringLiteral("Котельная №1/-/0/0/3//0,0"));
        mf->undoAction()->trigger();
        // After the undo the row is still there, with PROM_NAME null and its other values kept.
        // Undoing the first cell does not remove the measure.
        QCOMPARE(figures(), QStringLiteral("-/-/0/0/3//0,0"));
        mf->redoAction()->trigger();
        QCOMPARE(figures(), QStringLiteral("Котельная №1/-/0/0/3//0,0"));

        struct Case {
            std::function<void()> step;
            QString text;
        };
        const QList<Case> cases = {
            {[&] { type(grid, cell("ACTION_NAME"), QStringLiteral("Замена циклонов «ЦН-15»")); },
             QStringLiteral("ввод «Замена циклонов «ЦН-15»» — раздел 4, строка 401, графа В")},
            {[&] { paste(grid, cell("MEANS_TO_ACTION_FOR_YEAR"), QStringLiteral("12,5\t7\n")); },
             QStringLiteral("вставка 2 ячеек — раздел 4, строка 401, графа 3")},
        };
        for (const Case &c : cases) {
            undoAndRedo(*g, figures, c.step, c.text, [grid] { return grid; });
            if (QTest::currentTestFailed())
                return;
        }
        // The database gives 12.5 with a point, from the stored double's string. The grid shows
        // "12,5".
        QCOMPARE(figures(), QStringLiteral("Котельная №1/Замена циклонов «ЦН-15»/12.5/7/3/Замена циклонов «ЦН-15»/12,5"));
        // the money columns hold one decimal: a second one is rounded, as the workbook would show
        // it, and the status bar says so; a paste is kept the same way
        type(grid, cell("MEANS_TO_ACTION_FOR_YEAR"), QStringLiteral("1 150,55"));
        // "1 150,55" has two decimals, so it is written as 1150.6. The status bar shows it grouped
        // with a no-break space.
        QCOMPARE(mf->statusText(), QStringLiteral("Записано «1\u00a0150,6»: в графе один знак после запятой."));
        paste(grid, cell("MEANS_TO_ACTION_FOR_PREV_YEAR"), QStringLiteral("0,04\n"));
        // The pasted 0,04 rounds to one decimal, 0.0, so the previous year's means stay 0.
        QCOMPARE(figures(), QStringLiteral("Котельная №1/Замена циклонов «ЦН-15»/1150.6/0/3/Замена циклонов «ЦН-15»/1\u00a0150,6"));
    }

    // The commands that change the year's data at large, and reopening the year, leave
    // nothing to undo: Ctrl+Z then changes nothing.
    void yearWideCommandsClearTheHistory()
    {
        auto g = openYear();
        addSubstances(*g);
        TMF *mf = g->mf();
        const qint64 year = mf->state().idYear;
        // quarter 2 of a quarterly inventory (clearing quarter 1 keeps it), for the roll-up
        auto inserted = [&](const char *sql, const QVariantList &params) {
            QSqlQuery q = execSql(g->db(), QString::fromUtf8(sql), params);
            // RETURNING gives the new key as the query's one row. A query without a row yields a
            // null QVariant.
            return q.next() ? q.value(0) : QVariant(); // written once the query is done with
        };
        // Quarter 2's site, source and substance 301 with OUT_FACT_ALL 1. The last check counts
        // the row that value reaches in MATTERS.
        const QVariant site = inserted("insert into OBJECTSNV_Q (ID_YEAR, QUARTER, NAME) values (?, 2, 'П1') "
                                       "returning \"_ID_OBJECTNV_Q\"", {year});
        const QVariant source = inserted("insert into POLLUTERS_Q (ID_OBJECTNV_Q, NAME) values (?, 'ИЗА-1') "
                                         "returning \"_ID_POLLUTER_Q\"", {site});
        execSql(g->db(), "insert into MATTERS_Q (ID_YEAR, QUARTER, ID_POLLUTER, CODE, NAME, OUT_FACT_PDV, OUT_FACT_ALL) "
                         "values (?, 2, ?, 301, 'Вещество', 1, 1)", {year, source});
        MattersPage *page = mf->mattersPage();
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        struct Case {
            const char *name;
            std::function<void()> command;
        };
        const QList<Case> cases = {
            {"Заполнить 2-ТП (воздух)", [&] { test::answerNext(QMessageBox::Ok); g->button("sB_CompleteSections")->click(); }},
            {"Заполнить факт по нормативам", [&] { test::answerNext(QMessageBox::Ok); g->button("sB_NormToFact")->click(); }},
            {"Очистить таблицу раздела 4", [&] {
                 mf->sectionsPage()->showSection(4);
                 test::answerNext(QMessageBox::Ok);
                 g->button("sB_clearSTable")->click();
             }},
            {"the year opened again", [&] { mf->openCurrentYear(); }},
            {"Загрузить из таблицы", [&] {
                 QFile csv(g->folder.file(QStringLiteral("inventory.csv")));
                 QVERIFY(csv.open(QIODevice::WriteOnly));
                 // A header and one row, semicolon-separated, with a decimal comma, so the import
                 // loads exactly one record.
                 csv.write(QStringLiteral("Промплощадка;Источник;Код ЗВ;в т.ч. ПДВ\nЦех;Труба;337;1,5\n").toUtf8());
                 csv.close();
                 test::pickFileNext(csv.fileName());
                 // The handler acts on the next dialog. A dialog that is not the import form is
                 // rejected. The import form is set to add mode and loaded, and its own result is
                 // returned.
                 test::onNextDialog([](QDialog *d) {
                     auto *f = qobject_cast<TFormImport *>(d);
                     if (!f)
                         return int(QDialog::Rejected);
                     f->setMode(ImportMode::Add);
                     f->sB_load->click();
                     return f->result();
                 });
                 g->button("sRB_ImportInventory")->click();
                 QCOMPARE(mf->statusText(), QStringLiteral("Загружено записей: 1"));
             }},
            {"Удалить вещество", [&] {
                 mf->selectRibbonTab(4);
                 // -1 when 330 is not found. Deleting it is then left to that call and the
                 // confirmation.
                 page->selectMatter(m->locate(QStringLiteral("CODE"), 330) ? m->currentRow() : -1);
                 test::answerNext(QMessageBox::Ok);
                 g->button("sB_DelMaterial")->click();
             }},
            {"Очистить таблицу квартала", [&] { test::answerNext(QMessageBox::Ok); g->button("sSB_clearMatterQ")->click(); }},
            {"Рассчитать годовые выбросы", [&] { test::answerNext(QMessageBox::Ok); g->button("sSB_MakeTable2TP_from")->click(); }},
        };
        // Incremented before use, so the cases write 101, 102, …. No case writes back the value
        // the one before left.
        int typed = 100;
        for (const Case &c : cases) {
            QVERIFY2(m->locate(QStringLiteral("CODE"), 301), c.name);
            const int row = m->currentRow();
            // setData on the model goes in as an edit, so each case first makes sure there is
            // something in the history to clear.
            QVERIFY2(page->mattersModel->setData(page->mattersModel->indexForRow(row, page->mattersModel->columnOf("SET_NORM_VSV")),
                                                 QString::number(++typed)),
                     c.name);
            QVERIFY2(mf->undoAction()->isEnabled(), c.name);
            c.command();
            // Each command, reopening included, must leave both undo and redo disabled.
            QVERIFY2(!mf->undoAction()->isEnabled() && !mf->redoAction()->isEnabled(), c.name);
            const QString figures = matterFigures(*g);
            // With nothing left, Ctrl+Z on the grid must leave the figures as they were.
            QTest::keyClick(page->DBGridEhMatters, Qt::Key_Z, Qt::ControlModifier);
            QVERIFY2(matterFigures(*g) == figures, c.name);
        }
        QCOMPARE(g->value("select count(*) from MATTERS where CODE = 301 and OUT_FACT_ALL = 1").toInt(), 1); // rolled up
    }

    // A step whose row was deleted, or whose cells were changed since by something that kept
    // the history, is refused with its reason: nothing is written, the history is empty.
    void stepThatCanNoLongerBeAppliedIsRefused()
    {
        struct Case {
            const char *name;
            std::function<void(Gui &)> change;
            QString reason;
        };
        const QList<Case> cases = {
            {"row deleted",
             [](Gui &g) {
                 WorkingCopy *m = g.dm()->MemTableEhMatters;
                 QVERIFY(m->locate(QStringLiteral("CODE"), 301));
                 m->remove();
             },
             QStringLiteral("запись, которую оно меняло, удалена.")},
            {"cells changed since",
             [](Gui &g) {
                 execSql(g.db(), "update MATTERS set OUT_FACT_VSV = 99 where CODE = 301");
                 g.dm()->MemTableEhMatters->reopen();
             },
             QStringLiteral("ячейки, которые оно меняло, с тех пор изменены другим действием.")},
        };
        for (const Case &c : cases) {
            // Each case takes a fresh year. The refused undo empties the history, so one year
            // cannot serve both cases.
            auto g = openYear();
            addSubstances(*g);
            TMF *mf = g->mf();
            mf->selectRibbonTab(4);
            GroupedModel *model = mf->mattersPage()->mattersModel;
            GroupedGridView *grid = mf->mattersPage()->DBGridEhMatters;
            WorkingCopy *m = g->dm()->MemTableEhMatters;
            QVERIFY(m->locate(QStringLiteral("CODE"), 301));
            // The 2×2 block writes 7 and 8 into substance 301's OUT_FACT_PDV and OUT_FACT_VSV, and
            // 9 and 10 into substance 330's.
            paste(grid, model->indexForRow(m->currentRow(), model->columnOf("OUT_FACT_PDV")), QStringLiteral("7\t8\n9\t10\n"));
            // the pasted rows are undone last row first: the row that fails is the one undone last
            c.change(*g);
            const QString figures = matterFigures(*g);
            test::reset();
            QTest::keyClick(grid, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(lastMessage(), QStringLiteral("Отменить действие нельзя: %1\nДействие: вставка 4 ячеек — вещество 301 "
                                                   "(ИЗА-1), Выброс(факт) в том числе ПДВ.\nИстория изменений очищена.")
                                        .arg(c.reason));
            QVERIFY2(matterFigures(*g) == figures, c.name);
            // Substance 330 keeps the pasted 9 and 10, not its earlier 30 and 40. Its part of the
            // step is not undone either, even though its row was not touched.
            QCOMPARE(g->value("select OUT_FACT_PDV from MATTERS where CODE = 330").toDouble(), 9.0);
            QCOMPARE(g->value("select OUT_FACT_VSV from MATTERS where CODE = 330").toDouble(), 10.0);
            QVERIFY2(!mf->undoAction()->isEnabled() && !mf->redoAction()->isEnabled(), c.name);
        }
    }

    // The grid's menu: undo, redo, copy, paste and emptying cells, each enabled where it applies;
    // its undo and redo are the window's. The right button opens it.
    void editMenuOffersWhatApplies()
    {
        auto g = openYear();
        addSubstances(*g);
        TMF *mf = g->mf();
        mf->selectRibbonTab(4);
        MattersPage *page = mf->mattersPage();
        GroupedModel *model = page->mattersModel;
        GroupedGridView *grid = page->DBGridEhMatters;
        WorkingCopy *m = g->dm()->MemTableEhMatters;
        QVERIFY(m->locate(QStringLiteral("CODE"), 301));
        const QModelIndex code = model->indexForRow(m->currentRow(), model->columnOf("CODE"));
        const QModelIndex pdv = model->indexForRow(m->currentRow(), model->columnOf("OUT_FACT_PDV"));
        auto items = [&] {
            // A new menu each time, freed by the unique_ptr. Its enabled states are read from the
            // state at the moment of the call.
            std::unique_ptr<QMenu> menu(grid->editMenu(grid));
            QStringList shown;
            for (QAction *a : menu->actions())
                shown << (a->isSeparator() ? QStringLiteral("—") : a->text().section('\t', 0, 0) + (a->isEnabled() ? "+" : "-"));
            return shown.join(QLatin1Char(' '));
        };
        auto trigger = [&](const char *name) {
            std::unique_ptr<QMenu> menu(grid->editMenu(grid));
            // Items are found by object name, so the check does not depend on their order or text.
            menu->findChild<QAction *>(QString::fromLatin1(name))->trigger();
        };
        QGuiApplication::clipboard()->clear();
        grid->setCurrentIndex(code);
        // On the CODE cell, paste and clear stay disabled even once the clipboard holds "5", as
        // the next check shows. On OUT_FACT_PDV they are enabled.
        QCOMPARE(items(), QStringLiteral("Отменить- Повторить- — Копировать+ Вставить- Очистить ячейки-"));
        QGuiApplication::clipboard()->setText(QStringLiteral("5"));
        QCOMPARE(items(), QStringLiteral("Отменить- Повторить- — Копировать+ Вставить- Очистить ячейки-"));
        grid->setCurrentIndex(pdv);
        QCOMPARE(items(), QStringLiteral("Отменить- Повторить- — Копировать+ Вставить+ Очистить ячейки+"));
        trigger("editPaste");
        QCOMPARE(g->value("select OUT_FACT_PDV from MATTERS where CODE = 301").toDouble(), 5.0);
        QCOMPARE(items(), QStringLiteral("Отменить+ Повторить- — Копировать+ Вставить+ Очистить ячейки+"));
        trigger("editUndo");
        // The undo brings back 3, substance 301's starting OUT_FACT_PDV.
        QCOMPARE(g->value("select OUT_FACT_PDV from MATTERS where CODE = 301").toDouble(), 3.0);
        QCOMPARE(items(), QStringLiteral("Отменить- Повторить+ — Копировать+ Вставить+ Очистить ячейки+"));
        trigger("editRedo");
        QCOMPARE(g->value("select OUT_FACT_PDV from MATTERS where CODE = 301").toDouble(), 5.0);
        trigger("editClear");
        QCOMPARE(g->value("select OUT_FACT_PDV from MATTERS where CODE = 301").toDouble(), 0.0);
        // The tooltip names the step in the singular, "ячейки", since one cell was cleared.
        QCOMPARE(mf->undoAction()->toolTip(), QStringLiteral("Отменить: очистка ячейки — вещество 301 (ИЗА-1), "
                                                             "Выброс(факт) в том числе ПДВ"));

        // the right button over a cell opens the menu there
        const QPoint at = grid->visualRect(pdv).center();
        // The event is built with a local position for the viewport and the same point in global
        // coordinates. It is sent synchronously, so the menu is open when the next line runs.
        QContextMenuEvent press(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &press);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QStringLiteral("gridEditMenu"));
        // Closing the menu keeps the popup from outliving the slot.
        menu->close();
    }
};

// QTEST_MAIN makes the QApplication the widgets need and runs every private slot, with init before
// each one.
QTEST_MAIN(TestUndo)
#include "tst_undo.moc"
