/*
 * Shows the settings dialog and keeps its values in the program folder's settings through the load
 * and save helpers. The constructor loads the nitrogen-oxide rule, the number of automatic copies,
 * the change threshold and the connection. It also writes the rule and threshold into the shared
 * WorkingState at once, so they apply even if the dialog is never opened. Apply checks the
 * connection, saves the three values and saves the connection only when it differs from the stored
 * one. Only then does it copy the rule and threshold into the state and close. Each showing
 * reloads the connection, and Cancel restores it.
 */
#include "formsettings.h"
#include "connectionbox.h"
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
#include <QSpinBox>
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
    // Button ids 0 and 1 are the indexes that selectedIndex returns and that Apply saves as the
    // rule.
    sg_NitricOxide->addButton(itemSum, 0);
    sg_NitricOxide->addButton(itemOther, 1);
    fv->addWidget(itemSum);
    fv->addWidget(itemOther);
    v->addWidget(frame);
    connectionBox = new ConnectionBox;
    // m_connection holds the connection read at construction, which is the one the program runs
    // with.
    m_connection = loadConnectionSettings(m_folder);
    connectionBox->setSettings(m_connection);
    v->addWidget(connectionBox);
    auto *copies = new QGroupBox(QStringLiteral("Резервные копии"));
    auto *ch = new QHBoxLayout(copies);
    auto *keptLabel = new QLabel(QStringLiteral("Хранить автоматических копий:"));
    sE_backupsKept = new QSpinBox;
    sE_backupsKept->setObjectName(QStringLiteral("sE_backupsKept"));
    // The lower bound of 1 means at least one automatic copy is always asked for.
    sE_backupsKept->setRange(1, 999);
    sE_backupsKept->setToolTip(QStringLiteral("Копии делаются при первом запуске за день и перед удалением организации "
                                              "или года, восстановлением и обновлением справочника; самые старые "
                                              "удаляются"));
    keptLabel->setBuddy(sE_backupsKept);
    ch->addWidget(keptLabel);
    ch->addWidget(sE_backupsKept);
    ch->addStretch(1);
    v->addWidget(copies);
    auto *compare = new QGroupBox(QStringLiteral("Сравнение с прошлым годом"));
    auto *cf = new QFormLayout(compare);
    sE_changeThreshold = new QDoubleSpinBox;
    sE_changeThreshold->setObjectName(QStringLiteral("sE_changeThreshold"));
    // The Russian locale makes the spin box use a decimal comma. One decimal and the percent
    // suffix mean a value such as 12,5 % is kept as 12.5.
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
    // The width is at least 440 px, and the height is whatever the contents need.
    setFixedSize(sizeHint().expandedTo(QSize(440, 0)));

    // Loading the rule
    const NitricOxideSetting s = loadNitricOxideSetting(m_folder);
    // The rule from the settings reaches the state here, before any Apply, so calculations use the
    // stored rule from start-up onward.
    select(s.selectedIndex);
    m_state->nitricOxideRule = s.rule;
    sE_backupsKept->setValue(loadBackupsKept(m_folder));
    m_state->changeThreshold = loadChangeThreshold(m_folder);
    sE_changeThreshold->setValue(m_state->changeThreshold);
}

// checkedId gives -1 when neither radio button is checked.
int TFormSettings::selectedIndex() const { return sg_NitricOxide->checkedId(); }

void TFormSettings::select(int index)
{
    // An exclusive group will not let its checked button be unchecked, so exclusivity is lifted
    // while both are cleared and then restored.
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
    // The connection is checked first, so nothing is saved when it is refused.
    if (const QString problem = connectionBox->check(); !problem.isEmpty()) {
        Dlg::refuse(problem);
        return;
    }
    QString error;
    const double threshold = sE_changeThreshold->value();
    // The three saves stop at the first failure, which leaves its message in error. Values already
    // written before that failure stay written.
    if (!saveNitricOxideSetting(m_folder, index, &error) || !saveBackupsKept(m_folder, sE_backupsKept->value(), &error)
        || !saveChangeThreshold(m_folder, threshold, &error)) {
        Dlg::error(error);
        return; // the settings stay, the dialog stays open
    }
    const ConnectionSettings chosen = connectionBox->settings();
    const ConnectionSettings stored = loadConnectionSettings(m_folder);
    // The connection counts as changed when the server flag differs, or when both use a server and
    // any server field differs. Example: both local, host "a" against "b", gives no change and
    // nothing is saved.
    const bool changed = chosen.server != stored.server
                         || (chosen.server
                             && (chosen.host != stored.host || chosen.port != stored.port || chosen.data != stored.data
                                 || chosen.service != stored.service || chosen.user != stored.user));
    if (changed) {
        if (!saveConnectionSettings(m_folder, chosen, &error)) {
            Dlg::error(error);
            return;
        }
        Dlg::box(QMessageBox::Information, QStringLiteral("Сообщение"),
                 QStringLiteral("Новые параметры подключения к базам данных вступят в силу при следующем запуске "
                                "программы."),
                 QMessageBox::Ok);
    }
    // The state changes only after every save succeeded. A failed Apply leaves the running rule
    // and threshold as they were.
    m_state->nitricOxideRule = index;
    m_state->changeThreshold = threshold;
    done(QDialog::Accepted);
}

void TFormSettings::showEvent(QShowEvent *event)
{
    // The login window may have changed the connection since the dialog was made.
    const ConnectionSettings connection = loadConnectionSettings(m_folder);
    connectionBox->setSettings(connection);
    // Automatic copies are made of the program folder's databases only.
    sE_backupsKept->setEnabled(!connection.server);
    QDialog::showEvent(event);
}

void TFormSettings::sB_cancelClick()
{
    // Restoring the stored connection throws away whatever was typed into the connection box
    // before Cancel.
    connectionBox->setSettings(loadConnectionSettings(m_folder));
    done(QDialog::Rejected);
}

} // namespace kal
