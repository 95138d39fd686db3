/*
 * Runs the quarterly page: a read-only grouped grid of the current quarter's substances, and the
 * ribbon commands for quarters, clearing, saving templates, importing tables and rolling the
 * quarters up into annual records. Each command that writes to the data connection then clears the
 * edit history and reopens the tables showing what changed. This keeps undo and the grids from
 * pointing at rows the write replaced. The quarter buttons set the working state's quarter and
 * reopen that quarter's data. A year change only re-checks the button of the quarter it keeps.
 */
#include "quarterlypage.h"
#include "store/xlsxreader.h"
#include "store/dberror.h"
#include "core/importer.h"
#include "core/quarterly.h"
#include "core/templates.h"
#include "formimport.h"
#include "grid/gridviews.h"
#include "grid/multiheader.h"
#include "grid/tablemodel.h"
#include "inventory/matterscolumns.h"
#include "organisations/core/currentyear.h"
#include "shell/dialogs.h"
#include "shell/widgets.h"
#include "store/tdm.h"
#include <QCoreApplication>
#include <QKeyEvent>
#include <QToolTip>
#include <QHeaderView>
#include "shell/ribbon.h"
#include <QButtonGroup>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace kal {

namespace {

// The status text both cancel paths show, stored as UTF-8 bytes and decoded with fromUtf8.
const char *const Cancelled = "Загрузка отменена, данные не изменены";

} // namespace

// Shown by eventFilter both in the status line and as a tooltip at the current cell.
const QString QuarterlyEditHint =
    QStringLiteral("Квартальные данные не редактируются в таблице: загрузите их кнопкой «Загрузить из таблицы» "
                   "(файл Excel или CSV) или очистите квартал кнопкой «Очистить таблицу».");

namespace {

} // namespace

QuarterlyPage::QuarterlyPage(Workspace *ws) : Page(ws, QStringLiteral("pageQuarterly"))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    // The quarter's substances, shown only: grouped by site and source, general number format.
    TDM *dm = ws->dm();
    // The columns of the annual grid up to the actual emissions, shown only; figures as there.
    QList<ColumnDef> columns = substanceColumns().mid(0, 8);
    for (ColumnDef &c : columns)
        c.readOnly = true;
    // Rows are grouped first by site key, then by source key.
    quarterModel = new GroupedModel(dm->MemTableEhMatters_Q, QStringLiteral("ID_OBJECTNV"), QStringLiteral("POLLUTER"),
                                    columns, this);
    quarterModel->groupColor[0] = QColor(221, 231, 244);
    quarterModel->groupColor[1] = QColor(240, 244, 251);
    // Captions only level-1 groups, whose value is a site key, as "Промплощадка: <name>". A null
    // value, a closed site dataset or a site with no name gives an empty string.
    quarterModel->groupLabel = [dm](int level, const QVariant &value, int) {
        if (level != 1 || value.isNull() || !dm->DataSetObjectsNV_Q->isOpen())
            return QString();
        const QString name = dm->siteNameQ(value);
        return name.isNull() ? QString() : QStringLiteral("Промплощадка: ") + name;
    };
    DBGridEhMatters_Q = new GroupedGridView;
    DBGridEhMatters_Q->setObjectName(QStringLiteral("DBGridEhMatters_Q"));
    DBGridEhMatters_Q->setHorizontalHeader(new MultiHeaderView(DBGridEhMatters_Q));
    DBGridEhMatters_Q->setGroupedModel(quarterModel);
    DBGridEhMatters_Q->horizontalHeader()->setModel(quarterModel);
    // Editing is switched off here. Typed keys are then answered by the event filter installed
    // below.
    DBGridEhMatters_Q->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEhMatters_Q->setColumnWidth(0, 134);
    DBGridEhMatters_Q->setColumnWidth(1, 300);
    for (int i = 2; i < columns.size(); ++i)
        DBGridEhMatters_Q->setColumnWidth(i, 120);
    DBGridEhMatters_Q->installEventFilter(this);
    v->addWidget(DBGridEhMatters_Q);
    m_quarterGroup = new QButtonGroup(this);
    // The button id is the quarter number, as yearChanged also relies on. Pending edits are
    // committed first, and the quarter changes only when that commit succeeds.
    connect(m_quarterGroup, &QButtonGroup::idClicked, this, [this](int id) {
        RibbonBuilder::run([this, id] {
            if (m_ws->commitEdits())
                sSB_Q1Click(id);
        });
    });
}

bool QuarterlyPage::eventFilter(QObject *o, QEvent *e)
{
    // The quarter's figures are not typed here: whoever types is told how they change.
    if (o == DBGridEhMatters_Q && e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        // Typing means a printable character without Ctrl, or Delete, Backspace or F2. Ctrl
        // shortcuts such as copying still reach the grid.
        const bool typing = (!k->text().isEmpty() && k->text().at(0).isPrint() && !(k->modifiers() & Qt::ControlModifier))
                            || k->key() == Qt::Key_Delete || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_F2;
        if (typing) {
            const QString text = QuarterlyEditHint;
            m_ws->setStatusMessage(text);
            const QRect cell = DBGridEhMatters_Q->visualRect(DBGridEhMatters_Q->currentIndex());
            QToolTip::showText(DBGridEhMatters_Q->viewport()->mapToGlobal(cell.bottomLeft()), text, DBGridEhMatters_Q);
            // Returning true swallows the key, so the grid never starts an edit.
            return true;
        }
    }
    return Page::eventFilter(o, e);
}

RibbonGroup QuarterlyPage::rollUpGroup(const char *name)
{
    return {QStringLiteral("Сводная таблица"),
            {Command{name, QStringLiteral("Рассчитать\r\nгодовые выбросы"),
                     QStringLiteral("Рассчитать годовые выбросы на основе квартальных значений"),
                     QStyle::SP_BrowserReload, [this] { sSB_MakeTable2TPClick(); }, Need::Year}}};
}

QList<RibbonGroup> QuarterlyPage::ribbonGroups()
{
    QList<QToolButton *> quarters;
    // Four buttons named sSB_Q1 to sSB_Q4, labelled 1 to 4.
    for (int q = 1; q <= 4; ++q)
        quarters << RibbonBuilder::makeButton(QStringLiteral("sSB_Q%1").arg(q).toLatin1().constData(),
                                              QString::number(q), QStringLiteral("Выбрать %1й квартал").arg(q), -1);
    RibbonGroup rollUp = rollUpGroup("sSB_MakeTable2TP");
    rollUp.items << Command{"sRB_ImportFromKalvora", QStringLiteral("Импорт"), QString(), -1, {}, Need::Nothing,
                            false, true};
    return {
        {QStringLiteral("Управление веществами"),
         {Command{"sSB_clearMatterQ", QStringLiteral("Очистить таблицу"),
                  QStringLiteral("Очистить таблицу веществ для текущего квартала"), QStyle::SP_DialogResetButton,
                  [this] { sSB_clearMatterQClick(); }, Need::Year}}},
        {QStringLiteral("Импорт"),
         {Command{"sRB_ImportFromTable", QStringLiteral("Загрузить\r\nиз таблицы"),
                  QStringLiteral("Загрузить квартальные данные из файла CSV или Excel"), QStyle::SP_DialogOpenButton,
                  [this] { importFromTable(true); }, Need::Year},
          Command{"sRB_SaveQuarterTemplate", QStringLiteral("Сохранить\r\nшаблон"),
                  QStringLiteral("Сохранить шаблон таблицы квартальных данных (книга Excel)"), QStyle::SP_DialogSaveButton,
                  [this] { saveTemplate(true); }},
          Command{"sRB_ImportFromXML", QStringLiteral("Импортировать из XML"),
                  QStringLiteral("Импортировать данные отчетности из папки с файлами формата *.xml"),
                  QStyle::SP_DialogOpenButton, {}},
          RibbonBuilder::toggleBox(QStringLiteral("Квартал"), quarters, m_quarterGroup)}},
        rollUp,
    };
}

RibbonGroup QuarterlyPage::annualImportGroup()
{
    return {QStringLiteral("Импорт"),
            {Command{"sRB_ImportInventory", QStringLiteral("Загрузить\r\nиз таблицы"),
                     QStringLiteral("Загрузить инвентаризацию выбросов из файла CSV или Excel"), QStyle::SP_DialogOpenButton,
                     [this] { importFromTable(false); }, Need::Year},
             Command{"sRB_SaveInventoryTemplate", QStringLiteral("Сохранить\r\nшаблон"),
                     QStringLiteral("Сохранить шаблон таблицы инвентаризации выбросов (книга Excel)"),
                     QStyle::SP_DialogSaveButton, [this] { saveTemplate(false); }}}};
}

void QuarterlyPage::saveTemplate(bool quarterly)
{
    QString path = Dlg::saveFileName(QStringLiteral("Сохранение шаблона"), QStringLiteral("Книга Excel (*.xlsx)"),
                                     quarterly ? QStringLiteral("Шаблон квартальных данных.xlsx")
                                               : QStringLiteral("Шаблон инвентаризации выбросов.xlsx"));
    if (path.isEmpty())
        return;
    // The extension is appended when missing, e.g. "шаблон" becomes "шаблон.xlsx", while "a.XLSX"
    // stays as it is.
    if (!path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        path += QStringLiteral(".xlsx");
    // Throws DbError when the file cannot be written, in which case the status line below is not
    // set.
    writeImportTemplate(path, quarterly);
    m_ws->setStatusMessage(QStringLiteral("Шаблон сохранен: %1").arg(path));
}

void QuarterlyPage::importFromTable(bool quarterly)
{
    const QString path = Dlg::openFileName(quarterly ? QStringLiteral("Загрузка квартальных данных")
                                                     : QStringLiteral("Загрузка инвентаризации выбросов"),
                                           QStringLiteral("Таблицы (*.xlsx *.csv);;Книга Excel (*.xlsx);;"
                                                          "Таблицы CSV (*.csv);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    TDM *dm = m_ws->dm();
    const WorkingState &st = m_ws->state();
    // A large workbook takes seconds to read: its progress shows, and Cancel stops it.
    ImportTable table;
    {
        // The reading progress lives in its own scope, so it closes before the preview dialog
        // opens. An empty optional from readImportTable means the user cancelled.
        StepProgress reading(QStringLiteral("Чтение файла…"), m_ws->owner());
        const std::optional<ImportTable> read =
            readImportTable(path, [&reading](qint64 done, qint64 total) { return reading.step(done, total); });
        if (!read) {
            m_ws->setStatusMessage(QString::fromUtf8(Cancelled));
            return;
        }
        table = *read;
    }
    // What the table will do, before anything is written; an annual one asks how it meets
    // the year's records.
    const ImportPlan plan = planImport(dm->ConnectionService(), table, quarterly, st.quarter);
    const QSqlDatabase data = dm->ConnectionData();
    // The counts callback captures data, st and plan by reference. All of them outlive the dialog,
    // which lives only inside this function.
    TFormImport preview(path, plan, yearHasRecords(data, st.idYear),
                        [&](ImportMode mode) { return countImport(data, st.idYear, plan, mode); }, m_ws->owner());
    if (Dlg::exec(&preview) != QDialog::Accepted)
        return;
    // A large file: the progress shows and Cancel stops it with nothing changed.
    StepProgress progress(QStringLiteral("Загрузка строк таблицы…"), m_ws->owner());
    // The lines are checked again against the year as it is now, so lines the preview accepted can
    // still be refused here.
    const ImportResult r = applyImport(data, st.idYear, plan, preview.mode(),
                                       [&progress](int done, int total) { return progress.step(done, total); });
    progress.finish();
    if (r.cancelled) {
        m_ws->setStatusMessage(QString::fromUtf8(Cancelled));
        return;
    }
    // The edit history is cleared only when the file was loaded. A refusal leaves the data and
    // undo as they were.
    if (r.problems.isEmpty())
        dm->history()->clear();
    if (!r.problems.isEmpty()) {
        // Refused after all (the year changed since the preview): the problems are shown.
        QStringList lines;
        // At most 200 problem texts are kept. The message shows the first 10, and the details show
        // all kept texts once there are more than 10. For example, 250 problems give 10 lines, "…
        // и еще 240", and 200 lines in the details.
        for (int i = 0; i < r.problems.size() && i < 200; ++i)
            lines << r.problems[i].text();
        const int shownInText = 10;
        QString text = QStringLiteral("Файл не загружен: ошибок %1. Исправьте их и загрузите файл снова.\n\n").arg(r.problems.size())
                       + lines.mid(0, shownInText).join(QLatin1Char('\n'));
        if (r.problems.size() > shownInText)
            text += QStringLiteral("\n… и еще %1 (см. подробности).").arg(r.problems.size() - shownInText);
        Dlg::box(QMessageBox::Warning, QStringLiteral("Ошибка"), text, QMessageBox::Ok,
                 r.problems.size() > shownInText ? lines.join(QLatin1Char('\n')) : QString());
        return;
    }
    // A quarterly load reopens the quarter's sites and sources and then its substances. An annual
    // one reopens only those annual working copies that are open.
    if (quarterly) {
        dm->DataSetObjectsNV_Q->reopen();
        dm->DataSetAllPolluters_Q->reopen();
        openQuarterData(*dm, st.idYear, st.quarter);
    } else {
        for (WorkingCopy *t : {dm->MemTableEhObjectsNV, dm->DataSetAllPolluters, dm->MemTableEhMatters})
            if (t->isOpen())
                t->reopen();
    }
    QString done = QStringLiteral("Загружено записей: %1").arg(r.records);
    // The updated count is added only when something was updated.
    if (r.updated > 0)
        done += QStringLiteral(", обновлено: %1").arg(r.updated);
    m_ws->setStatusMessage(done);
}

void QuarterlyPage::yearChanged()
{
    // The quarter buttons show the current quarter, which a change of year keeps.
    if (QAbstractButton *b = m_quarterGroup->button(m_ws->state().quarter))
        b->setChecked(true);
}

void QuarterlyPage::sSB_clearMatterQClick()
{
    if (!Dlg::askOkCancel(QStringLiteral("Очистить таблицу веществ за текущий квартал?")))
        return;
    TDM *dm = m_ws->dm();
    const WorkingState &st = m_ws->state();
    // The history is cleared and the quarter's sites, sources and substances are reopened only
    // after the delete has finished.
    clearQuarter(dm->ConnectionData(), st.idYear, st.quarter);
    dm->history()->clear();
    dm->DataSetObjectsNV_Q->reopen();
    dm->DataSetAllPolluters_Q->reopen();
    openQuarterData(*dm, st.idYear, st.quarter);
}

void QuarterlyPage::sSB_Q1Click(int quarter)
{
    // The click has already checked the pressed button, so without a year the button of the
    // state's quarter is checked again.
    if (!m_ws->needYear()) {
        yearChanged(); // the pressed button goes back to the current quarter
        return;
    }
    // The state's quarter is set before opening, so later commands act on the shown quarter.
    m_ws->state().quarter = quarter;
    openQuarterData(*m_ws->dm(), m_ws->state().idYear, quarter);
}

void QuarterlyPage::sSB_MakeTable2TPClick()
{
    TDM *dm = m_ws->dm();
    const qint64 year = m_ws->state().idYear;
    // No roll-up runs when no quarter of the year holds a substance.
    if (!hasQuarterlyData(dm->ConnectionData(), year)) {
        Dlg::error(QStringLiteral("Невозможно произвести расчет, поскольку квартальные данные отсутствуют."));
        return;
    }
    // The question says what goes, in numbers: figures typed by hand go with it.
    if (!Dlg::askOkCancel(rollUpQuestion(rollUpImpact(dm->ConnectionData(), year))))
        return;
    // The counts in the returned RollUpResult are not used here. The annual copies are reopened so
    // they show the replaced records.
    rollUpQuarters(dm->ConnectionData(), year);
    dm->history()->clear();
    for (WorkingCopy *t : {dm->MemTableEhObjectsNV, dm->DataSetAllPolluters, dm->MemTableEhMatters})
        if (t->isOpen())
            t->reopen();
    m_ws->selectRibbonTab(4);
}

} // namespace kal
