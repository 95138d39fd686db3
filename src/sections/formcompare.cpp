/*
 * Compares this year's form with another reporting year's form of the same organisation in a
 * dialog. load reads both forms, compares them using the workspace's change threshold and records
 * each year's calculation rule. fill then writes a headline total, the three biggest changes and
 * the full list into two QTableWidgets. The first item of each line holds the index of its cell in
 * m_cmp.cells; that index is how selection, filtering and sorting map back to the comparison after
 * lines are reordered. m_lastList names the list that the "Почему изменилось?" button works on,
 * and explain reads each year's inventory only when it is first needed, keeping it until the next
 * load.
 */
#include "formcompare.h"
#include "formexplain.h"
#include "shell/dialogs.h"
#include "shell/widgets.h"
#include "shell/workspace.h"
#include "store/numericrule.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace kal {

namespace {

// Set only on the section column's item; every lookup from a line back to its cell reads that
// item.
constexpr int CellRole = Qt::UserRole;     // the comparison's cell of a line (on its first item)
constexpr int SortRole = Qt::UserRole + 1; // the number a column sorts by

// An item that sorts by its number where it has one.
class SortItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    // Columns filled without a sort number, such as code and name, compare by text, since neither
    // item holds a number.
    bool operator<(const QTableWidgetItem &other) const override
    {
        const QVariant a = data(SortRole), b = other.data(SortRole);
        if (a.isValid() && b.isValid())
            return a.toDouble() < b.toDouble();
        if (a.isValid() != b.isValid())
            return b.isValid(); // lines without a number last
        return text() < other.text();
    }
};

// A plus sign is added only when compareFigures puts the value above zero, so a zero difference is
// shown unsigned.
QString signedFigure(double v, int decimals)
{
    const QString t = figureText(v, decimals);
    return compareFigures(v, 0) > 0 ? QStringLiteral("+") + t : t;
}

// A cell that holds no figure is shown blank, but it still sorts as zero through orZero in
// fillLine.
QString cellText(const FormCell &c, int decimals) { return c.isFigure() ? figureText(c.value, decimals) : QString(); }

// The columns' narrowest widths; the name column takes what is left.
constexpr int MinimumWidths[TFormCompare::ColumnCount] = {72, 58, 52, 0, 52, 104, 104, 104, 118};

QTableWidget *makeList(const char *name)
{
    // Starts with no lines; fill sets the row counts after each load.
    auto *t = new QTableWidget(0, TFormCompare::ColumnCount);
    t->setObjectName(QString::fromLatin1(name));
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the list for the next widget in the dialog's tab order instead of stepping
    // between cells.
    t->setTabKeyNavigation(false);
    t->verticalHeader()->hide();
    t->verticalHeader()->setDefaultSectionSize(24);
    t->setWordWrap(false);
    t->horizontalHeader()->setSectionResizeMode(TFormCompare::NameColumn, QHeaderView::Stretch);
    for (int c = 0; c < TFormCompare::ColumnCount; ++c)
        if (MinimumWidths[c] > 0)
            t->setColumnWidth(c, MinimumWidths[c]);
    return t;
}

} // namespace

TFormCompare::TFormCompare(Workspace *ws, QWidget *parent) : QDialog(parent), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormCompare"));
    setWindowTitle(QStringLiteral("Сравнение с прошлым годом"));
    auto *v = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *caption = new QLabel(QStringLiteral("Форма %1 года в сравнении с формой года:").arg(ws->state().yearText));
    sCB_year = new QComboBox;
    sCB_year->setObjectName(QStringLiteral("sCB_year"));
    caption->setBuddy(sCB_year);
    top->addWidget(caption);
    top->addWidget(sCB_year);
    top->addStretch(1);
    v->addLayout(top);
    sL_notice = new QLabel;
    sL_notice->setObjectName(QStringLiteral("sL_notice"));
    sL_notice->setWordWrap(true);
    sL_notice->setStyleSheet(QStringLiteral("color: #9c2a00; font-weight: bold;"));
    v->addWidget(sL_notice);
    sL_total = new QLabel;
    sL_total->setObjectName(QStringLiteral("sL_total"));
    sL_total->setWordWrap(true);
    sL_total->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(sL_total);
    sL_biggest = new QLabel(QStringLiteral("<b>Больше всего изменились:</b>"));
    v->addWidget(sL_biggest);
    sG_biggest = makeList("sG_biggest");
    // No scroll bar, because fill fixes the list's height to exactly three lines.
    sG_biggest->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->addWidget(sG_biggest);
    auto *listHead = new QHBoxLayout;
    listHead->addWidget(new QLabel(QStringLiteral("<b>Все цифры формы</b> (кроме нулевых в обоих годах):")));
    listHead->addStretch(1);
    sCB_onlyBeyond = new QCheckBox;
    sCB_onlyBeyond->setObjectName(QStringLiteral("sCB_onlyBeyond"));
    listHead->addWidget(sCB_onlyBeyond);
    v->addLayout(listHead);
    sG_changes = makeList("sG_changes");
    v->addWidget(sG_changes, 1);
    auto *hint = new QLabel(QStringLiteral("Enter или двойной щелчок по строке — «Почему изменилось?». Щелчок по заголовку "
                                           "столбца сортирует список."));
    hint->setStyleSheet(QStringLiteral("color: #4a5d73;"));
    v->addWidget(hint);
    sB_explain = makeButton("sB_explain", QStringLiteral("Почему изменилось?"));
    sB_close = makeButton("sB_close", QStringLiteral("Закрыть"));
    // Enter belongs to the lists: no button takes it.
    for (QPushButton *b : {sB_explain, sB_close})
        b->setAutoDefault(false);
    v->addLayout(buttonRow({sB_explain, sB_close}));
    // Six widgets, chained pairwise in this order.
    QWidget *order[] = {sCB_year, sG_biggest, sCB_onlyBeyond, sG_changes, sB_explain, sB_close};
    for (int i = 0; i + 1 < 6; ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(sB_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(sB_explain, &QPushButton::clicked, this, safely([this] { sB_explainClick(); }));
    for (QTableWidget *t : {sG_biggest, sG_changes}) {
        // Enter or a double click: why the line's figure changed.
        connect(t, &QTableWidget::activated, this, [this, t](const QModelIndex &index) {
            Dlg::guard([&] {
                t->selectRow(index.row());
                m_lastList = t;
                sB_explainClick();
            });
        });
        // The filter watches focus, so that moving into a list makes it the one the button
        // explains.
        t->installEventFilter(this);
        // m_lastList moves only on a non-empty selection. When eventFilter clears the other list,
        // that list's selection signal therefore does not take m_lastList away.
        connect(t, &QTableWidget::itemSelectionChanged, this, [this, t] {
            if (!t->selectedItems().isEmpty())
                m_lastList = t;
            const int cell = selectedCell();
            sB_explain->setEnabled(cell >= 0);
        });
    }
    connect(sCB_onlyBeyond, &QCheckBox::toggled, this, [this] { updateFilter(); });
    // Only a user's choice fires activated, and the form is reloaded only for a different year.
    // load refills the combo with its signals blocked, so that refill does not re-enter here.
    connect(sCB_year, &QComboBox::activated, this, safely([this] {
                const qint64 id = sCB_year->currentData().toLongLong();
                if (id != m_idOther)
                    load(id);
            }));
    resize(1060, 680);
}

TFormCompare::~TFormCompare() = default;

// Returns false after telling the user when the organisation has no other year; a negative id
// means the default compared year.
bool TFormCompare::load(qint64 idOther)
{
    const WorkingState &st = m_ws->state();
    const QSqlDatabase db = m_ws->dm()->ConnectionData();
    const QList<OrgYear> years = otherYears(db, st.idYear);
    if (years.isEmpty()) {
        Dlg::refuse(QStringLiteral("У организации нет другого отчетного года: сравнивать не с чем."));
        return false;
    }
    if (idOther < 0)
        idOther = defaultComparedYear(db, st.idYear)->id;
    m_idOther = idOther;
    m_mine = readYearForm(db, st.idYear);
    m_theirs = readYearForm(db, idOther);
    // The recorded rules are kept with the comparison so that fill can warn when they differ and
    // explain can read each year's records under its own rule.
    m_cmp = compareForms(m_mine, m_theirs, st.changeThreshold);
    m_cmp.year = st.yearText.toInt();
    m_cmp.rule = computedRule(db, st.idYear);
    m_cmp.otherRule = computedRule(db, idOther);
    // The cached inventories belong to the previous pair of years and are dropped here; explain
    // reads them again when needed.
    m_mineInventory.reset();
    m_theirInventory.reset();
    sCB_year->blockSignals(true);
    sCB_year->clear();
    for (const OrgYear &y : years) {
        sCB_year->addItem(QString::number(y.year), y.id);
        if (y.id == idOther)
            m_cmp.otherYear = y.year;
    }
    sCB_year->setCurrentIndex(sCB_year->findData(idOther));
    sCB_year->blockSignals(false);
    fill();
    return true;
}

void TFormCompare::fill()
{
    setWindowTitle(QStringLiteral("Сравнение формы %1 года с формой %2 года").arg(m_cmp.year).arg(m_cmp.otherYear));
    QStringList notices;
    if (!hasFilledForm(m_theirs))
        notices << QStringLiteral("Форма %1 года не заполнена.").arg(m_cmp.otherYear);
    if (m_cmp.rulesDiffer())
        notices << m_cmp.rulesNotice();
    sL_notice->setText(notices.join(QLatin1Char('\n')));
    sL_notice->setVisible(!notices.isEmpty());

    // The headline: all that went into the air (section 1, row 101, column 7).
    QString total = QStringLiteral("<b>Всего выброшено</b> (раздел 1, строка 101, графа 7): ");
    // Per the list heading, the comparison leaves out cells that are zero in both years, so a
    // missing cell is reported as 0 in both.
    const auto it = std::find_if(m_cmp.cells.begin(), m_cmp.cells.end(),
                                 [](const CellChange &c) { return c.table == 1 && c.row == 101 && c.column == 7; });
    if (it == m_cmp.cells.end()) {
        total += QStringLiteral("0 в обоих годах.");
    } else {
        total += QStringLiteral("%1 год — <b>%2</b> т, %3 год — %4 т, разница <b>%5</b> т")
                     .arg(m_cmp.year)
                     .arg(figureText(it->mine.orZero(), 3))
                     .arg(m_cmp.otherYear)
                     .arg(figureText(it->theirs.orZero(), 3), signedFigure(it->difference, 3));
        // When the comparison gives no percentage, the sentence just ends after the difference.
        total += it->percent ? QStringLiteral(" (<b>%1 %</b>).").arg(signedFigure(*it->percent, 1)) : QStringLiteral(".");
    }
    sL_total->setText(total);

    const QStringList titles = {QStringLiteral("Раздел"),       QStringLiteral("Строка"),   QStringLiteral("Код"),
                                QStringLiteral("Наименование"), QStringLiteral("Графа"),    QString::number(m_cmp.year),
                                QString::number(m_cmp.otherYear), QStringLiteral("Разница"), QStringLiteral("Изменение, %")};
    // Indices into m_cmp.cells, at most three.
    const QList<int> biggest = m_cmp.biggestChanges(3);
    for (QTableWidget *t : {sG_biggest, sG_changes}) {
        // Sorting is turned off while filling; with it on, each setItem would re-sort and move
        // lines while they are still being written by index.
        t->setSortingEnabled(false);
        t->clearContents();
        t->setHorizontalHeaderLabels(titles);
    }
    sG_biggest->setRowCount(int(biggest.size()));
    for (int i = 0; i < biggest.size(); ++i)
        fillLine(sG_biggest, i, biggest[i]);
    // Header plus three lines at the 24-pixel default line height plus both frames. The height
    // stays fixed even when fewer than three lines are shown.
    sG_biggest->setFixedHeight(sG_biggest->horizontalHeader()->height() + 3 * 24 + 2 * sG_biggest->frameWidth());
    sL_biggest->setVisible(!biggest.isEmpty());
    sG_biggest->setVisible(!biggest.isEmpty());

    sG_changes->setRowCount(int(m_cmp.cells.size()));
    for (int i = 0; i < m_cmp.cells.size(); ++i)
        fillLine(sG_changes, i, i);
    // The section column sorts by cell index, so the full list opens in the comparison's order.
    sG_changes->setSortingEnabled(true);
    sG_changes->sortByColumn(SectionColumn, Qt::AscendingOrder);
    sCB_onlyBeyond->setText(QStringLiteral("Только изменения больше %1 % (%2)")
                                .arg(figureText(m_cmp.threshold, 0))
                                .arg(m_cmp.beyondCount()));
    // The checkbox's state is applied again, so the filter holds across a change of year.
    updateFilter();
    // Both lists keep one set of widths, wide enough for their figures and notes.
    for (int c = 0; c < ColumnCount; ++c) {
        if (MinimumWidths[c] == 0)
            continue;
        int width = MinimumWidths[c];
        for (QTableWidget *t : {sG_biggest, sG_changes})
            width = qMax(width, qMax(static_cast<QAbstractItemView *>(t)->sizeHintForColumn(c), t->horizontalHeader()->sectionSizeHint(c)) + 8);
        for (QTableWidget *t : {sG_biggest, sG_changes})
            t->setColumnWidth(c, width);
    }
    // The first line of the top list is selected and focused, so Enter at once explains the
    // biggest change; without biggest changes, the full list is used.
    QTableWidget *first = biggest.isEmpty() ? sG_changes : sG_biggest;
    if (first->rowCount() > 0) {
        first->selectRow(0);
        first->setFocus();
        m_lastList = first;
    }
    sB_explain->setEnabled(selectedCell() >= 0);
}

void TFormCompare::fillLine(QTableWidget *t, int line, int cell)
{
    const CellChange &c = m_cmp.cells[cell];
    // Lines beyond the threshold get a coloured background on every item and a bold percentage.
    const QColor ground = c.beyond ? QColor(252, 228, 196) : QColor();
    auto put = [&](int column, const QString &text, const QVariant &sortBy = {}, Qt::Alignment align = Qt::AlignLeft) {
        auto *item = new SortItem(text);
        item->setData(SortRole, sortBy);
        item->setTextAlignment(align | Qt::AlignVCenter);
        if (ground.isValid())
            item->setBackground(ground);
        t->setItem(line, column, item);
        return item;
    };
    // The section column sorts in the form's order.
    put(SectionColumn, c.table == 0 ? QStringLiteral("срочная") : QString::number(c.table), cell, Qt::AlignCenter)
        ->setData(CellRole, cell);
    put(RowColumn, QString::number(c.row), c.row, Qt::AlignCenter);
    put(CodeColumn, c.code, {}, Qt::AlignCenter);
    put(NameColumn, c.name)->setToolTip(c.name);
    put(FormColumn, QString::number(c.column), c.column, Qt::AlignCenter);
    // Blank cells sort as zero, next to real zeros.
    put(MineColumn, cellText(c.mine, c.decimals), c.mine.orZero(), Qt::AlignRight);
    put(TheirsColumn, cellText(c.theirs, c.decimals), c.theirs.orZero(), Qt::AlignRight);
    put(DifferenceColumn, signedFigure(c.difference, c.decimals), c.difference, Qt::AlignRight);
    QString percent = c.percent ? signedFigure(*c.percent, 1) : QString();
    // A cell's kind text is added in parentheses after the percentage, or stands alone when there
    // is no percentage: percent P and kind K give "P (K)".
    if (!c.kindText().isEmpty())
        percent = percent.isEmpty() ? c.kindText() : percent + QStringLiteral(" (") + c.kindText() + QLatin1Char(')');
    // A missing percentage sorts as 1e18, so such lines come after every real percentage in
    // ascending order.
    QTableWidgetItem *p = put(PercentColumn, percent, c.percent ? QVariant(*c.percent) : QVariant(1e18), Qt::AlignRight);
    if (c.beyond) {
        QFont f = p->font();
        f.setBold(true);
        p->setFont(f);
    }
}

void TFormCompare::updateFilter()
{
    const bool only = sCB_onlyBeyond->isChecked();
    for (int i = 0; i < sG_changes->rowCount(); ++i) {
        // Lines are matched to cells through CellRole, because sorting has reordered them.
        const int cell = sG_changes->item(i, SectionColumn)->data(CellRole).toInt();
        sG_changes->setRowHidden(i, only && !m_cmp.cells[cell].beyond);
    }
    // A hidden line is no selection.
    const QList<QTableWidgetItem *> selected = sG_changes->selectedItems();
    if (!selected.isEmpty() && sG_changes->isRowHidden(selected.first()->row()))
        sG_changes->clearSelection();
    sB_explain->setEnabled(selectedCell() >= 0);
}

// Only one list shows a selected line at a time. If the list being entered has none, the first
// visible line from its current row down is selected, starting from 0 when there is no current
// row.
bool TFormCompare::eventFilter(QObject *o, QEvent *e)
{
    // The list the user turns to is the one the button explains; it shows a line chosen.
    if (e->type() == QEvent::FocusIn && (o == sG_biggest || o == sG_changes)) {
        auto *t = static_cast<QTableWidget *>(o);
        m_lastList = t;
        (t == sG_biggest ? sG_changes : sG_biggest)->clearSelection();
        if (t->selectedItems().isEmpty()) {
            const int current = t->currentRow();
            for (int i = qMax(0, current); i < t->rowCount(); ++i)
                if (!t->isRowHidden(i)) {
                    t->selectRow(i);
                    break;
                }
        }
        sB_explain->setEnabled(selectedCell() >= 0);
    }
    return QDialog::eventFilter(o, e);
}

int TFormCompare::selectedCell() const
{
    // Falls back to the full list when no list has been recorded yet.
    const QTableWidget *t = m_lastList ? m_lastList : sG_changes;
    const QList<QTableWidgetItem *> selected = t->selectedItems();
    if (selected.isEmpty())
        return -1;
    // The section column's item is read because the first selected item may belong to any column.
    const QTableWidgetItem *first = t->item(selected.first()->row(), SectionColumn);
    return first ? first->data(CellRole).toInt() : -1;
}

// Selects nothing when the cell's line is hidden by the filter or absent.
void TFormCompare::selectCell(int cell)
{
    for (int i = 0; i < sG_changes->rowCount(); ++i)
        if (sG_changes->item(i, SectionColumn)->data(CellRole).toInt() == cell && !sG_changes->isRowHidden(i)) {
            sG_changes->selectRow(i);
            sG_changes->scrollToItem(sG_changes->item(i, SectionColumn));
            m_lastList = sG_changes;
            return;
        }
}

Explanation TFormCompare::explain(int cell)
{
    const WorkingState &st = m_ws->state();
    TDM *dm = m_ws->dm();
    // Each year's records are read under the rule its form was computed under (the rule in
    // force for a form computed before the rule was recorded), once; section 5 reads them with
    // the records of other years on the year's sites.
    const bool otherYears = m_cmp.cells[cell].table == 5;
    // Both inventories are read together, so the two years always use the same setting of
    // otherYears. They are read again only when a section 5 cell needs other years' records and
    // the cached ones lack them.
    if (!m_mineInventory || (otherYears && !m_mineInventory->otherYears)) {
        m_mineInventory = std::make_unique<YearInventory>(readYearInventory(dm->ConnectionData(), dm->ConnectionService(),
                                                                            st.idYear, m_cmp.year,
                                                                            m_cmp.rule.value_or(st.nitricOxideRule), otherYears));
        m_theirInventory = std::make_unique<YearInventory>(readYearInventory(dm->ConnectionData(), dm->ConnectionService(),
                                                                             m_idOther, m_cmp.otherYear,
                                                                             m_cmp.otherRule.value_or(st.nitricOxideRule),
                                                                             otherYears));
    }
    return explainChange(m_cmp.cells[cell], m_mine, m_theirs, *m_mineInventory, *m_theirInventory);
}

void TFormCompare::sB_explainClick()
{
    const int cell = selectedCell();
    if (cell < 0)
        return;
    // A modal dialog on the stack, destroyed when it closes.
    TFormExplain dlg(this);
    dlg.setExplanation(explain(cell), m_cmp.year, m_cmp.otherYear);
    Dlg::exec(&dlg);
}

} // namespace kal
