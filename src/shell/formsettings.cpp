#include "formsettings.h"
#include "core/settingsfile.h"
#include "dialogs.h"
#include "widgets.h"
#include "store/workingstate.h"
#include "store/numericrule.h"
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kal {

TFormSettings::TFormSettings(WorkingState *state, const QString &programFolder, QWidget *parent)
    : QDialog(parent), m_state(state), m_folder(programFolder)
{
    setObjectName(QStringLiteral("TFormSettings"));
    setWindowTitle(QStringLiteral("Настройки"));
    auto *v = new QVBoxLayout(this);
    auto *frame = new QGroupBox(QStringLiteral("Форма 2-ТП воздух"));
    auto *fv = new QVBoxLayout(frame);
    auto *caption = new QLabel(QStringLiteral("Расчет оксида и диоксида азота"));
    caption->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    fv->addWidget(caption);
    itemSum = new QRadioButton(QStringLiteral("Суммировать NO2 и NO (NO2 + 1.53 ∙ NO)"));
    itemSum->setObjectName(QStringLiteral("sg_NitricOxide_0"));
    itemOther = new QRadioButton(QStringLiteral("Относить NO к прочим веществам"));
    itemOther->setObjectName(QStringLiteral("sg_NitricOxide_1"));
    sg_NitricOxide = new QButtonGroup(this);
    sg_NitricOxide->setObjectName(QStringLiteral("sg_NitricOxide"));
    sg_NitricOxide->addButton(itemSum, 0);
    sg_NitricOxide->addButton(itemOther, 1);
    fv->addWidget(itemSum);
    fv->addWidget(itemOther);
    v->addWidget(frame);
    auto *compare = new QGroupBox(QStringLiteral("Сравнение с прошлым годом"));
    auto *cf = new QFormLayout(compare);
    sE_changeThreshold = new QDoubleSpinBox;
    sE_changeThreshold->setObjectName(QStringLiteral("sE_changeThreshold"));
    sE_changeThreshold->setLocale(russianLocale());
    sE_changeThreshold->setRange(0, MaxChangeThreshold);
    sE_changeThreshold->setDecimals(1);
    sE_changeThreshold->setSuffix(QStringLiteral(" %"));
    sE_changeThreshold->setToolTip(QStringLiteral("Изменения цифр формы по сравнению с другим годом больше этого порога "
                                                  "выделяются в окне сравнения и попадают в предупреждения проверки формы"));
    cf->addRow(QStringLiteral("Выделять изменения больше:"), sE_changeThreshold);
    v->addWidget(compare);
    sB_apply = makeButton("sB_apply", QStringLiteral("Принять"));
    sB_apply->setDefault(true);
    sB_cancel = makeButton("sB_cancel", QStringLiteral("Отменить"));
    v->addLayout(buttonRow({sB_apply, sB_cancel}));
    connect(sB_apply, &QPushButton::clicked, this, &TFormSettings::sB_applyClick);
    connect(sB_cancel, &QPushButton::clicked, this, &TFormSettings::sB_cancelClick);
    setFixedSize(sizeHint().expandedTo(QSize(380, 0)));

    // Loading the rule
    const NitricOxideSetting s = loadNitricOxideSetting(m_folder);
    select(s.selectedIndex);
    m_state->nitricOxideRule = s.rule;
    m_state->changeThreshold = loadChangeThreshold(m_folder);
    sE_changeThreshold->setValue(m_state->changeThreshold);
}

int TFormSettings::selectedIndex() const { return sg_NitricOxide->checkedId(); }

void TFormSettings::select(int index)
{
    if (index < 0) {
        sg_NitricOxide->setExclusive(false);
        itemSum->setChecked(false);
        itemOther->setChecked(false);
        sg_NitricOxide->setExclusive(true);
        return;
    }
    sg_NitricOxide->button(index)->setChecked(true);
}

void TFormSettings::sB_applyClick()
{
    const int index = selectedIndex();
    QString error;
    const double threshold = sE_changeThreshold->value();
    if (!saveNitricOxideSetting(m_folder, index, &error) || !saveChangeThreshold(m_folder, threshold, &error)) {
        Dlg::error(error);
        return; // the settings stay, the dialog stays open
    }
    m_state->nitricOxideRule = index;
    m_state->changeThreshold = threshold;
    done(QDialog::Accepted);
}

void TFormSettings::sB_cancelClick() { done(QDialog::Rejected); }

} // namespace kal
