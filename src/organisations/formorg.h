#pragma once
#include "core/requisites.h"
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace kal {

class Workspace;
class DateField;

// "Данные организации": the nine requisites of the current organisation.
class TFormOrg : public QDialog {
    Q_OBJECT
public:
    TFormOrg(Workspace *ws, QWidget *parent = nullptr);
    void sb_applyClick();
    void OrgNameEditChange();
    QLineEdit *OrgNameEdit, *OrgInnEdit, *OrgKppEdit, *OrgAdrEdit, *EditOKPO, *EditCompilPost, *EditCompilName,
        *EditCompilPhone, *EditCompilEmail;
    QPushButton *sb_apply, *sb_cancel;

private:
    Workspace *m_ws;
    OrgRequisites m_loaded; // what the fields were filled with
};

// "Данные организации за отчетный период": the requisites of the current year.
class TFormOrgYear : public QDialog {
    Q_OBJECT
public:
    TFormOrgYear(Workspace *ws, QWidget *parent = nullptr);
    void sb_applyClick();
    void sB_fillYearFromOrgClick();
    // The chosen or typed date, or a null date while the field is blank.
    QDate date() const;
    void setDate(const QDate &d);
    QLineEdit *OrgNameEdit, *OrgInnEdit, *OrgKppEdit, *OrgYearAdrEdit, *EditYearOKPO, *EditYearCompilPost,
        *EditYearCompilName, *EditYearCompilPhone, *EditYearCompilEmail;
    DateField *sYearDocDate;
    QPushButton *sB_fillYearFromOrg, *sb_apply, *sb_cancel;

private:
    Workspace *m_ws;
    YearRequisites m_loaded; // what the fields were filled with
};

} // namespace kal
