/*
 * Shows the substance records that a section 1 row's figure is summed from. setWorkspace builds,
 * once, a read-only grid over the MTDetailS1 working copy, grouped in two levels, with a footer
 * model over the same copy. load then reopens that copy for one row, letting in only the keys of
 * the records that the calculation's own test picks for the row's code. setWorkspace must run
 * before load, because load reads m_ws and shows or hides the two notices that setWorkspace
 * creates.
 */
#include "formdetails1.h"
#include "core/calculation.h"
#include "grid/gridviews.h"
#include "grid/multiheader.h"
#include "grid/tablemodel.h"
#include "inventory/matterscolumns.h"
#include "shell/widgets.h"
#include "shell/workspace.h"
#include "store/sql.h"
#include "store/tdm.h"
#include <QHeaderView>
#include <QSet>
#include <memory>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

namespace kal {

// Only the title and size are set here; the grid, footer, notices and button are built in
// setWorkspace, once the workspace is known.
TFormDetailS1::TFormDetailS1(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormDetailS1"));
    setWindowTitle(QStringLiteral("Подробная информация по коду суммы"));
    resize(1040, 580);
}

void TFormDetailS1::setWorkspace(Workspace *ws)
{
    m_ws = ws;
    // One working copy feeds the grouped model, the footer model and load's reopening, so whatever
    // load filters in is what both the grid and the footer see.
    WorkingCopy *copy = ws->dm()->MTDetailS1;
    // The substance grid's columns, read-only, with the detail's own titles.
    const QHash<QString, QString> titles = {
        {QStringLiteral("CODE"), QStringLiteral("Код загрязняющего вещества")},
        {QStringLiteral("NAME"), QStringLiteral("Загрязняющее вещество")},
        {QStringLiteral("SET_NORM_PDV"), QStringLiteral("Установленный нормативы|ПДВ")},
        {QStringLiteral("SET_NORM_VSV"), QStringLiteral("Установленный нормативы|ВСВ")},
        {QStringLiteral("OUT_FACT_ALL"), QStringLiteral("Выброс (факт)")},
    };
    QList<ColumnDef> columns;
    // Every substance column is kept except the OUT_FACT_ breakdowns; OUT_FACT_ALL stays as the
    // one fact column.
    for (ColumnDef c : substanceColumns()) {
        if (c.field.startsWith(QLatin1String("OUT_FACT_")) && c.field != QLatin1String("OUT_FACT_ALL"))
            continue;
        // A field missing from the titles table keeps the title the substance columns already give
        // it.
        c.title = titles.value(c.field, c.title);
        c.readOnly = true;
        columns << c;
    }
    TDM *dm = ws->dm();
    // Rows are grouped by ID_OBJECTNV, then by POLLUTER; the two group colours are indexed 0 and 1
    // to match.
    model = new GroupedModel(copy, QStringLiteral("ID_OBJECTNV"), QStringLiteral("POLLUTER"), columns, this);
    model->setRowKeyField(QStringLiteral("ID_POLLUTER"));
    model->groupColor[0] = QColor(221, 231, 244);
    model->groupColor[1] = QColor(240, 244, 251);
    // Only level 1 with a non-null value gets a label. Any other level, a null value, or a site
    // that siteName returns null for yields an empty string. dm is captured rather than m_ws.
    model->groupLabel = [dm](int level, const QVariant &value, int) {
        if (level != 1 || value.isNull())
            return QString();
        const QString name = dm->siteName(value);
        return name.isNull() ? QString() : QStringLiteral("Промплощадка: ") + name;
    };
    auto *v = new QVBoxLayout(this);
    grid = new GroupedGridView;
    grid->setObjectName(QStringLiteral("DBGridEhDetailS1"));
    grid->setHorizontalHeader(new MultiHeaderView(grid));
    grid->setGroupedModel(model);
    // The header is given the same model, so its titles come from the column definitions above.
    grid->horizontalHeader()->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setColumnWidth(0, 96);
    grid->setColumnWidth(1, 250);
    for (int i = 2; i < columns.size(); ++i)
        grid->setColumnWidth(i, 100);
    v->addWidget(grid, 1);
    // The footer is built on the same copy and columns, so its cells follow the rows that load
    // lets in.
    footerModel = new FooterModel(copy, columns, this);
    footer = footerView(grid, footerModel, "DBGridEhDetailS1Footer");
    v->addWidget(footer);
    changedNotice = new QLabel(QStringLiteral("Значения в представленной таблице могут не соответствовать таблице 1 раздела "
                                              "формы 2-ТП (воздух) вследствие ручного изменения последней."));
    changedNotice->setObjectName(QStringLiteral("changedNotice"));
    ruleNotice = new QLabel(QStringLiteral("В разделе 1 оксид азота (код 304) учитывается с коэффициентом пересчета 1.53."));
    ruleNotice->setObjectName(QStringLiteral("ruleNotice"));
    for (QLabel *l : {changedNotice, ruleNotice}) {
        l->setWordWrap(true);
        l->setStyleSheet(QStringLiteral("color: #9c2a00;"));
        v->addWidget(l);
    }
    closeButton = makeButton("b_close", QStringLiteral("Закрыть"));
    closeButton->setDefault(true);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    v->addLayout(buttonRow({closeButton}));
}

// Example: codeText " 304 " trims to 304 with ok true. A text that is not a number leaves ok
// false, selection stays empty, and the method returns before any query, so the copy keeps
// whatever it showed last.
bool TFormDetailS1::load(const QString &rowText, const QString &codeText)
{
    bool ok = false;
    const int code = codeText.trimmed().toInt(&ok);
    const WorkingState &st = m_ws->state();
    const std::optional<RecordTest> selection = ok ? section1Selection(code, st.nitricOxideRule) : std::nullopt;
    if (!selection)
        return false;
    // The records the calculation sums for the row: chosen by the calculation's own test.
    TDM *dm = m_ws->dm();
    // The calculation's whole input for the year is read, and each record in the year is put to
    // the row's test. The keys that pass become the filter.
    const CalcInput in = readCalcInput(dm->ConnectionData(), dm->ConnectionService(), st.idYear, st.nitricOxideRule);
    // The set is held by a shared pointer because the filter lambda is stored in the copy and
    // outlives this call.
    auto keys = std::make_shared<QSet<qint64>>();
    for (const CalcRecord &r : in.records)
        if (r.inYear && (*selection)(r))
            keys->insert(r.key);
    WorkingCopy *copy = dm->MTDetailS1;
    // The copy is closed first so that open applies the new select and key filter together.
    copy->close();
    copy->setSelect(QStringLiteral("select * from MATTERS where ID_YEAR = ? order by \"_ID_MATTER\""), {st.idYear});
    copy->setKeyFilter([keys](qint64 key) { return keys->contains(key); });
    copy->open();
    setWindowTitle(QStringLiteral("Строка [%1] код [%2]").arg(rowText, codeText));
    // A null or missing flag reads as empty text, which hides the notice; only "T" shows it.
    const QString changed = scalar(m_ws->dm()->ConnectionData(),
                                   QStringLiteral("select \"2TP_S1_CHANGED\" from YEARS where \"_ID_YEAR\" = ?"), {st.idYear})
                                .toString();
    changedNotice->setVisible(changed == QLatin1String("T"));
    ruleNotice->setVisible(st.nitricOxideRule == 0);
    return true;
}

} // namespace kal
