/*
 * Shows a frameless, translucent start-up card that fades in. The picture is drawn once, in the
 * constructor, and paintEvent copies it with Source composition so the rounded card's transparent
 * corners stay transparent. Every 15 ms the timer raises the opacity by 15 of 255, so the card is
 * fully opaque after 17 ticks, about 255 ms.
 */
#include "splash.h"
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace kal {

TFormSplash::TFormSplash(const QString &version, QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("TFormSplash"));
    // A translucent background is needed for the transparent pixels around the rounded card to
    // show through.
    setAttribute(Qt::WA_TranslucentBackground);
    m_picture = makePicture(QStringLiteral("версия ") + version);
    setFixedSize(m_picture.size());
    // The card is centred on the primary screen; if there is none, it keeps its default position.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
    // The window starts fully transparent, and tick raises its opacity.
    setWindowOpacity(0.0);
    m_timer.setInterval(15);
    connect(&m_timer, &QTimer::timeout, this, &TFormSplash::tick);
    m_timer.start();
}

void TFormSplash::tick()
{
    // After 17 ticks m_alpha is exactly 255, so the opacity is already 1. The 18th tick reaches
    // 270, is clamped to 255 and stops the timer.
    m_alpha += 15;
    if (m_alpha > 255) {
        m_alpha = 255;
        m_timer.stop();
    }
    setWindowOpacity(m_alpha / 255.0);
    update();
}

void TFormSplash::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Source copies each pixel with its alpha instead of blending it over whatever the widget held
    // before.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, m_picture);
}

QImage TFormSplash::makePicture(const QString &versionText)
{
    // The card is inset 8 pixels on each side, with 22-pixel corner radii. The premultiplied image
    // is cleared to transparent so the margin and corners stay empty.
    QImage img(600, 400, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(8, 8, 584, 384), 22, 22);
    QLinearGradient g(0, 0, 600, 400);
    g.setColorAt(0, QColor(24, 86, 148, 245));
    g.setColorAt(1, QColor(12, 46, 92, 245));
    p.fillPath(card, g);
    // a soft sky band with a leaf-like mark
    p.setPen(Qt::NoPen);
    p.save();
    // The clip keeps the large ellipse inside the card, so it does not spill into the transparent
    // margin.
    p.setClipPath(card);
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawEllipse(QPointF(120, 330), 260, 120);
    p.restore();
    p.setBrush(QColor(120, 200, 140, 230));
    QPainterPath leaf;
    leaf.moveTo(70, 150);
    leaf.cubicTo(70, 80, 150, 60, 190, 70);
    leaf.cubicTo(190, 130, 140, 170, 70, 150);
    p.drawPath(leaf);

    p.setPen(Qt::white);
    QFont title(QStringLiteral("DejaVu Sans"), 30, QFont::Bold);
    p.setFont(title);
    p.drawText(QRect(60, 170, 500, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Kalvora"));
    QFont sub(QStringLiteral("DejaVu Sans"), 16);
    p.setFont(sub);
    p.drawText(QRect(60, 228, 500, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("2-ТП (воздух)"));
    QFont small(QStringLiteral("DejaVu Sans"), 9);
    p.setFont(small);
    p.setPen(QColor(220, 232, 245));
    p.drawText(QRect(60, 270, 480, 50), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Формирование государственной статистической отчетности по форме № 2-ТП (воздух)."));

    // The version at (457, 126), opaque over its bounding rectangle.
    QFont vf(QStringLiteral("Trebuchet MS"), 10);
    vf.setStyleStrategy(QFont::PreferAntialias);
    p.setFont(vf);
    // boundingRect measures the text from its baseline. Translating it to x 457 and baseline 126
    // plus ascent puts the rectangle's top at about y 126.
    const QRect bounds = p.fontMetrics().boundingRect(versionText).translated(457, 126 + p.fontMetrics().ascent());
    // Source makes the version's background exactly this opaque colour, replacing the gradient
    // beneath. SourceOver then blends the antialiased text on top.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(bounds, QColor(24, 70, 125));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(Qt::white);
    // drawText with a point takes y as the baseline, hence the ascent, which matches the filled
    // rectangle.
    p.drawText(457, 126 + p.fontMetrics().ascent(), versionText);
    p.end();
    return img;
}

} // namespace kal
