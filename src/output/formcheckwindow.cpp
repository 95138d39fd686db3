/*
 * A non-modal dialog that lists the findings of a form check, with one table line per finding,
 * under a summary that counts errors and warnings. showFindings keeps a copy of the list in
 * m_findings and fills the table so that line i shows m_findings[i]. A double click or Enter on a
 * line calls openFinding, which emits cellRequested with that finding's section, row and field, so
 * a listener can show the cell.
 */
#include "formcheckwindow.h"
#include "shell/widgets.h"
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kal {

TFormCheck::TFormCheck(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormCheck"));
    setWindowTitle(QStringLiteral("Проверка формы"));
    // Not modal, so the form behind stays usable while the list is open.
    setModal(false);
    auto *v = new QVBoxLayout(this);
    sL_summary = new QLabel;
    sL_summary->setObjectName(QStringLiteral("sL_summary"));
    sL_summary->setWordWrap(true);
    v->addWidget(sL_summary);
    // Starts empty with five columns that match the header labels below; showFindings sets the row
    // count.
    sG_findings = new QTableWidget(0, 5);
    sG_findings->setObjectName(QStringLiteral("sG_findings"));
    sG_findings->setHorizontalHeaderLabels(
        {QStringLiteral("Вид"), QStringLiteral("Раздел"), QStringLiteral("Строка"), QStringLiteral("Графа"), QStringLiteral("Что не так")});
    sG_findings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sG_findings->setSelectionBehavior(QAbstractItemView::SelectRows);
    sG_findings->setSelectionMode(QAbstractItemView::SingleSelection);
    sG_findings->setWordWrap(true);
    sG_findings->verticalHeader()->hide();
    sG_findings->horizontalHeader()->setStretchLastSection(true);
    sG_findings->setColumnWidth(0, 120);
    sG_findings->setColumnWidth(1, 90);
    sG_findings->setColumnWidth(2, 60);
    sG_findings->setColumnWidth(3, 55);
    // Stretch factor 1 gives the table all spare height, so the summary and hint stay compact.
    v->addWidget(sG_findings, 1);
    auto *hint = new QLabel(QStringLiteral("Двойной щелчок по строке показывает ячейку формы."));
    hint->setStyleSheet(QStringLiteral("color: #4a5d73;"));
    v->addWidget(hint);
    QPushButton *close = makeButton("sB_close", QStringLiteral("Закрыть"));
    // Enter on a finding shows its cell and keeps the list, as a double click does; it never
    // falls through to "Закрыть".
    close->setAutoDefault(false);
    v->addLayout(buttonRow({close}));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(sG_findings, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { openFinding(r); });
    // Enter on a line does what a double click does.
    connect(sG_findings, &QTableWidget::activated, this, [this](const QModelIndex &i) { openFinding(i.row()); });
    resize(860, 420);
}

void TFormCheck::showFindings(const QList<CheckFinding> &findings)
{
    m_findings = findings;
    // Warnings are every finding that is not an error, so 7 findings with 3 errors read "Ошибок:
    // 3, предупреждений: 4".
    const int errors = errorCount(findings);
    sL_summary->setText(QStringLiteral("Ошибок: %1, предупреждений: %2. Ошибки контроля нужно исправить до сдачи отчета; "
                                       "предупреждение говорит о расхождении, которое должно быть объяснимо.")
                            .arg(errors)
                            .arg(findings.size() - errors));
    // Resetting the row count drops lines left from an earlier call; table line i must stay in
    // step with m_findings[i] for openFinding.
    sG_findings->setRowCount(int(findings.size()));
    for (int i = 0; i < findings.size(); ++i) {
        const CheckFinding &f = findings[i];
        // Section 0 shows as "срочная" and Requisites as "реквизиты", and any other section shows
        // as its number; a row of 0 or less leaves the "Строка" cell empty.
        const QStringList cells = {f.kind(),
                                   f.section == 0                          ? QStringLiteral("срочная")
                                   : f.section == CheckFinding::Requisites ? QStringLiteral("реквизиты")
                                                                           : QString::number(f.section),
                                   f.row > 0 ? QString::number(f.row) : QString(), f.column, f.text};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // Only the kind cell is coloured: dark red for an error and brown for a warning.
            if (c == 0)
                item->setForeground(f.error ? QColor(176, 0, 0) : QColor(150, 100, 0));
            sG_findings->setItem(i, c, item);
        }
    }
    sG_findings->resizeRowsToContents();
    if (!findings.isEmpty())
        sG_findings->selectRow(0);
}

void TFormCheck::openFinding(int i)
{
    // Drops indexes outside the stored list, so openFinding never reads past m_findings.
    if (i < 0 || i >= m_findings.size())
        return;
    const CheckFinding &f = m_findings[i];
    // Sends the finding's field, not the column text shown in the table.
    emit cellRequested(f.section, f.row, f.field);
}

} // namespace kal
