// The about dialog: shown without being modal, centred over the main window
// each time it appears, hidden (never destroyed) by OK or its close box.

#include "UiTestSupport.h"

#include "ProductSettings.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <vector>

namespace tavrin::ui::test {
namespace {

using AboutDialogTest = MainWindowTest;

TEST(AboutDialogPosition, IsCentredByIntegerDivisionTowardZero)
{
    struct Case {
        QPoint mainTopLeft;
        QSize mainSize;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {{0, 0}, {650, 145}, {100, -76}},     // small main window: the dialog is the larger one
        {{0, 0}, {1129, 822}, {340, 262}},    // large main window
        {{200, 100}, {1129, 822}, {540, 362}}, // main window moved
        {{0, 0}, {448, 296}, {0, 0}},         // -1 / 2 is 0, not -1
        {{0, 0}, {446, 294}, {-1, -1}},
        {{10, 20}, {450, 298}, {10, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mainSize.width() << "x" << c.mainSize.height());
        EXPECT_EQ(TAboutForm::CentredPosition(c.mainTopLeft, c.mainSize), c.expected);
    }
}

TEST_F(AboutDialogTest, AboutShowsItCentredOverTheMainWindowAtBothSizes)
{
    TAboutForm* about = form->AboutForm;
    EXPECT_EQ(about->windowTitle(), QStringLiteral("AboutForm"));
    EXPECT_EQ(about->size(), QSize(449, 297));

    for (const QPoint expected : {QPoint(100, -76), QPoint(340, 262)}) {
        form->ButtonSmallBig1->click();
        EXPECT_TRUE(about->isVisible());
        EXPECT_FALSE(about->isModal());
        EXPECT_EQ(about->pos(), expected);
        about->ButtonClose->click();
        EXPECT_FALSE(about->isVisible());
        form->ButtonSmallBig->click(); // the next round with the other size
    }
}

TEST_F(AboutDialogTest, CloseBoxHidesItAndAboutShowsTheSameDialogAgain)
{
    TAboutForm* about = form->AboutForm;
    form->ButtonSmallBig1->click();
    form->ButtonSmallBig1->click(); // while open: no second dialog
    EXPECT_EQ(form->findChildren<TAboutForm*>().size(), 1);
    EXPECT_TRUE(about->isVisible());

    about->close(); // the close box
    EXPECT_FALSE(about->isVisible());
    EXPECT_EQ(form->findChildren<TAboutForm*>().size(), 1);

    form->ButtonSmallBig->click(); // the main window is large now
    form->ButtonSmallBig1->click();
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->pos(), QPoint(340, 262)); // placed anew when it reappears
    EXPECT_TRUE(form->isVisible()); // both windows stay usable
    EXPECT_TRUE(form->isEnabled());
}

TEST_F(AboutDialogTest, ReturnAndEscapeCloseIt)
{
    TAboutForm* about = form->AboutForm;
    std::vector<QUrl> opened;
    about->OpenUrl = [&](const QUrl& url) { opened.push_back(url); };
    struct Case {
        Qt::Key key;
        QWidget* focus;
    };
    for (const Case& c : {Case{Qt::Key_Return, about->ButtonClose}, Case{Qt::Key_Enter, about->ButtonClose},
                          Case{Qt::Key_Escape, about->ButtonClose}, Case{Qt::Key_Escape, about->BitBtn1},
                          Case{Qt::Key_Return, about->Panel1}}) {
        SCOPED_TRACE(testing::Message() << "key " << c.key);
        form->ButtonSmallBig1->click();
        ASSERT_TRUE(about->isVisible());
        QTest::keyClick(c.focus, c.key);
        EXPECT_FALSE(about->isVisible());
    }
    EXPECT_TRUE(opened.empty());
    // Other keys leave it open.
    form->ButtonSmallBig1->click();
    QTest::keyClick(about->Panel1, Qt::Key_A);
    EXPECT_TRUE(about->isVisible());
}

// Qt's offscreen platform knows a window's frame before it is first shown,
// so the case where a window manager adds the frame only after the first
// showing is checked on the rule itself.
TEST(AboutDialogPosition, BeforeItsFrameExistsTheContentGoesBelowThePositionByTheMainWindowsFrame)
{
    struct Case {
        QPoint ownFrame, mainFrame, expected;
    };
    const QPoint wanted(340, 262);
    for (const Case& c : {Case{{0, 0}, {1, 20}, {341, 282}}, // first showing under a window manager
                          Case{{1, 20}, {1, 20}, wanted},   // later: Qt allows for the frame itself
                          Case{{0, 0}, {0, 0}, wanted}})    // no frames at all
        EXPECT_EQ(TAboutForm::MovePosition(wanted, c.ownFrame, c.mainFrame), c.expected);
}

TEST_F(AboutDialogTest, PictureButtonOpensTheDonationPageAndKeepsTheDialogOpen)
{
    TAboutForm* about = form->AboutForm;
    std::vector<QUrl> opened;
    about->OpenUrl = [&](const QUrl& url) { opened.push_back(url); };
    form->ButtonSmallBig1->click();
    about->BitBtn1->click();

    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QString::fromUtf8(product::kDonationUrl)));
    EXPECT_TRUE(opened[0].isValid());
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->BitBtn1->text().isEmpty());
    EXPECT_FALSE(about->BitBtn1->icon().isNull());
}

TEST_F(AboutDialogTest, ShowsTheProductSettings)
{
    TAboutForm* about = form->AboutForm;
    EXPECT_EQ(about->StaticText4->text(), QStringLiteral("please write to ") + QString::fromUtf8(product::kSupportEmail));
    EXPECT_EQ(about->LabelVersion->text(), QStringLiteral("V 1.02"));
    ASSERT_FALSE(about->Image2->pixmap().isNull());
    EXPECT_EQ(about->Image2->size(), about->Image2->pixmap().size()); // sized to its picture
    EXPECT_EQ(about->Image2->pos(), QPoint(24, 48));

    // Every one-line text is in sight: in its box of the layout when the font
    // allows, otherwise in a wider box on the same line inside the panel.
    struct Text {
        const QLabel* label;
        QRect layoutBox;
    };
    for (const Text& t : {Text{about->Label7, {160, 16, 110, 16}}, Text{about->StaticText3, {232, 190, 157, 16}},
                          Text{about->StaticText4, {207, 206, 216, 17}}}) {
        SCOPED_TRACE(t.label->text().toStdString());
        const int needed = t.label->fontMetrics().horizontalAdvance(t.label->text());
        if (needed < t.layoutBox.width()) {
            EXPECT_EQ(t.label->geometry(), t.layoutBox);
        } else {
            EXPECT_GE(t.label->width(), needed);
            EXPECT_EQ(t.label->y(), t.layoutBox.y());
            EXPECT_TRUE(about->Panel1->rect().contains(t.label->geometry()));
        }
    }
    const QLabel* wrapped = about->StaticText2;
    EXPECT_LE(wrapped->heightForWidth(wrapped->width()), wrapped->height());
}

} // namespace
} // namespace tavrin::ui::test
