/*
 * A dialog, kept between uses, that adds a reporting year to the workspace's current organisation.
 * Typing the year enables Accept and uses hasEarlierYear to check again whether an earlier year
 * exists to carry records from; each showing of the dialog runs the same check afresh. Accept
 * passes the text and both boxes to addYear, with a progress window that can stop it, and then
 * reports the result. On success it reloads the workspace's year list and opens the current year.
 * Both ways of closing empty the year field.
 */
#include "formaddyear.h"
#include "core/requisites.h"
#include "shell/dialogs.h"
#include "shell/widgets.h"
#include "shell/workspace.h"
#include "store/tdm.h"
#include "store/dberror.h"
#include <QCheckBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kal {

TFormAddYear::TFormAddYear(Workspace *ws, QWidget *parent) : QDialog(parent, Qt::Tool), m_ws(ws)
{
    setObjectName(QStringLiteral("TFormAddYear"));
    setWindowTitle(QStringLiteral("Добавление года отчетности"));
    auto *v = new QVBoxLayout(this);
    EditNameNewYear = new QLineEdit;
    EditNameNewYear->setObjectName(QStringLiteral("EditNameNewYear"));
    EditNameNewYear->setMaxLength(4);
    // Only digits may be typed, at most four, and an empty text is allowed; Accept stays off while
    // the text is empty. Whether the year lies between FirstYear and LastYear is left to addYear.
    EditNameNewYear->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), this));
    // The placeholder's example is the year before the current one.
    EditNameNewYear->setPlaceholderText(QStringLiteral("Год отчетности, например %1").arg(QDate::currentDate().year() - 1));
    v->addWidget(EditNameNewYear);
    sCheckCopyFromOrgData = new QCheckBox(QStringLiteral("Заполнить поля с реквизитов организации"));
    sCheckCopyFromOrgData->setObjectName(QStringLiteral("sCheckCopyFromOrgData"));
    sCheckCopyFromOrgData->setChecked(true);
    v->addWidget(sCheckCopyFromOrgData);
    sCheckCarryOver = new QCheckBox(QStringLiteral("Перенести объекты, источники и вещества из предыдущего года"));
    sCheckCarryOver->setObjectName(QStringLiteral("sCheckCarryOver"));
    v->addWidget(sCheckCarryOver);
    b_applyAddYear = makeButton("b_applyAddYear", QStringLiteral("Принять"));
    b_applyAddYear->setDefault(true);
    b_applyAddYear->setEnabled(false);
    b_cancelAddYear = makeButton("b_cancelAddYear", QStringLiteral("Закрыть"));
    v->addLayout(buttonRow({b_applyAddYear, b_cancelAddYear}));
    // Each edit checks the carry-over box again, because a whole four-digit year narrows which
    // earlier years count.
    connect(EditNameNewYear, &QLineEdit::textChanged, this, [this](const QString &t) {
        b_applyAddYear->setEnabled(!t.isEmpty());
        refreshCarryOver();
    });
    connect(b_applyAddYear, &QPushButton::clicked, this, safely([this] { b_applyAddYearClick(); }));
    connect(b_cancelAddYear, &QPushButton::clicked, this, &TFormAddYear::b_cancelAddYearClick);
}

void TFormAddYear::b_applyAddYearClick()
{
    qint64 idYear = -1;
    CarriedOver carried;
    // A large inventory takes seconds to carry over: its progress shows, and Cancel adds nothing.
    StepProgress progress(QStringLiteral("Перенос инвентаризации…"), this);
    // A disabled box never asks for carrying over, whatever its check state. The progress callback
    // passes StepProgress::step's answer back to addYear, which may stop on it with Cancelled.
    const AddYearResult r = addYear(m_ws->dm()->ConnectionData(), m_ws->state().idOrg, EditNameNewYear->text(),
                                    sCheckCopyFromOrgData->isChecked(), &idYear,
                                    sCheckCarryOver->isEnabled() && sCheckCarryOver->isChecked(), &carried,
                                    [&progress](int done, int total) { return progress.step(done, total); });
    // The progress window is finished before any message or status appears, whatever the result.
    progress.finish();
    if (r == AddYearResult::Cancelled) {
        m_ws->setStatusMessage(QStringLiteral("Перенос отменен, год не добавлен"));
        return;
    }
    if (r == AddYearResult::OutOfRange) {
        Dlg::box(QMessageBox::Critical, QStringLiteral("Сообщение"),
                 QStringLiteral("Указанный год выходит за границы допустимого диапазона [2005-2050]"), QMessageBox::Ok);
        return;
    }
    if (r == AddYearResult::Duplicate) {
        Dlg::box(QMessageBox::Critical, QStringLiteral("Сообщение"),
                 QStringLiteral("Указанный год уже есть в списках для данной организации"), QMessageBox::Ok);
        return;
    }
    // Only Added is left at this point, and idYear holds the new key. It is marked for
    // highlighting before the year list is reloaded and the current year is opened.
    m_ws->setHighlightedYear(idYear);
    m_ws->loadOrgYears();
    m_ws->openCurrentYear();
    const bool carry = sCheckCarryOver->isEnabled() && sCheckCarryOver->isChecked();
    // There are three outcomes: records were carried over (their counts), carrying was asked but
    // the earlier year had no sites, or carrying was not asked.
    m_ws->setStatusMessage(carried.sites > 0 ? QStringLiteral("Год добавлен; перенесено промплощадок: %1, источников: %2, "
                                                              "веществ: %3")
                                                   .arg(carried.sites)
                                                   .arg(carried.sources)
                                                   .arg(carried.substances)
                           : carry           ? QStringLiteral("Год добавлен; переносить было нечего: в предыдущем году нет "
                                                              "промплощадок")
                                             : QStringLiteral("Год добавлен"));
    // The dialog is kept, so the field is emptied before accept for the next use.
    EditNameNewYear->clear();
    accept();
}

void TFormAddYear::b_cancelAddYearClick() { reject(); }

// Carrying over is offered, and on, while the organisation has a year to carry from.
void TFormAddYear::showEvent(QShowEvent *e)
{
    sCheckCarryOver->setEnabled(false); // offered anew: on again if it can be
    refreshCarryOver();
    QDialog::showEvent(e);
}

void TFormAddYear::refreshCarryOver()
{
    // Once the year is typed whole, only a year before it can be carried from.
    const QString typed = EditNameNewYear->text();
    // A partial year gives 0, which asks about any earlier year. So "20" still offers carrying
    // over when the organisation has any year at all, while "2017" offers it only if a year before
    // 2017 exists.
    const int year = typed.size() == 4 ? typed.toInt() : 0;
    const qint64 org = m_ws->state().idOrg;
    // With no organisation chosen (idOrg below 0), the database is not asked and there is nothing
    // to carry.
    const bool earlier = org >= 0 && hasEarlierYear(m_ws->dm()->ConnectionData(), org, year);
    // The check state is set only when the box changes state or stays off. Once the box is
    // offered, a user who unchecks it keeps that choice while further typing still finds an
    // earlier year. Since showEvent disables the box first, each showing turns it back on when it
    // can be.
    if (earlier != sCheckCarryOver->isEnabled() || !earlier) {
        sCheckCarryOver->setEnabled(earlier);
        sCheckCarryOver->setChecked(earlier);
    }
    sCheckCarryOver->setToolTip(earlier ? QStringLiteral("Промплощадки, источники и вещества с нормативами ближайшего "
                                                         "предыдущего года; фактические выбросы нового года начинаются с нуля")
                                        : QStringLiteral("У организации нет года раньше этого: переносить неоткуда"));
}

// "Закрыть", Esc and the close box all clear the field.
void TFormAddYear::reject()
{
    EditNameNewYear->clear();
    QDialog::reject();
}

} // namespace kal
