/*
 * A line edit for a day.month.year date, with a drop-down calendar in a popup frame. parts() is
 * the one parser: date() and fault() both use it, so what counts as a date and what fault()
 * reports stay in step, and both check the minimum date. Dates come back into the text only
 * through setDate, which writes the dd.MM.yyyy form or empties the field. Clicking or activating a
 * day in the calendar, and leaving the field, all go through setDate. showCalendar places the
 * popup and gives focus to the calendar, and picking a day gives focus back to the field.
 */
#include "datefield.h"
#include <QAction>
#include <QCalendarWidget>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

namespace kal {

static const QString Format = QStringLiteral("dd.MM.yyyy");

// A small calendar leaf drawn in the text colour.
static QIcon calendarIcon(const QColor &ink)
{
    // The icon is drawn at run time from the palette's text colour, taken once when the field is
    // built.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(ink);
    p.drawRect(1, 2, 13, 12);
    p.fillRect(1, 2, 14, 3, ink);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            p.fillRect(3 + col * 4, 7 + row * 3, 2, 2, ink);
    return QIcon(pm);
}

// The text as day, month and year: "15.03.2017" or "1.3.2017", with dots or with the commas
// of a numeric keypad; nothing else.
static bool parts(const QString &text, int *d, int *m, int *y)
{
    // The pattern is anchored at both ends and the text is trimmed, so "1.3.2017" and " 01,03,2017
    // " both give 1, 3, 2017, while "1.3.17" fails. Day and month ranges are not checked here:
    // "31.02.2017" matches, and QDate rejects it later.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2})[.,](\\d{1,2})[.,](\\d{4})$"));
    const QRegularExpressionMatch match = re.match(text.trimmed());
    if (!match.hasMatch())
        return false;
    *d = match.captured(1).toInt();
    *m = match.captured(2).toInt();
    *y = match.captured(3).toInt();
    return true;
}

DateField::DateField(QWidget *parent) : QLineEdit(parent)
{
    setPlaceholderText(QStringLiteral("ДД.ММ.ГГГГ"));
    setMaxLength(30); // whatever is typed or pasted stays to be corrected, never cut
    m_open = addAction(calendarIcon(palette().color(QPalette::Text)), QLineEdit::TrailingPosition);
    m_open->setToolTip(QStringLiteral("Выбрать дату в календаре (F4)"));
    connect(m_open, &QAction::triggered, this, &DateField::showCalendar);

    // A Qt::Popup frame closes on a click outside it; parented to the field, it lives as long as
    // the field does.
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setFrameShape(QFrame::StyledPanel);
    auto *v = new QVBoxLayout(m_popup);
    v->setContentsMargins(1, 1, 1, 1);
    m_calendar = new QCalendarWidget;
    m_calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia)); // month and day names, Monday first
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setGridVisible(true);
    v->addWidget(m_calendar);
    // Activation (Enter or double click) and a single click both take the day, close the popup and
    // give focus back to the field.
    connect(m_calendar, &QCalendarWidget::activated, this, [this](const QDate &d) {
        setDate(d);
        m_popup->hide();
        setFocus();
    });
    connect(m_calendar, &QCalendarWidget::clicked, this, [this](const QDate &d) {
        setDate(d);
        m_popup->hide();
        setFocus();
    });
    // A typed date is written out in full once the field is left: "1,3,2017" reads "01.03.2017".
    connect(this, &QLineEdit::editingFinished, this, [this] {
        const QDate d = date();
        // Only a valid date is rewritten, so text that holds no date stays for the user to
        // correct.
        if (d.isValid() && text() != d.toString(Format))
            setDate(d);
    });
}

QDate DateField::date() const
{
    int d = 0, m = 0, y = 0;
    if (!parts(text(), &d, &m, &y))
        return {};
    const QDate date(y, m, d);
    // A date before the minimum counts as no date, just as an impossible one does: with minimum
    // 01.01.2017, "31.12.2016" gives a null date.
    return date.isValid() && (!m_minimum.isValid() || date >= m_minimum) ? date : QDate();
}

void DateField::setDate(const QDate &date)
{
    setText(date.isValid() ? date.toString(Format) : QString());
}

bool DateField::isBlank() const { return text().trimmed().isEmpty(); }

QString DateField::fault() const
{
    // The checks run in the same order as in date(): a blank field first, then the shape, then
    // whether the day exists, then the minimum. An empty result means date() is valid or the field
    // is blank.
    if (isBlank())
        return {};
    int d = 0, m = 0, y = 0;
    if (!parts(text(), &d, &m, &y))
        return QStringLiteral("«%1» не является датой: введите ее в виде ДД.ММ.ГГГГ, например 20.01.2017, или "
                              "выберите в календаре")
            .arg(text());
    const QDate date(y, m, d);
    if (!date.isValid())
        return QStringLiteral("даты «%1» не существует: проверьте день и месяц").arg(text());
    if (m_minimum.isValid() && date < m_minimum)
        return QStringLiteral("дата не может быть раньше %1").arg(m_minimum.toString(Format));
    return {};
}

void DateField::setMinimumDate(const QDate &date)
{
    m_minimum = date;
    // The calendar gets the same bound, so earlier days cannot be picked there either.
    m_calendar->setMinimumDate(date);
}

void DateField::showCalendar()
{
    // The field's date, or today for a blank field (or one that holds no date).
    const QDate shown = date().isValid() ? date() : QDate::currentDate();
    m_calendar->setSelectedDate(shown);
    m_calendar->setCurrentPage(shown.year(), shown.month());
    m_popup->adjustSize();
    // The popup goes below the field by default. If it would pass the bottom of the screen's
    // available area, it goes above the field instead, and it is shifted sideways to stay inside
    // that area.
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen *s = screen()) {
        const QRect area = s->availableGeometry();
        if (at.y() + m_popup->height() > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - m_popup->height());
        at.setX(qBound(area.left(), at.x(), area.right() - m_popup->width()));
    }
    m_popup->move(at);
    m_popup->show();
    m_calendar->setFocus();
}

void DateField::keyPressEvent(QKeyEvent *e)
{
    // F4 and Alt+Down open the calendar and are not passed on; every other key edits the text as
    // usual.
    if (e->key() == Qt::Key_F4 || (e->key() == Qt::Key_Down && (e->modifiers() & Qt::AltModifier))) {
        showCalendar();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

} // namespace kal
