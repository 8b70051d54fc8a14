#include "AboutDialog.h"

#include "Pictures.h"
#include "ProductSettings.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>

#include <algorithm>

namespace tavrin::ui {

namespace {

QFont PixelFont(const QFont& base, int pixels, const QString& family = {})
{
    QFont font = base;
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPixelSize(pixels);
    return font;
}

// The layout was made for fonts narrower than some systems have: a one-line
// text that does not fit its box gets a wider box around the same centre,
// moved back inside the panel where needed, instead of being cut off.
void KeepTextInSight(QLabel* label)
{
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2;
    if (needed <= label->width())
        return;
    const QRect box = label->geometry();
    const int room = label->parentWidget()->width();
    const int left = std::clamp(box.left() + (box.width() - needed) / 2, 0, std::max(0, room - needed));
    label->setGeometry(left, box.top(), needed, box.height());
}

QLabel* CentredText(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setFont(PixelFont(label->font(), 13));
    return label;
}

} // namespace

TAboutForm::TAboutForm(QWidget* mainForm)
    : QWidget(mainForm, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::MSWindowsFixedSizeDialogHint)
{
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    setWindowTitle(QStringLiteral("AboutForm"));
    setFixedSize(kWidth, kHeight);

    Panel1 = new QWidget(this);
    Panel1->setGeometry(8, 8, 432, 280);
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(white);

    Label7 = new QLabel(QStringLiteral("Software written by"), Panel1);
    Label7->setGeometry(160, 16, 110, 16);
    Label7->setFont(PixelFont(Label7->font(), 13, QStringLiteral("Arial")));
    Label7->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    KeepTextInSight(Label7);

    Image2 = new QLabel(Panel1);
    const QPixmap banner = LoadPicture(product::kBannerPicture);
    Image2->setPixmap(banner);
    Image2->setGeometry(24, 48, 381, 57);
    if (!banner.isNull())
        Image2->resize(banner.size()); // sized to its picture

    BitBtn1 = new QPushButton(Panel1);
    BitBtn1->setGeometry(16, 136, 176, 84);
    const QPixmap donate = LoadPicture(product::kDonatePicture);
    BitBtn1->setIcon(QIcon(donate));
    BitBtn1->setIconSize(donate.size());
    BitBtn1->setToolTip(QString::fromUtf8(product::kDonationUrl));
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    StaticText2 = CentredText(
        Panel1,
        QStringLiteral("This software is free so please donate to help support the software and site costs."),
        QRect(208, 136, 197, 48));
    StaticText3 = CentredText(Panel1, QStringLiteral("For support and questions"), QRect(232, 190, 157, 16));
    StaticText4 = CentredText(Panel1, QStringLiteral("please write to ") + QString::fromUtf8(product::kSupportEmail),
                              QRect(207, 206, 216, 17));
    StaticText3->setWordWrap(false);
    KeepTextInSight(StaticText3);
    StaticText4->setWordWrap(false);
    StaticText4->setTextInteractionFlags(Qt::TextSelectableByMouse);
    KeepTextInSight(StaticText4);

    ButtonClose = new QPushButton(QStringLiteral("OK"), Panel1);
    ButtonClose->setGeometry(178, 244, 75, 25);
    ButtonClose->setDefault(true);
    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });

    LabelVersion = new QLabel(QString::fromUtf8(product::kVersionText), Panel1);
    LabelVersion->setGeometry(326, 248, 90, 17);
    LabelVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

QPoint TAboutForm::CentredPosition(const QPoint& mainTopLeft, const QSize& mainSize)
{
    // Integer division truncating toward zero, also when the main window is
    // the smaller one.
    return {mainTopLeft.x() + (mainSize.width() - kWidth) / 2, mainTopLeft.y() + (mainSize.height() - kHeight) / 2};
}

void TAboutForm::BitBtn1Click()
{
    try {
        if (OpenUrl)
            OpenUrl(QUrl(QString::fromUtf8(product::kDonationUrl)));
    } catch (...) {
        // The result of opening the page is not used, a failure included.
    }
}

void TAboutForm::ButtonCloseClick()
{
    close(); // a top-level widget that is not deleted on close is only hidden
}

QPoint TAboutForm::MovePosition(const QPoint& wanted, const QPoint& ownFrame, const QPoint& mainFrame)
{
    return ownFrame.isNull() ? wanted + mainFrame : wanted;
}

void TAboutForm::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) {
        // The first showing went 20 px higher than the later ones: the
        // system had no frame for it yet.
        if (const QWidget* main = parentWidget())
            move(MovePosition(CentredPosition(main->pos(), main->size()), geometry().topLeft() - pos(),
                              main->geometry().topLeft() - main->pos()));
    }
    QWidget::showEvent(event);
}

void TAboutForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        ButtonCloseClick();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace tavrin::ui
