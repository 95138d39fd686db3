/*
 * Shows the five section tables of the form as a stack of grids, one TableModel per section over
 * the working copies of the data module, with ribbon commands to add, delete and clear records,
 * fill the form, compare years and switch the lock. The lock (m_locked) acts in three places:
 * setLocked makes the protected columns read-only, eventFilter swallows typed keys in them, and
 * allowsEdit refuses undo and redo steps that touch them. Section 4 is never locked. Switching
 * sections and the "…" clicks first commit pending edits through the workspace.
 */
#include "sectionspage.h"
#include "core/calculation.h"
#include "core/sectiontables.h"
#include "grid/gridviews.h"
#include "grid/tablemodel.h"
#include "formcompare.h"
#include "formdetails1.h"
#include "formmaterials2.h"
#include "sectioncolumns.h"
#include "core/sectionforms.h"
#include "shell/dialogs.h"
#include "shell/ribbon.h"
#include "store/tdm.h"
#include <QButtonGroup>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace kal {



SectionsPage::SectionsPage(Workspace *ws) : Page(ws, QStringLiteral("pageForm"))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    sSectionLabel = new QLabel(QStringLiteral("  ") + sectionTitle(1));
    sSectionLabel->setObjectName(QStringLiteral("sSectionLabel"));
    sSectionLabel->setMinimumHeight(28);
    v->addWidget(sSectionLabel);
    sPageSections = new QStackedWidget;
    sPageSections->setObjectName(QStringLiteral("sPageSections"));
    TDM *dm = ws->dm();
    // Index i holds section i + 1 throughout the page: tables, columns, models and grids.
    WorkingCopy *tables[5] = {dm->MemTableEh2tp_S1, dm->MemTableEh2tp_S2, dm->MemTableEh2tp_S3,
                              dm->MemTableEh2tp_S4, dm->MemTableEh2tp_S5};
    const QList<ColumnDef> columns[5] = {section1Columns(tables[0]), section2Columns(), section3Columns(),
                                         section4Columns(), section5Columns()};
    for (int i = 0; i < 5; ++i) {
        auto *grid = new GridTableView;
        grid->setObjectName(QStringLiteral("DBGridEhS%1").arg(i + 1));
        sectionModels[i] = new TableModel(tables[i], columns[i], this);
        // Typed cells, pastes and Deletes can be undone: a step names its first cell as the
        // form does, "раздел 1, строка 104, графа 2".
        const QString rowField = i == 1 || i == 3 ? QStringLiteral("ROW_NUMBER") : QStringLiteral("ROW");
        // Only the part of a column title after its last "|" names the column: a title "A|B" gives
        // "графа B".
        sectionModels[i]->setHistory(dm->history(), [copy = tables[i], cols = columns[i], rowField, n = i + 1](int row, int column) {
            return QStringLiteral("раздел %1, строка %2, графа %3")
                .arg(n)
                .arg(copy->value(row, rowField).toString(), cols[column].title.section(QLatin1Char('|'), -1).trimmed());
        });
        connect(sectionModels[i], &TableModel::editFailed, this, [this](const QString &m) { m_ws->editFailed(m); });
        connect(sectionModels[i], &TableModel::textRefused, this, [this](const QString &m) { m_ws->setStatusMessage(m); });
        setupGrid(grid, sectionModels[i]);
        grid->setHistoryActions(ws->undoAction(), ws->redoAction());
        if (i == 1) { // section 2: "…" in the code and name cells
            grid->setItemDelegate(new CellButtonDelegate({}, {1, 2}, grid));
            // The viewport's mouse presses reach eventFilter, which opens the pickers for the "…"
            // cells.
            grid->viewport()->installEventFilter(this);
        }
        if (i == 0) { // section 1: "…" opens the records behind the row
            grid->setItemDelegate(new CellButtonDelegate({3}, {}, grid));
            grid->viewport()->installEventFilter(this);
        }
        grid->installEventFilter(this); // typing under the lock is answered
        WorkingCopy *copy = tables[i];
        // Moving the grid's current cell moves the copy's current row, which the delete command
        // and the substance dialog read.
        connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [copy](const QModelIndex &index) {
            if (index.isValid())
                RibbonBuilder::run([&] { copy->setCurrentRow(index.row()); });
        });
        DBGridEhS[i] = grid;
        sPageSections->addWidget(grid);
    }
    v->addWidget(sPageSections, 1);
    m_sectionGroup = new QButtonGroup(this);
    // When commitEdits fails, the section shown does not change.
    connect(m_sectionGroup, &QButtonGroup::idClicked, this, [this](int id) {
        RibbonBuilder::run([this, id] {
            if (m_ws->commitEdits())
                sSB_S1Click(id);
        });
    });
}

RibbonGroup SectionsPage::fillGroup(const char *name)
{
    return {QStringLiteral("Таблицы 2-ТП"),
            {Command{name, QStringLiteral("Заполнить\r\n2-ТП (воздух)"), QStringLiteral("Заполнить разделы формы 2-ТП (воздух)"),
                     QStyle::SP_FileDialogContentsView, [this] { sB_CompleteSectionsClick(); }, Need::Year}}};
}

QList<RibbonGroup> SectionsPage::ribbonGroups()
{
    using SP = QStyle;
    QList<QToolButton *> sections;
    for (int i = 0; i < 5; ++i) {
        const QString rest = sectionTitle(i + 1).section(QStringLiteral(": "), 1);
        sections << RibbonBuilder::makeButton(QStringLiteral("sSB_S%1").arg(i + 1).toLatin1().constData(),
                                              QString::number(i + 1),
                                              QStringLiteral("<b>Раздел %1</b> <br>%2").arg(i + 1).arg(rest), -1);
    }
    return {
        {QStringLiteral("Управление веществами"),
         {Command{"sB_addSMaterial", QStringLiteral("Добавить\r\nзапись"), QStringLiteral("Добавить запись в таблицу"),
                  SP::SP_FileIcon, [this] { sB_addSMaterialClick(); }, Need::Year},
          Command{"sB_delSMaterial", QStringLiteral("Удалить\r\nзапись"), QStringLiteral("Удалить текущую запись из таблицы"),
                  SP::SP_TrashIcon, [this] { sB_delSMaterialClick(); }, Need::Year},
          Command{"sB_clearSTable", QStringLiteral("Очистить\r\nтаблицу"), QStringLiteral("Очистить таблицу"),
                  SP::SP_DialogResetButton, [this] { sB_clearSTableClick(); }, Need::Year}}},
        {QStringLiteral("Разделы"), {RibbonBuilder::toggleBox(QStringLiteral("Раздел"), sections, m_sectionGroup)}},
        fillGroup("sB_CompleteSections_1"),
        {QStringLiteral("Сравнение"),
         {Command{"sB_CompareYears", QStringLiteral("Сравнить\r\nгоды"),
                  QStringLiteral("Сравнить форму с формой прошлого (или другого) года и узнать, почему изменились цифры"),
                  SP::SP_FileDialogDetailedView, [this] { sB_CompareYearsClick(); }, Need::Year}}},
        {QStringLiteral("Ручное изменение"),
         {Command{"sB_LockForm", QStringLiteral("Блокировка\r\nвключена"),
                  QStringLiteral("Установить защиту разделов формы от ручных изменений"), SP::SP_MessageBoxWarning,
                  [this] { sB_LockFormClick(); }, Need::Nothing, true}}},
    };
}

void SectionsPage::yearChanged() { updateRecordCommands(); }

// A step is matched by the working copy of its first row; steps of other pages and empty steps
// give 0.
int SectionsPage::sectionOf(const EditStep &step) const
{
    for (int n = 1; n <= 5 && !step.rows.isEmpty(); ++n)
        if (sectionModels[n - 1]->copy() == step.rows.first().copy)
            return n;
    return 0;
}

bool SectionsPage::showEdit(const EditStep &step)
{
    const int n = sectionOf(step);
    if (n == 0)
        return false;
    m_ws->selectRibbonTab(5);
    showSection(n);
    static_cast<GridTableView *>(DBGridEhS[n - 1])->selectStep(step);
    return true;
}

bool SectionsPage::allowsEdit(const EditStep &step)
{
    // The lock protects its columns from an undo or redo as from typing.
    const int n = sectionOf(step);
    if (n == 0 || !isLocked())
        return true;
    // Fields are compared case-insensitively. refusedByLock tells the officer and returns true, so
    // any protected cell makes the step refused.
    const QStringList locked = lockProtectedColumns(n);
    for (const EditedRow &r : step.rows)
        for (const QString &f : r.cells)
            if (locked.contains(f, Qt::CaseInsensitive))
                return !refusedByLock();
    return true;
}

int SectionsPage::sectionShown() const { return sPageSections->currentIndex() + 1; }
bool SectionsPage::isLocked() const { return m_locked; }

void SectionsPage::updateRecordCommands()
{
    const int n = sectionShown();
    // Adding and deleting records is only offered for sections 2 and 4, and only with a year
    // chosen.
    const bool records = m_ws->state().idYear >= 0 && (n == 2 || n == 4);
    for (const char *name : {"sB_addSMaterial", "sB_delSMaterial"})
        if (QToolButton *b = m_ws->command(QString::fromLatin1(name)))
            b->setEnabled(records);
}

void SectionsPage::sSB_S1Click(int n)
{
    // The button group has already moved to the clicked button.
    if (!m_ws->needYear()) {
        // The pressed button goes back to the page that is shown.
        if (QAbstractButton *b = m_sectionGroup->button(sectionShown()))
            b->setChecked(true);
        return;
    }
    showSection(n);
}

void SectionsPage::showSection(int n)
{
    sPageSections->setCurrentIndex(n - 1);
    if (QAbstractButton *b = m_sectionGroup->button(n))
        b->setChecked(true);
    const bool records = n == 2 || n == 4;
    // Unlike updateRecordCommands, this does not check for a chosen year.
    for (const char *name : {"sB_addSMaterial", "sB_delSMaterial"})
        if (QToolButton *b = m_ws->command(QString::fromLatin1(name)))
            b->setEnabled(records);
    sSectionLabel->setText(QStringLiteral("  ") + sectionTitle(n));
}

void SectionsPage::showCell(int n, int row, const QString &field)
{
    showSection(n);
    const QString rowField = n == 2 || n == 4 ? QStringLiteral("ROW_NUMBER") : QStringLiteral("ROW");
    selectFormCell(DBGridEhS[n - 1], sectionModels[n - 1], rowField, row, field);
}

void SectionsPage::setLocked(bool locked)
{
    m_locked = locked;
    if (QToolButton *b = m_ws->command(QStringLiteral("sB_LockForm"))) {
        b->setChecked(locked);
        b->setText(locked ? QStringLiteral("Блокировка\nвключена") : QStringLiteral("Блокировка\nвыключена"));
        b->setIcon(style()->standardIcon(locked ? QStyle::SP_MessageBoxWarning : QStyle::SP_DialogOpenButton));
    }
    // Section 4 has no protected columns and keeps its look.
    for (int n : {1, 2, 3, 5}) {
        TableModel *m = sectionModels[n - 1];
        for (const QString &f : lockProtectedColumns(n))
            m->column(m->columnOf(f)).readOnly = locked;
        // The models are refreshed so the grids redraw their cells with the new read-only state.
        m->refresh();
        DBGridEhS[n - 1]->setStyleSheet(locked ? QStringLiteral("QTableView { background: palette(button); }")
                                               : QString());
    }
}

void SectionsPage::sB_LockFormClick()
{
    QToolButton *b = m_ws->command(QStringLiteral("sB_LockForm"));
    // The click has already toggled the button: checked means the officer is locking, which needs
    // no question.
    if (b->isChecked()) {
        setLocked(true);
        return;
    }
    const auto answer = Dlg::box(
        QMessageBox::Warning, QStringLiteral("Предупреждение"),
        QStringLiteral("Ручное изменение одного из разделов (1-3, 5) не повлечет автоматического пересчета данных в "
                       "других разделах (1-3, 5). Рекомендуется заполнять данные на закладке «Объекты/вещества» и "
                       "автоматически заполнить форму нажатием кнопки «Заполнить 2-ТП (воздух)».\n\nВы уверены, что "
                       "хотите разблокировать форму для ручного ввода?"),
        QMessageBox::Ok | QMessageBox::Cancel);
    // Only Cancel keeps the lock; any other answer unlocks.
    if (answer == QMessageBox::Cancel) {
        b->setChecked(true);
        return;
    }
    setLocked(false);
}

void SectionsPage::sB_CompleteSectionsClick()
{
    if (!Dlg::askOkCancel(QStringLiteral("Новые данные заменят уже имеющиеся за выбранный отчетный период. Продолжить?")))
        return;
    const WorkingState &st = m_ws->state();
    // All sections are recalculated from the substance records, then section 1 is shown and the
    // form is locked, as after an unlock by hand.
    calcSections(*m_ws->dm(), st.idYear, st.nitricOxideRule, AllSections);
    m_ws->selectRibbonTab(5);
    showSection(1);
    setLocked(true);
    m_ws->setStatusMessage(QStringLiteral("Форма заполнена по записям о веществах %1 года").arg(st.yearText));
}


void SectionsPage::sB_CompareYearsClick()
{
    TFormCompare dlg(m_ws, m_ws->owner());
    // When load returns false it has already told the officer, and no dialog opens.
    if (dlg.load())
        Dlg::exec(&dlg);
}

void SectionsPage::sB_addSMaterialClick()
{
    if (sectionShown() == 2) {
        if (refusedByLock() || !m_ws->dm()->MemTableEh2tp_S2->isOpen())
            return;
        TFormMaterialS2 dlg(m_ws, false, m_ws->owner());
        if (Dlg::exec(&dlg) == QDialog::Accepted) {
            // The new row's figures are typed next: the grid takes the keys, not the ribbon.
            DBGridEhS[1]->setCurrentIndex(sectionModels[1]->index(m_ws->dm()->MemTableEh2tp_S2->currentRow(), 1));
            DBGridEhS[1]->setFocus();
        }
        return;
    }
    // Section 4 needs no dialog and no lock check: a row is appended and its PROM_NAME cell takes
    // the focus.
    WorkingCopy *s4 = m_ws->dm()->MemTableEh2tp_S4;
    if (sectionShown() != 4 || !s4->isOpen())
        return;
    s4->append(); // a row being entered is saved first
    TableModel *m = sectionModels[3];
    DBGridEhS[3]->setCurrentIndex(m->index(s4->currentRow(), m->columnOf(QStringLiteral("PROM_NAME"))));
    DBGridEhS[3]->setFocus();
}

void SectionsPage::sB_delSMaterialClick()
{
    if (sectionShown() == 2) {
        WorkingCopy *s2 = m_ws->dm()->MemTableEh2tp_S2;
        if (refusedByLock() || !s2->isOpen() || s2->rowCount() == 0 || s2->currentRow() < 0)
            return;
        if (Dlg::askOkCancel(QStringLiteral("Удалить вещество?"))) {
            s2->remove(); // a required substance is refused with its message
            // After any removal the undo history is emptied, so no earlier step is offered again.
            m_ws->dm()->history()->clear();
        }
        return;
    }
    WorkingCopy *s4 = m_ws->dm()->MemTableEh2tp_S4;
    if (sectionShown() != 4 || !s4->isOpen() || s4->rowCount() == 0 || s4->currentRow() < 0)
        return;
    if (Dlg::askOkCancel(QStringLiteral("Удалить запись?"))) {
        s4->remove();
        m_ws->dm()->history()->clear();
    }
}

bool SectionsPage::refusedByLock()
{
    if (!isLocked())
        return false;
    Dlg::refuse(QStringLiteral("Форма защищена от внесения изменений вручную. Для редактирования данных снимите защиту."));
    return true;
}

void SectionsPage::replaceSection2Substance()
{
    if (!m_ws->needYear() || refusedByLock())
        return;
    WorkingCopy *s2 = m_ws->dm()->MemTableEh2tp_S2;
    if (!s2->isOpen() || s2->currentRow() < 0)
        return;
    TFormMaterialS2 dlg(m_ws, true, m_ws->owner());
    Dlg::exec(&dlg);
}

void SectionsPage::showSection1Detail(int row)
{
    WorkingCopy *s1 = m_ws->dm()->MemTableEh2tp_S1;
    // Nothing opens when the detail dialog is missing or the row is outside the table.
    if (!m_detail || !s1->isOpen() || row < 0 || row >= s1->rowCount())
        return;
    if (m_detail->load(s1->value(row, "ROW").toString(), s1->value(row, "M_CODE").toString()))
        Dlg::exec(m_detail);
}

bool SectionsPage::eventFilter(QObject *o, QEvent *e)
{
    // A figure typed into a cell the lock protects is not taken, and the officer is told why.
    if (e->type() == QEvent::KeyPress && isLocked()) {
        auto *ke = static_cast<QKeyEvent *>(e);
        const int n = sectionShown();
        // Example: "5" counts as typed, while Ctrl+V, arrows and Tab do not and pass through. Only
        // the grid of the shown section is checked, and never section 4.
        const bool typed = !ke->text().trimmed().isEmpty() && ke->text().at(0).isPrint()
                           && !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (typed && n != 4 && o == DBGridEhS[n - 1]) {
            const QModelIndex i = DBGridEhS[n - 1]->currentIndex();
            TableModel *m = sectionModels[n - 1];
            if (i.isValid() && lockProtectedColumns(n).contains(m->column(i.column()).field, Qt::CaseInsensitive)) {
                m_ws->setStatusMessage(QStringLiteral("Форма защищена от внесения изменений вручную. Для редактирования "
                                                      "данных снимите защиту."));
                // Returning true swallows the key, so no editor opens.
                return true;
            }
        }
    }
    if (DBGridEhS[0] && o == DBGridEhS[0]->viewport() && e->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(e);
        const QModelIndex i = DBGridEhS[0]->indexAt(me->position().toPoint());
        // Any left click in column 3, the DETAIL column, opens the records, not only a click on
        // the button. The click is swallowed even when the commit or the year check fails.
        if (me->button() == Qt::LeftButton && i.isValid() && i.column() == 3) {
            RibbonBuilder::run([&] {
                if (m_ws->commitEdits() && m_ws->needYear())
                    showSection1Detail(i.row());
            });
            return true;
        }
    }
    // The "…" buttons of the code and name cells of section 2 replace the row's substance.
    if (DBGridEhS[1] && o == DBGridEhS[1]->viewport() && e->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(e);
        const QModelIndex i = DBGridEhS[1]->indexAt(me->position().toPoint());
        // Only a click inside the "…" rectangle of the code or name cell counts; other clicks in
        // those cells select as usual.
        if (me->button() == Qt::LeftButton && (i.column() == 1 || i.column() == 2)
            && CellButtonDelegate::ellipsisRect(DBGridEhS[1]->visualRect(i)).contains(me->position().toPoint())) {
            RibbonBuilder::run([&] {
                if (!m_ws->commitEdits())
                    return;
                DBGridEhS[1]->setCurrentIndex(i);
                replaceSection2Substance();
            });
            return true;
        }
    }
    return Page::eventFilter(o, e);
}

void SectionsPage::sB_clearSTableClick()
{
    const int n = sectionShown();
    // Section 4 is cleared without asking the lock, since the lock never covers it.
    if (n != 4 && refusedByLock())
        return;
    if (!Dlg::askOkCancel(QStringLiteral("Очистить данные выбранного раздела?")))
        return;
    TDM &dm = *m_ws->dm();
    // Each section is cleared by reopening it with the second argument true; any number other than
    // 1 to 4 reaches section 5.
    switch (n) {
    case 1: openSection1(dm, true); break;
    case 2: openSection2(dm, true); break;
    case 3: openSection3(dm, true); break;
    case 4: openSection4(dm, true); break;
    default: openSection5(dm, true); break;
    }
}

} // namespace kal
