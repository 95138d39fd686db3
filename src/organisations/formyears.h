#pragma once
#include <QDialog>

class QListView;
class QPushButton;

namespace kal {

class Workspace;

// "Выберите год": makes another year of the organisation current.
class TFormChooseYear : public QDialog {
    Q_OBJECT
public:
    TFormChooseYear(Workspace *ws, QWidget *parent = nullptr);
    void sB_chooseClick();
    void sB_cancelClick();
    void reject() override;
    QListView *DBLookupListYears;
    QPushButton *sB_choose, *sB_cancel;

private:
    Workspace *m_ws;
};

// "Удаление года отчетности": deletes the highlighted year with all its data.
class TFormDeleteYear : public QDialog {
    Q_OBJECT
public:
    TFormDeleteYear(Workspace *ws, QWidget *parent = nullptr);
    void sB_deleteClick();
    void sB_closeClick();
    void reject() override;
    QListView *DBLookupListYears;
    QPushButton *sB_delete, *sB_close;

private:
    Workspace *m_ws;
};

} // namespace kal
