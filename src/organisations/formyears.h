#pragma once
#include <QDialog>

class QListView;
class QPushButton;

namespace kal {

class TMF;

// "Выберите год": makes another year of the organisation current.
class TFormChooseYear : public QDialog {
    Q_OBJECT
public:
    TFormChooseYear(TMF *mf, QWidget *parent = nullptr);
    void sB_chooseClick();
    void sB_cancelClick();
    QListView *DBLookupListYears;
    QPushButton *sB_choose, *sB_cancel;

private:
    TMF *m_mf;
};

// "Удаление года отчетности": deletes the highlighted year with all its data.
class TFormDeleteYear : public QDialog {
    Q_OBJECT
public:
    TFormDeleteYear(TMF *mf, QWidget *parent = nullptr);
    void sB_deleteClick();
    void sB_closeClick();
    QListView *DBLookupListYears;
    QPushButton *sB_delete, *sB_close;

private:
    TMF *m_mf;
};

} // namespace kal
