/*
 * Shows, before anything is written, what an import table will do. The dialog lists the file and
 * its line count, offers the mode choice (radio buttons for an annual table, a fixed-replacement
 * note for a quarterly one), and shows a bold line of counts, the ignored columns and the
 * problems. Every mode change goes through setMode, which checks the matching button and calls
 * refresh. refresh asks the counts callback for that mode, then updates the labels, the problem
 * list and whether "Загрузить" is enabled. m_plan is held by reference, so the caller's plan must
 * outlive the dialog.
 */
#include "formimport.h"
#include "shell/widgets.h"
#include <QButtonGroup>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kal {

TFormImport::TFormImport(const QString &file, const ImportPlan &plan, bool yearHasRecords,
                         std::function<ImportCounts(ImportMode)> counts, QWidget *parent)
    : QDialog(parent), m_plan(plan), m_counts(std::move(counts))
{
    setObjectName(QStringLiteral("TFormImport"));
    setWindowTitle(plan.quarterly ? QStringLiteral("Загрузка квартальных данных")
                                  : QStringLiteral("Загрузка инвентаризации выбросов"));
    auto *v = new QVBoxLayout(this);
    auto *fileLabel = new QLabel(QStringLiteral("Файл «%1»: строк таблицы %2.").arg(QFileInfo(file).fileName()).arg(plan.tableLines));
    fileLabel->setWordWrap(true);
    v->addWidget(fileLabel);

    auto *box = new QGroupBox(plan.quarterly ? QStringLiteral("Кварталы") : QStringLiteral("Записи, которые уже есть в году"));
    auto *bv = new QVBoxLayout(box);
    sRB_update = new QRadioButton(importModeName(ImportMode::Update)
                                  + QStringLiteral(" — строка, совпавшая с записью года (промплощадка, источник, код "
                                                   "вещества), заменяет ее цифры; остальные добавляются"));
    sRB_add = new QRadioButton(importModeName(ImportMode::Add) + QStringLiteral(" — каждая строка добавляется новой записью"));
    sRB_replace = new QRadioButton(importModeName(ImportMode::Replace)
                                   + QStringLiteral(" — все записи веществ года заменяются строками файла"));
    sRB_update->setObjectName(QStringLiteral("sRB_update"));
    sRB_add->setObjectName(QStringLiteral("sRB_add"));
    sRB_replace->setObjectName(QStringLiteral("sRB_replace"));
    auto *modes = new QButtonGroup(this);
    // All three buttons are created and grouped even for a quarterly table, where they are only
    // hidden, so setMode can always check one. The QButtonGroup makes them exclusive.
    for (QRadioButton *b : {sRB_update, sRB_add, sRB_replace}) {
        modes->addButton(b);
        bv->addWidget(b);
        b->setVisible(!plan.quarterly);
    }
    if (plan.quarterly) {
        QStringList numbers;
        for (int q : plan.quarters)
            numbers << QString::number(q);
        // One quarter gets the singular wording. Several are joined with commas, e.g. quarters {1,
        // 3} give "кварталов 1, 3".
        auto *quarters = new QLabel(numbers.size() == 1
                                        ? QStringLiteral("Данные квартала %1 будут заменены строками файла.").arg(numbers.join(QString()))
                                        : QStringLiteral("Данные кварталов %1 будут заменены строками файла.")
                                              .arg(numbers.join(QStringLiteral(", "))));
        quarters->setObjectName(QStringLiteral("sL_quarters"));
        quarters->setWordWrap(true);
        bv->addWidget(quarters);
    }
    v->addWidget(box);

    sL_counts = new QLabel;
    sL_counts->setObjectName(QStringLiteral("sL_counts"));
    sL_counts->setStyleSheet(QStringLiteral("font-weight: bold;"));
    v->addWidget(sL_counts);
    sL_ignored = new QLabel;
    sL_ignored->setObjectName(QStringLiteral("sL_ignored"));
    sL_ignored->setWordWrap(true);
    if (!plan.ignoredColumns.isEmpty()) {
        QStringList quoted;
        for (const QString &c : plan.ignoredColumns)
            quoted << QStringLiteral("«%1»").arg(c.left(60));
        sL_ignored->setText(QStringLiteral("Не загружаются столбцы, которых программа не знает: %1.").arg(quoted.join(QStringLiteral(", "))));
    }
    sL_ignored->setVisible(!plan.ignoredColumns.isEmpty());
    v->addWidget(sL_ignored);
    sM_problems = new QPlainTextEdit;
    sM_problems->setObjectName(QStringLiteral("sM_problems"));
    sM_problems->setReadOnly(true);
    sM_problems->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    v->addWidget(sM_problems, 1);
    sL_refusedHint = new QLabel(QStringLiteral("Строки с ошибками не загружаются, и файл не загружается целиком: исправьте "
                                               "их в файле и загрузите его снова."));
    sL_refusedHint->setObjectName(QStringLiteral("sL_refusedHint"));
    sL_refusedHint->setWordWrap(true);
    sL_refusedHint->setStyleSheet(QStringLiteral("color: #b00000;"));
    v->addWidget(sL_refusedHint);

    sB_load = makeButton("sB_load", QStringLiteral("Загрузить"));
    sB_load->setDefault(true);
    sB_cancel = makeButton("sB_cancel", QStringLiteral("Отмена"));
    sB_cancel->setAutoDefault(false);
    v->addLayout(buttonRow({sB_load, sB_cancel}));
    connect(sB_load, &QPushButton::clicked, this, &QDialog::accept);
    connect(sB_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // toggled fires for the button turned off as well as the one turned on. The "if (on)" keeps
    // only the newly checked button, so each change reaches setMode once.
    connect(sRB_update, &QRadioButton::toggled, this, [this](bool on) { if (on) setMode(ImportMode::Update); });
    connect(sRB_add, &QRadioButton::toggled, this, [this](bool on) { if (on) setMode(ImportMode::Add); });
    connect(sRB_replace, &QRadioButton::toggled, this, [this](bool on) { if (on) setMode(ImportMode::Replace); });
    // After a carry-over the year holds last year's records: the file's figures update them.
    setMode(yearHasRecords && !plan.quarterly ? ImportMode::Update : ImportMode::Add);
    // The dialog opens taller when the plan already carries problems, leaving room for the list.
    resize(720, plan.problems.isEmpty() ? 300 : 480);
}

void TFormImport::setMode(ImportMode mode)
{
    m_mode = mode;
    // setChecked on an unchecked button emits toggled, which calls setMode again with the same
    // mode. That inner call finds the button checked and only refreshes, which ends the recursion.
    QRadioButton *b = mode == ImportMode::Update ? sRB_update : mode == ImportMode::Add ? sRB_add : sRB_replace;
    if (!b->isChecked())
        b->setChecked(true);
    refresh();
}

void TFormImport::refresh()
{
    // The counts are recomputed by the callback for the mode now chosen. They are not cached per
    // mode.
    const ImportCounts c = m_counts(m_mode);
    sL_counts->setText(QStringLiteral("Будет добавлено строк: %1, обновлено записей: %2, отклонено строк: %3.")
                           .arg(c.add)
                           .arg(c.update)
                           .arg(c.refused));
    QStringList lines;
    for (const ImportProblem &p : c.problems)
        lines << p.text();
    sM_problems->setPlainText(lines.join(QLatin1Char('\n')));
    sM_problems->setVisible(!lines.isEmpty());
    sL_refusedHint->setVisible(c.refused > 0);
    // "Загрузить" is enabled only with no refused line and at least one line to add or update. For
    // example, add 0 and update 0 keeps it disabled even with nothing refused.
    sB_load->setEnabled(c.refused == 0 && c.add + c.update > 0);
}

} // namespace kal
