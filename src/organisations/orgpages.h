/*
 * Declares the two ribbon pages for the current organisation and its reporting year. Each page
 * fills read-only fields when the workspace reports a change and opens dialogs from its ribbon
 * commands. The pages do not create the organisation manager or the add-year form; these are
 * handed in through setters, and the commands that use them do nothing until then.
 */
#pragma once
#include "shell/page.h"

class QFrame;
class QLineEdit;
class QListView;

namespace kal {

class TFormChooseOrg;
class TFormAddYear;

// "Организация": the current organisation's requisites, read-only, and its commands.
class OrganisationPage : public Page {
    Q_OBJECT
public:
    explicit OrganisationPage(Workspace *ws);
    QList<RibbonGroup> ribbonGroups() override;
    void organisationChanged() override;
    void setChooseOrg(TFormChooseOrg *f) { m_chooseOrg = f; }

    void sRB_orgControlClick();
    void sBB_EditClick();

    QLineEdit *orgName, *orgInn, *orgKpp, *orgAddress, *orgOkpo, *orgPost, *orgCompiler, *orgPhone, *orgEmail;

private:
    // This pointer is not owned by the page and may stay null.
    TFormChooseOrg *m_chooseOrg = nullptr;
};

// "Отчетный период": the year's requisites, read-only, the year list and the year commands.
class PeriodPage : public Page {
    Q_OBJECT
public:
    explicit PeriodPage(Workspace *ws);
    QList<RibbonGroup> ribbonGroups() override;
    void organisationChanged() override;
    void yearChanged() override;
    void setAddYearForm(TFormAddYear *f) { m_addYear = f; }

    void b_addYearClick();
    void b_delYearClick();
    void sB_changeYearClick();
    void sBB_YearEditClick();
    void DBLookupListOrgYearsMouseDown();

    QLineEdit *yearOrgName, *yearOrgInn, *yearOrgKpp, *yearAddress, *yearOkpo, *yearPost, *yearCompiler,
        *yearPhone, *yearEmail, *yearDate;
    QListView *DBLookupListOrgYears;
    QFrame *sPanelYearsList;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    // This pointer is not owned by the page and may stay null.
    TFormAddYear *m_addYear = nullptr;
};

} // namespace kal
