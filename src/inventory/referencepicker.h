#pragma once
#include <QGroupBox>

class QLineEdit;
class QSortFilterProxyModel;
class QTableView;
class QToolButton;

namespace kal {

class TableModel;
class WorkingCopy;

// "Поиск веществ": the code and name search fields over the substance reference and the
// list of what matches (code, name and the three flags), sortable by its titles. Typed
// text is matched literally, letter case ignored; an empty field does not restrict.
class ReferencePicker : public QGroupBox {
    Q_OBJECT
public:
    // reference: a working copy of MATERIALS on the service connection.
    ReferencePicker(WorkingCopy *reference, const QString &title, QWidget *parent = nullptr);
    // Runs the search of the fields; the first match becomes current.
    void search();
    void clearFields();
    // Makes the listed substance of a code current, when it is listed.
    void selectCode(const QVariant &code);
    // The reference row the list stands on (the first when none is chosen), or -1.
    int chosenRow() const;
    WorkingCopy *reference() const { return m_reference; }

    QLineEdit *sE_code, *sE_name;
    QToolButton *sSpeedButton1;
    QTableView *list;

signals:
    void chosen(); // a double click in the list

private:
    WorkingCopy *m_reference;
    TableModel *m_model;
    QSortFilterProxyModel *m_sorted;
};

} // namespace kal
