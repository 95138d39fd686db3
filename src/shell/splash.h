#pragma once
#include <QImage>
#include <QTimer>
#include <QWidget>

namespace kal {

// The start-up picture: 600 × 400 with alpha, the version drawn on it, fading in.
class TFormSplash : public QWidget {
    Q_OBJECT
public:
    explicit TFormSplash(const QString &version, QWidget *parent = nullptr);
    int alpha() const { return m_alpha; }
    bool isFading() const { return m_timer.isActive(); }
    const QImage &picture() const { return m_picture; }
    void tick(); // one step of the fade-in

protected:
    void paintEvent(QPaintEvent *) override;

private:
    static QImage makePicture(const QString &version);
    QImage m_picture;
    QTimer m_timer;
    int m_alpha = 0;
};

} // namespace kal
