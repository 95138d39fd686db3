/*
 * Builds the export options dialog: the report type, the form edition, the site and an optional
 * comparison sheet, closed by one of two save buttons. prepare loads the reporting context and
 * refills the edition and site lists. Changing the type or the site re-runs fillEditions and
 * updateComparison, so the offered choices stay consistent with each other. record copies the
 * final choices into the members the getters return once the dialog is accepted. Cancel rejects
 * and leaves those members as they were.
 */
#include "formexport.h"
#include "core/workbook.h"
#include "shell/widgets.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kal {

// The widgets are created once here. prepare(0) at the end fills the lists before the size is
// fixed.
TFormExport::TFormExport(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormExport"));
    setWindowTitle(QStringLiteral("Параметры сохранения отчета"));
    auto *v = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    sCB_docType = new QComboBox;
    sCB_docType->setObjectName(QStringLiteral("sCB_docType"));
    // Index 0 is the full form and index 1 the urgent one. fillEditions, updateComparison and
    // ReportCommands (through prepare and docType) all rely on this order.
    sCB_docType->addItems({QStringLiteral("Форма № 2-ТП (воздух)"), QStringLiteral("Форма № 2-ТП-воздух (срочная)")});
    sCB_docYear = new QComboBox;
    sCB_docYear->setObjectName(QStringLiteral("sCB_docYear"));
    sCB_site = new QComboBox;
    sCB_site->setObjectName(QStringLiteral("sCB_site"));
    sCB_site->setToolTip(QStringLiteral("Отчет по всей организации (разделы формы как они сохранены, с ручными "
                                        "исправлениями) или по одному объекту негативного воздействия (разделы "
                                        "рассчитываются заново по веществам этой промплощадки)"));
    form->addRow(QStringLiteral("Тип отчета:"), sCB_docType);
    form->addRow(QStringLiteral("Год утвеждения формы:"), sCB_docYear);
    form->addRow(QStringLiteral("Объект НВ:"), sCB_site);
    sCB_comparison = new QCheckBox(QStringLiteral("Добавить лист сравнения с прошлым годом"));
    sCB_comparison->setObjectName(QStringLiteral("sCB_comparison"));
    sCB_comparison->setToolTip(QStringLiteral("Отдельный лист книги: цифры формы против формы ближайшего предыдущего года "
                                              "с заполненной формой, разница и изменение в процентах. Листы бланка не "
                                              "меняются."));
    form->addRow(QString(), sCB_comparison);
    v->addLayout(form);
    sB_saveDefault = makeButton("sB_saveDefault", QStringLiteral("Сохранить в папку по умолчанию"));
    sB_saveDefault->setDefault(true);
    sB_saveAs = makeButton("sB_saveAs", QStringLiteral("Сохранить как..."));
    sB_cancel = makeButton("sB_cancel", QStringLiteral("Отмена"));
    v->addLayout(buttonRow({sB_saveDefault, sB_saveAs, sB_cancel}));
    connect(sB_saveDefault, &QPushButton::clicked, this, &TFormExport::sB_saveDefaultClick);
    connect(sB_saveAs, &QPushButton::clicked, this, &TFormExport::sB_saveAsClick);
    connect(sB_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The urgent form has no blank of 2018: the list of editions follows the type.
    connect(sCB_docType, &QComboBox::currentIndexChanged, this, [this] {
        fillEditions();
        updateComparison();
    });
    // The comparison is of the organisation's stored form: not for one site, not for the urgent form.
    connect(sCB_site, &QComboBox::currentIndexChanged, this, [this] { updateComparison(); });
    // Fills the edition and site lists now, so the fixed size below is computed with real content.
    prepare(0);
    // Set before the size is fixed, so the size hint already reserves 30 characters for site
    // names.
    sCB_site->setMinimumContentsLength(30);
    sCB_site->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The width is at least 520 pixels and the height is the layout's hint. The dialog cannot be
    // resized afterwards.
    setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
}

// Each edition item carries its edition year as data, which record reads back as docYear.
void TFormExport::fillEditions()
{
    const bool urgent = sCB_docType->currentIndex() == 1;
    sCB_docYear->clear();
    for (int edition : formEditions(urgent))
        sCB_docYear->addItem(editionName(edition), edition);
    // findData gives -1 when the default edition for the reporting year is not among the type's
    // editions; max turns that into the first item instead of leaving no selection.
    sCB_docYear->setCurrentIndex(std::max(0, sCB_docYear->findData(defaultEdition(m_reportingYear, urgent))));
}

void TFormExport::updateComparison()
{
    // The site index is 0 for the organisation item and -1 while the list is empty; both count as
    // the whole organisation.
    const bool possible = m_comparedYear > 0 && sCB_docType->currentIndex() == 0 && sCB_site->currentIndex() <= 0;
    // The label names the compared year even when the type or the site disables the box, so the
    // user still sees which year would be used.
    sCB_comparison->setText(m_comparedYear > 0
                                ? QStringLiteral("Добавить лист «Сравнение с %1»").arg(m_comparedYear)
                                : QStringLiteral("Добавить лист сравнения (нет предыдущего года с заполненной формой)"));
    sCB_comparison->setEnabled(possible);
    // An unchecked disabled box keeps a stale tick from reappearing; record also tests isEnabled.
    if (!possible)
        sCB_comparison->setChecked(false);
}

void TFormExport::prepare(int docType, const QList<std::pair<qint64, QString>> &sites, int reportingYear, int comparedYear)
{
    // Stored first, because fillEditions and updateComparison read these values.
    m_reportingYear = reportingYear;
    m_comparedYear = comparedYear;
    // With signals blocked, setting the type does not run the type handler against the previous
    // site list. fillEditions and updateComparison are then called here in the right order.
    sCB_docType->blockSignals(true);
    sCB_docType->setCurrentIndex(docType);
    sCB_docType->blockSignals(false);
    fillEditions();
    sCB_site->clear();
    // The organisation item comes first with key -1, the value site() reports for the whole
    // organisation. The clear above also fires the site signal, which only re-runs
    // updateComparison.
    sCB_site->addItem(QStringLiteral("Все объекты организации"), qint64(-1));
    for (const auto &[key, name] : sites)
        sCB_site->addItem(name, key);
    updateComparison();
    // Focus goes to the default button, so Enter saves to the report folder.
    sB_saveDefault->setFocus();
}

void TFormExport::record(SaveMode mode)
{
    m_docType = sCB_docType->currentIndex();
    m_docYear = sCB_docYear->currentData().toInt();
    m_saveMode = mode;
    m_site = sCB_site->currentData().toLongLong();
    // The comparison counts only while the box is enabled, whatever its check state.
    m_comparison = sCB_comparison->isEnabled() && sCB_comparison->isChecked();
    accept();
}

void TFormExport::sB_saveDefaultClick() { record(ToReportFolder); }
void TFormExport::sB_saveAsClick() { record(ToChosenFile); }

} // namespace kal
