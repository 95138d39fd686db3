#include "formexport.h"
#include "core/workbook.h"
#include "shell/widgets.h"
#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kal {

TFormExport::TFormExport(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormExport"));
    setWindowTitle(QStringLiteral("Параметры сохранения отчета"));
    auto *v = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    sCB_docType = new QComboBox;
    sCB_docType->setObjectName(QStringLiteral("sCB_docType"));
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
    connect(sCB_docType, &QComboBox::currentIndexChanged, this, [this] { fillEditions(); });
    prepare(0);
    sCB_site->setMinimumContentsLength(30);
    sCB_site->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
}

void TFormExport::fillEditions()
{
    const bool urgent = sCB_docType->currentIndex() == 1;
    sCB_docYear->clear();
    for (int edition : formEditions(urgent))
        sCB_docYear->addItem(editionName(edition), edition);
    sCB_docYear->setCurrentIndex(std::max(0, sCB_docYear->findData(defaultEdition(m_reportingYear, urgent))));
}

void TFormExport::prepare(int docType, const QList<std::pair<qint64, QString>> &sites, int reportingYear)
{
    m_reportingYear = reportingYear;
    sCB_docType->blockSignals(true);
    sCB_docType->setCurrentIndex(docType);
    sCB_docType->blockSignals(false);
    fillEditions();
    sCB_site->clear();
    sCB_site->addItem(QStringLiteral("Все объекты организации"), qint64(-1));
    for (const auto &[key, name] : sites)
        sCB_site->addItem(name, key);
    sB_saveDefault->setFocus();
}

void TFormExport::record(SaveMode mode)
{
    m_docType = sCB_docType->currentIndex();
    m_docYear = sCB_docYear->currentData().toInt();
    m_saveMode = mode;
    m_site = sCB_site->currentData().toLongLong();
    accept();
}

void TFormExport::sB_saveDefaultClick() { record(ToReportFolder); }
void TFormExport::sB_saveAsClick() { record(ToChosenFile); }

} // namespace kal
