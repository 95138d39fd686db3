// The substance grid of a large plant's year (100,000 records, 2,000 sources, 100 sites):
// opening the page, scrolling, and editing a cell, each against a plain flat QTableView
// over the same rows in the same run. Prints
//   bench-grid: first_paint_vs_flat=… scroll_vs_flat=… edit_vs_update=… first_paint_ms=…
// Runs headless: QT_QPA_PLATFORM=offscreen build/bench/bench_grid [records]
#include "inventory/core/inventory.h"
#include "grid/multiheader.h"
#include "grid/gridviews.h"
#include "inventory/matterscolumns.h"
#include "store/firebirdenv.h"
#include "store/sql.h"
#include "grid/tablemodel.h"
#include "yeardata.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>
#include <cstdio>

using namespace kal;

// Times a single call in milliseconds, without repeats, so each figure below is one run.
static double ms(const std::function<void()> &f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

int main(int argc, char **argv)
{
    // Must come before QApplication is built, because the platform is chosen then; a platform
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ensureFirebirdLock();
    QApplication app(argc, argv);
    const int records = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    YearData year(records);
    TDM &dm = *year.dm;
    // The lookup data sets are opened outside every timing, so neither view's figure includes
    // them.
    dm.MemTableEhObjectsNV->open();
    dm.DataSetAllPolluters->open();
    WorkingCopy *m = dm.MemTableEhMatters;
    // Both views get the same columns, so they show the same fields and the same rows.
    const QList<ColumnDef> columns = mattersColumns(m);

    // Baseline: a flat table over the same rows, opened and painted once.
    QTableView flat;
    flat.resize(1280, 700);
    TableModel flatModel(m, columns);
    // The timing includes opening the working copy, so the flat and grouped figures both count
    // loading it; grab forces a full paint.
    const double flatPaint = ms([&] {
        m->open();
        flat.setModel(&flatModel);
        flat.show();
        flat.grab();
    });
    const double flatScroll = ms([&] {
        for (int i = 1; i <= 20; ++i) {
            // Twenty steps through the range: with a maximum of 4000 the values are 200, 400 and
            // so on up to 4000, each painted by grab.
            flat.verticalScrollBar()->setValue(flat.verticalScrollBar()->maximum() * i / 20);
            flat.grab();
        }
    });
    flat.hide();
    // The model is detached and the copy closed, so the grid's timing below reloads the rows
    // itself.
    flat.setModel(nullptr);
    m->close();

    // The program's grid: grouped by site and source, all groups open, multi-level titles.
    GroupedGridView grid;
    grid.resize(1280, 700);
    GroupedModel model(m, "ID_OBJECTNV", "POLLUTER", columns);
    model.setRowKeyField("ID_POLLUTER");
    // Only level-1 groups get a label, made of the site prefix and the site's name; other levels
    // get an empty string.
    model.groupLabel = [&](int level, const QVariant &v, int) {
        return level == 1 ? QStringLiteral("Промплощадка: ") + dm.siteName(v) : QString();
    };
    const double gridPaint = ms([&] {
        m->open();
        // A separate timer, so BENCH_PARTS can split the grid's time into model setup and
        // painting; restart returns the milliseconds since the last start.
        QElapsedTimer t; t.start();
        grid.setHorizontalHeader(new MultiHeaderView(&grid));
        grid.setGroupedModel(&model);
        grid.horizontalHeader()->setModel(&model);
        grid.setItemDelegate(new CellButtonDelegate({2}, {0, 1}, &grid));
        if (qEnvironmentVariableIsSet("BENCH_PARTS")) std::fprintf(stderr, "model and spans %lld ms\n", t.restart());
        grid.show();
        grid.grab();
        if (qEnvironmentVariableIsSet("BENCH_PARTS")) std::fprintf(stderr, "paint %lld ms\n", t.restart());
    });
    const double gridScroll = ms([&] {
        for (int i = 1; i <= 20; ++i) {
            grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() * i / 20);
            grid.grab();
        }
    });

    // Editing one cell (written at once) against a bare UPDATE by key.
    const int edits = 50;
    const int column = model.columnOf("OUT_FACT_PDV");
    const double edit = ms([&] {
        for (int i = 0; i < edits; ++i) {
            // Step 977 spreads the edited rows over the copy: with 100000 rows they are 0, 977,
            // 1954 and so on, and the modulo keeps each in range.
            const int row = (i * 977) % m->rowCount();
            // The value is formatted in the current locale, so it passes through the same text
            // parsing as a typed entry.
            model.setData(model.indexForRow(row, column), QLocale().toString(1.5 + i));
            // repaint paints immediately, so the painting is counted in each edit.
            grid.viewport()->repaint();
        }
    }) / edits;
    // The baseline writes the same column of the same rows, found by the same formula, one bare
    // UPDATE each, with nothing repainted.
    QSqlQuery upd(dm.ConnectionData());
    upd.prepare("update MATTERS set OUT_FACT_PDV = ? where \"_ID_MATTER\" = ?");
    const double update = ms([&] {
        for (int i = 0; i < edits; ++i) {
            upd.bindValue(0, 2.5 + i);
            upd.bindValue(1, m->value((i * 977) % m->rowCount(), "_ID_MATTER"));
            upd.exec();
        }
    }) / edits;

    // Adding one substance the way the substance dialog does (a new row of the grid's copy,
    // posted, shown in its source's group) against a bare parameterised INSERT.
    const int adds = 20;
    // parts adds up nanoseconds per step over all adds; the timer restarts after each step.
    const double add = ms([&] {
        QElapsedTimer t;
        qint64 parts[5] = {};
        for (int i = 0; i < adds; ++i) {
            t.start();
            // Step 4099 spreads the positions the new rows are appended from.
            m->setCurrentRow((i * 4099) % m->rowCount());
            parts[0] += t.nsecsElapsed(); t.restart();
            m->append();
            parts[1] += t.nsecsElapsed(); t.restart();
            m->setFieldValue("CODE", 9000 + i);
            m->setFieldValue("NAME", QStringLiteral("Добавленное вещество"));
            m->post();
            parts[2] += t.nsecsElapsed(); t.restart();
            // Selecting the posted row in the grid counts the cost of showing it in its source's
            // group.
            grid.setCurrentIndex(model.indexForRow(m->currentRow(), 0));
            parts[3] += t.nsecsElapsed(); t.restart();
            grid.viewport()->repaint();
            parts[4] += t.nsecsElapsed(); t.restart();
        }
        if (qEnvironmentVariableIsSet("BENCH_PARTS"))
            std::fprintf(stderr, "add parts (ms each): scroll %.2f append %.2f post %.2f select %.2f paint %.2f\n",
                         parts[0] / 1e6 / adds, parts[1] / 1e6 / adds, parts[2] / 1e6 / adds, parts[3] / 1e6 / adds,
                         parts[4] / 1e6 / adds);
    }) / adds;
    // The baseline inserts with a key from GEN_MATTERS_ID, the year of row 0 and the same sources
    // as the adds; its codes start at 9100, apart from the adds' 9000.
    QSqlQuery ins(dm.ConnectionData());
    ins.prepare("insert into MATTERS (\"_ID_MATTER\", ID_YEAR, ID_POLLUTER, CODE, NAME, OUT_FACT_ALL) "
                "values (gen_id(GEN_MATTERS_ID, 1), ?, ?, ?, ?, 0)");
    const double insert = ms([&] {
        for (int i = 0; i < adds; ++i) {
            ins.bindValue(0, m->value(0, "ID_YEAR"));
            ins.bindValue(1, m->value((i * 4099) % m->rowCount(), "ID_POLLUTER"));
            ins.bindValue(2, 9100 + i);
            ins.bindValue(3, QStringLiteral("Добавленное вещество"));
            ins.exec();
        }
    }) / adds;

    std::fprintf(stderr, "flat: open+paint %.0f ms, 20 scrolls %.0f ms; grid: open+paint %.0f ms, 20 scrolls %.0f ms; "
                         "edit %.2f ms, update %.2f ms, add %.2f ms, insert %.2f ms\n",
                 flatPaint, flatScroll, gridPaint, gridScroll, edit, update, add, insert);
    // Each ratio is the program's grid against its flat or bare-SQL counterpart; first_paint_ms is
    // given as an absolute figure.
    std::printf("bench-grid: first_paint_vs_flat=%.2f scroll_vs_flat=%.2f edit_vs_update=%.2f add_vs_insert=%.2f "
                "first_paint_ms=%.0f\n",
                gridPaint / flatPaint, gridScroll / flatScroll, edit / update, add / insert, gridPaint);
    return 0;
}
