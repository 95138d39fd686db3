/*
 * Builds the substance search box: two fields over the reference working copy, a clear button and
 * a sortable list of the matches. Every change in either field closes the reference, sets the
 * search query with the two cleaned texts as its parameters and opens it again, after which the
 * first listed match is selected. The list shows the reference through a sort proxy, so rows of
 * the list and of the reference differ once it is sorted. chosenRow and selectCode work across
 * that mapping.
 */
#include "referencepicker.h"
#include "core/inventory.h"
#include "grid/tablemodel.h"
#include "shell/dialogs.h"
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace kal {

ReferencePicker::ReferencePicker(WorkingCopy *reference, const QString &title, QWidget *parent)
    : QGroupBox(title, parent), m_reference(reference)
{
    auto *sv = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Код ЗВ:")));
    sE_code = new QLineEdit;
    sE_code->setObjectName(QStringLiteral("sE_code"));
    sE_code->setMaximumWidth(90);
    sE_code->setMaxLength(12);
    row->addWidget(sE_code);
    row->addWidget(new QLabel(QStringLiteral("Наименование ЗВ:")));
    sE_name = new QLineEdit;
    sE_name->setObjectName(QStringLiteral("sE_name"));
    sE_name->setMaxLength(2000); // the longest name of the reference
    row->addWidget(sE_name, 1);
    sSpeedButton1 = new QToolButton;
    sSpeedButton1->setObjectName(QStringLiteral("sSpeedButton1"));
    sSpeedButton1->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
    sSpeedButton1->setToolTip(QStringLiteral("Очистить поля поиска"));
    row->addWidget(sSpeedButton1);
    sv->addLayout(row);

    // Every column is read-only, and the three flags show as check boxes.
    auto column = [](const char *field, const char *title, bool check) {
        ColumnDef c;
        c.field = QString::fromLatin1(field);
        c.title = QString::fromUtf8(title);
        c.checkBox = check;
        c.readOnly = true;
        return c;
    };
    m_model = new TableModel(reference,
                             {column("CODE", "Код ЗВ", false), column("NAME", "Наименование ЗВ", false),
                              column("IS_HYDROCARBON", "Углеводород", true), column("IS_HARD", "Твердое", true),
                              column("IS_LOS", "ЛОС", true)},
                             this);
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_model);
    // Sorting uses the edit role, so columns compare their stored values rather than their shown
    // text.
    m_sorted->setSortRole(Qt::EditRole);
    list = new QTableView;
    list->setObjectName(QStringLiteral("DBGridEhMattersToAdd"));
    list->setModel(m_sorted);
    list->setSortingEnabled(true);
    // A sort column of -1 leaves the rows in the order of the query until a title is clicked.
    list->sortByColumn(-1, Qt::AscendingOrder);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->setVisible(false);
    list->setColumnWidth(0, 70);
    list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int i = 2; i < 5; ++i)
        list->setColumnWidth(i, 110);
    sv->addWidget(list, 1);

    connect(sE_code, &QLineEdit::textChanged, this, safely([this] { search(); }));
    connect(sE_name, &QLineEdit::textChanged, this, safely([this] { search(); }));
    // Clearing the fields changes their text, which runs the search again.
    connect(sSpeedButton1, &QToolButton::clicked, this, [this] { clearFields(); });
    connect(list, &QTableView::doubleClicked, this, &ReferencePicker::chosen);
}

void ReferencePicker::search()
{
    m_reference->close();
    // The texts pass through codeSearchText and cleanName before they become the query's two
    // parameters.
    m_reference->setSelect(materialsSearchSql(), {codeSearchText(sE_code->text()), cleanName(sE_name->text())});
    m_reference->open();
    if (m_sorted->rowCount() > 0)
        list->selectRow(0);
}

void ReferencePicker::clearFields()
{
    sE_code->clear();
    sE_name->clear();
}

void ReferencePicker::selectCode(const QVariant &code)
{
    for (int r = 0; r < m_sorted->rowCount(); ++r)
        if (m_sorted->index(r, 0).data(Qt::EditRole) == code) {
            list->selectRow(r);
            list->scrollTo(m_sorted->index(r, 0));
            return;
        }
}

int ReferencePicker::chosenRow() const
{
    if (!m_reference->isOpen() || m_reference->rowCount() == 0)
        return -1;
    const QModelIndex i = list->currentIndex();
    // With no current cell the first reference row, 0, is returned; otherwise the list row is
    // mapped back through the proxy.
    return i.isValid() ? m_sorted->mapToSource(i).row() : 0;
}

} // namespace kal
