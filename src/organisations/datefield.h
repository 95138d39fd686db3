#pragma once
#include <QDate>
#include <QLineEdit>

class QCalendarWidget;
class QFrame;

namespace kal {

// A date typed as ДД.ММ.ГГГГ or chosen from a drop-down calendar (the button at its end,
// F4 or Alt+Down). It may stay blank; the calendar of a blank field opens on today.
class DateField : public QLineEdit {
    Q_OBJECT
public:
    explicit DateField(QWidget *parent = nullptr);

    // The date, or a null date while the field is blank or holds no date.
    QDate date() const;
    void setDate(const QDate &date);
    bool isBlank() const;
    // What is wrong with the text in the user's words, or an empty text (a blank field too).
    QString fault() const;
    void setMinimumDate(const QDate &date);

    QCalendarWidget *calendarWidget() const { return m_calendar; }
    QAction *calendarAction() const { return m_open; }
    void showCalendar();

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    QDate m_minimum;
    QAction *m_open;
    QFrame *m_popup;
    QCalendarWidget *m_calendar;
};

} // namespace kal
