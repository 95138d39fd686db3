/*
 * Picks a substance from a reference list of its own and writes its code and name into the
 * MemTableEh2tp_S2 table. In replace mode it writes over the current row; in add mode it writes
 * into a new row, which also takes the site currently selected in MemTableEhObjectsNV. Choosing in
 * the picker and pressing "Принять" both run b_applyAddMaterialClick, and only a successful post
 * closes the dialog as accepted.
 */
#include "formmaterials2.h"
#include "inventory/referencepicker.h"
#include "shell/dialogs.h"
#include "shell/widgets.h"
#include "shell/workspace.h"
#include "store/tdm.h"
#include <QPushButton>
#include <QVBoxLayout>

namespace kal {

TFormMaterialS2::TFormMaterialS2(Workspace *ws, bool replace, QWidget *parent)
    : QDialog(parent), m_ws(ws), m_replace(replace)
{
    setObjectName(QStringLiteral("TFormMaterialS2"));
    setWindowTitle(QStringLiteral("Добавление вещества"));
    // A reference list of its own: the substance dialog of the inventory keeps its last search.
    m_reference = new WorkingCopy(QStringLiteral("MemTableEhMaterialsS2"), QStringLiteral("MATERIALS"),
                                  QStringLiteral("CODE"), this);
    m_reference->setDatabase(ws->dm()->ConnectionService().connectionName());
    m_reference->setReadOnly(true);
    auto *v = new QVBoxLayout(this);
    picker = new ReferencePicker(m_reference, QStringLiteral("Поиск веществ"));
    v->addWidget(picker, 1);
    b_applyAddMaterial = makeButton("b_applyAddMaterial", QStringLiteral("Принять"));
    b_applyAddMaterial->setDefault(true);
    b_cancelAddMaterial = makeButton("b_cancelAddMaterial", QStringLiteral("Закрыть"));
    v->addLayout(buttonRow({b_applyAddMaterial, b_cancelAddMaterial}));
    connect(picker, &ReferencePicker::chosen, this, safely([this] { b_applyAddMaterialClick(); }));
    connect(b_applyAddMaterial, &QPushButton::clicked, this, safely([this] { b_applyAddMaterialClick(); }));
    connect(b_cancelAddMaterial, &QPushButton::clicked, this, &QDialog::reject);
    // The search runs once here, so the list is filled when the dialog opens.
    picker->search();
    resize(820, 520);
}

TFormMaterialS2::~TFormMaterialS2() = default;

void TFormMaterialS2::showEvent(QShowEvent *e) { QDialog::showEvent(e); }

void TFormMaterialS2::b_applyAddMaterialClick()
{
    // With no row chosen, nothing is written and the dialog stays open.
    const int r = picker->chosenRow();
    if (r < 0)
        return;
    TDM *dm = m_ws->dm();
    WorkingCopy *s2 = dm->MemTableEh2tp_S2;
    // A closed section 2 table also leaves the dialog open with nothing written.
    if (!s2->isOpen())
        return;
    if (m_replace) {
        if (s2->currentRow() < 0)
            return;
        s2->edit();
    } else {
        s2->append();
        // When no site is current, ID_OBJECTNV is left as append set it.
        WorkingCopy *sites = dm->MemTableEhObjectsNV;
        if (sites->isOpen() && sites->currentRow() >= 0)
            s2->setFieldValue(QStringLiteral("ID_OBJECTNV"), sites->fieldValue("_ID_OBJECTNV"));
    }
    try {
        // The code is written as text.
        s2->setFieldValue(QStringLiteral("M_CODE"), m_reference->value(r, "CODE").toString());
        s2->setFieldValue(QStringLiteral("M_NAME"), m_reference->value(r, "NAME"));
        s2->post();
    } catch (...) {
        s2->cancel(); // nothing half-entered stays in the grid
        // The exception goes on to the caller after the cancel, and accept below is not reached.
        throw;
    }
    accept();
}

} // namespace kal
