// How an error raised in a handler reaches the user, and what the user's
// answer does.

#include "UiTestSupport.h"

#include "Error.h"
#include "ErrorBox.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <new>
#include <string>
#include <vector>

namespace tavrin::ui::test {
namespace {

// Starts with two line breaks, so a test can put it straight after the expected first line of the
// message. The comparisons are exact, so a change to this wording in the box has to be made here
// too.
const QString kInstructions =
    QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.");

TEST(ErrorBox, TitleIsTheProgramFileNameWithoutFolderAndExtension)
{
    // Compared with the name of the test executable itself, so renaming that target means changing
    // this string.
    EXPECT_EQ(ApplicationTitle(), QStringLiteral("ui_tests"));
}

TEST(ErrorBox, TextAddsAFullStopOnlyWhenMissing)
{
    // Only the last character decides. "Ends with a bang!" still gets a stop and becomes "!.", a
    // trailing space is kept and gives " .", and an empty message becomes a lone ".".
    const std::vector<std::pair<QString, QString>> cases = {
        {"Unable to open file \"/x/a.xml\"", "Unable to open file \"/x/a.xml\"."},
        {"Already ends in one.", "Already ends in one."},
        {"Ends with a bang!", "Ends with a bang!."},
        {"Ends with space ", "Ends with space ."},
        {"Ellipsis...", "Ellipsis..."},
        {"", "."},
    };
    for (const auto& [message, first] : cases) {
        SCOPED_TRACE(message.toStdString());
        EXPECT_EQ(ErrorBoxText(message), first + kInstructions);
    }
}

TEST(ErrorBox, BoxHasErrorIconTitleAndOkCancelWithOkDefault)
{
    const auto box = MakeErrorBox(nullptr, QStringLiteral("It broke"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), ApplicationTitle());
    // The message goes in without a full stop, so this also shows that the box applies the same
    // text rule as ErrorBoxText.
    EXPECT_EQ(box->text(), QStringLiteral("It broke.") + kInstructions);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
}

TEST(ErrorBox, OnlyOkGoesOnEveryOtherAnswerEndsTheProgram)
{
    // `ends` says whether the callback handed to ShowErrorBox must have run once the box is
    // answered.
    struct Case {
        const char* answer;
        std::function<void(QMessageBox*)> give;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"OK", [](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); }, false},
        {"Enter", [](QMessageBox* box) {
             // The key goes to the box and not to a button, so it is the default button that has
             // to take it.
             QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             QCoreApplication::sendEvent(box, &enter);
         }, false},
        {"Cancel", [](QMessageBox* box) { box->button(QMessageBox::Cancel)->click(); }, true},
        {"Escape", [](QMessageBox* box) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(box, &escape);
         }, true},
        {"close box", [](QMessageBox* box) { box->close(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        bool seen = false;
        // Set up before ShowErrorBox, because the answer has to be given while that call is still
        // running; `ended` is checked as soon as it returns.
        WhenModalOpens([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            seen = true;
            c.give(box);
        });
        bool ended = false;
        // The callback takes the place of ending the program, so the test process lives on to the
        // next case.
        ShowErrorBox(nullptr, QStringLiteral("It broke"), [&] { ended = true; });
        // Without this check the "OK" and "Enter" cases would pass even if no box had opened,
        // since `ended` starts out false.
        EXPECT_TRUE(seen);
        EXPECT_EQ(ended, c.ends);
    }
}

TEST(ErrorBox, GuardCatchesEverythingAndHandsOnTheMessage)
{
    struct Case {
        const char* name;
        std::function<void()> body;
        QStringList reported;
    };
    // The bytes C3 BC are one character in UTF-8, so a message decoded as Latin-1 would show two
    // and fail. The thrown 42 has no what() to read, hence the fixed text.
    const std::vector<Case> cases = {
        {"no error", [] {}, {}},
        {"core error", [] { throw Error("\"99999999999\" is an invalid integer"); },
         {"\"99999999999\" is an invalid integer"}},
        {"UTF-8 message", [] { throw Error("Unable to open file \"/tmp/\xC3\xBC.xml\""); },
         {QString::fromUtf8("Unable to open file \"/tmp/\xC3\xBC.xml\"")}},
        {"standard exception", [] { throw std::bad_alloc(); }, {"std::bad_alloc"}},
        {"anything else", [] { throw 42; }, {"Unknown error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList reported;
        RunGuarded(c.body, [&](const QString& message) { reported << message; });
        // Comparing the whole list catches a message reported twice as well as one reported when
        // nothing was thrown.
        EXPECT_EQ(reported, c.reported);
    }
}

} // namespace
} // namespace tavrin::ui::test
