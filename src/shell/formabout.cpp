/*
 * Builds three small dialogs: a frameless about box with a painted emblem, the product line,
 * support links and two version labels; a notice for when no program opens PDF files, with a
 * download link; and a progress window with a gauge and a Cancel button. Links in both link
 * dialogs go through Dlg::openUrl, so a responder set on Dlg takes them instead of the desktop.
 * The constructors only lay out widgets. Callers run the dialogs and, for the about box, fill the
 * versions through setVersions.
 */
#include "formabout.h"
#include "dialogs.h"
#include "servicepage.h"
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kal {

// Paints a 96×96 emblem on a transparent pixmap: a rounded square inset 4 px with corner radius
// 16, and a leaf of two cubic curves. Both curves start and end at (24, 70), so the path closes on
// itself.
static QPixmap aboutPicture()
{
    QPixmap pm(96, 96);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(31, 95, 158));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 4, 88, 88), 16, 16);
    p.setBrush(QColor(120, 200, 140));
    QPainterPath leaf;
    leaf.moveTo(24, 70);
    leaf.cubicTo(24, 36, 52, 22, 74, 24);
    leaf.cubicTo(74, 54, 52, 74, 24, 70);
    p.drawPath(leaf);
    return pm;
}

TFormAbout::TFormAbout(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("TFormAbout"));
    // The selector names this dialog's object, so the border and white background are not
    // inherited by the labels inside it. With no window frame, this border is the box's only
    // visible edge.
    setStyleSheet(QStringLiteral("QDialog#TFormAbout { border: 1px solid #7fa3cc; background: white; }"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(24, 20, 24, 16);
    auto *pic = new QLabel;
    pic->setPixmap(aboutPicture());
    pic->setAlignment(Qt::AlignHCenter);
    v->addWidget(pic);
    auto *product = new QLabel(QStringLiteral("Kalvora 2-ТП (воздух)"));
    product->setAlignment(Qt::AlignHCenter);
    product->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold; color: #12375e;"));
    v->addWidget(product);
    auto *line = new QLabel(QStringLiteral("Формирование государственной статистической отчетности по форме № 2-ТП (воздух)."));
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignHCenter);
    v->addWidget(line);
    auto *grid = new QFormLayout;
    // The support address is both the link text and its target. linkActivated passes it to
    // Dlg::openUrl, so a responder can take the hand-over.
    siteLink = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(ServicePage::siteUrl()));
    siteLink->setObjectName(QStringLiteral("siteLink"));
    siteLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(siteLink, &QLabel::linkActivated, this, [](const QString &url) { Dlg::openUrl(QUrl(url)); });
    grid->addRow(QStringLiteral("Сайт технической поддержки:"), siteLink);
    grid->addRow(QStringLiteral("Email:"), new QLabel(ServicePage::supportMail()));
    // The version labels start empty and keep that text until setVersions is called.
    programVersionLabel = new QLabel;
    programVersionLabel->setObjectName(QStringLiteral("programVersion"));
    baseVersionLabel = new QLabel;
    baseVersionLabel->setObjectName(QStringLiteral("baseVersion"));
    grid->addRow(QStringLiteral("Версия программы:"), programVersionLabel);
    grid->addRow(QStringLiteral("Версия базы:"), baseVersionLabel);
    v->addLayout(grid);
    okButton = new QPushButton(QStringLiteral("Ok"));
    okButton->setObjectName(QStringLiteral("okButton"));
    // As the default button, Ok is pressed by Enter and accepts the dialog.
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    auto *h = new QHBoxLayout;
    h->addStretch(1);
    h->addWidget(okButton);
    h->addStretch(1);
    v->addLayout(h);
}

void TFormAbout::setVersions(const QString &programVersion, const QString &baseVersion)
{
    programVersionLabel->setText(programVersion);
    baseVersionLabel->setText(baseVersion);
}

TFormGetReader::TFormGetReader(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormGetReader"));
    setWindowTitle(QStringLiteral("Ошибка"));
    auto *v = new QVBoxLayout(this);
    // Three adjacent string literals are joined by the compiler into one message. Word wrap,
    // together with the fixed width set below, keeps it in a 460 px column.
    auto *t = new QLabel(QStringLiteral("Не удалось найти приложение, ассоциированное с расширением файлов pdf. "
                                        "Установите программное обеспечение для просмотров файлов указанного типа, "
                                        "например Adobe Reader."));
    t->setWordWrap(true);
    v->addWidget(t);
    v->addWidget(new QLabel(QStringLiteral("Получить программу Adobe Reader можно по следующей ссылке:")));
    auto *link = new QLabel(QStringLiteral("<a href=\"https://get.adobe.com/reader/\">https://get.adobe.com/reader/</a>"));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(link, &QLabel::linkActivated, this, [](const QString &url) { Dlg::openUrl(QUrl(url)); });
    v->addWidget(link);
    auto *ok = new QPushButton(QStringLiteral("Ок"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    v->addWidget(ok, 0, Qt::AlignHCenter);
    setFixedWidth(460);
}

TFormUpdate::TFormUpdate(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFormUpdate"));
    setWindowTitle(QStringLiteral("Обновление"));
    auto *v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Состояние")));
    auto *gauge = new QProgressBar;
    // The gauge counts percent, 0 to 100, and its format shows the value as a percentage.
    gauge->setRange(0, 100);
    gauge->setValue(0);
    gauge->setFormat(QStringLiteral("%p%"));
    v->addWidget(gauge);
    auto *file = new QLabel;
    file->setAlignment(Qt::AlignRight);
    v->addWidget(file);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"));
    // The click closes nothing. Answering Yes only sets cancelled, so whatever drives the window
    // must read that flag itself.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (Dlg::askYesNo(QStringLiteral("Отменить загрузку?")))
            cancelled = true;
    });
    v->addWidget(cancel, 0, Qt::AlignHCenter);
}

} // namespace kal
