// The desktop program and tavrin-convert run the same projects the same
// way: each project is laid out twice, converted or restored once through
// the window's handlers and once through tavrin-convert, and the two
// folders must end alike, with the same logs saved, and the window must
// show what the exit status says (a summary for a run that went through,
// the old-project message for status 4, nothing else).

#include "UiTestSupport.h"

#include "Recordings.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <cctype>

#include <string>
#include <vector>

namespace tavrin::ui::test {
namespace {

using ::tavrin::test::TreeSnapshot;

// The logs a folder holds, by kind, without their times.
QStringList LogKinds(const QString& folder)
{
    QStringList kinds;
    for (const QString& name : QDir(folder).entryList({"Tavrin-Converter-*.txt"}, QDir::Files))
        kinds << name.section(QLatin1Char(' '), 0, 0);
    return kinds;
}

struct Case {
    const char* name;
    std::string xml;
    TreeSnapshot tree;
    bool restore;
    int exitStatus; // what tavrin-convert says
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class RunAgreementTest : public MainWindowTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RunAgreementTest, BothProgramsEndAlike)
{
    const Case& c = GetParam();
    TempFolder desktop, cli;
    for (const TempFolder* folder : {&desktop, &cli}) {
        ::tavrin::test::LayOutTree(folder->Path().toStdString(), c.tree);
        folder->Write("project.xml", c.xml);
    }

    QProcess convert;
    convert.start(QString::fromUtf8(TAVRIN_CONVERT_EXE),
                  {c.restore ? "restore" : "convert", "--quiet", cli.Path("project.xml")});
    ASSERT_TRUE(convert.waitForFinished(60000));
    const int status = convert.exitCode();
    EXPECT_EQ(status, c.exitStatus) << convert.readAllStandardError().toStdString();

    Load(desktop.Path("project.xml"));
    if (c.restore)
        form->RestoreOriginalLayout();
    else
        form->ButtonConvertTavrinproject->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    EXPECT_EQ(::tavrin::test::Recordings(desktop.Path().toStdString()),
              ::tavrin::test::Recordings(cli.Path().toStdString()));
    EXPECT_EQ(LogKinds(desktop.Path()), LogKinds(cli.Path()));
    const QString last = form->Memo1->document()->lastBlock().text();
    const bool summary = last.startsWith("Summary: ");
    EXPECT_EQ(summary, status == 0 || status == 5) << last.toStdString();
    EXPECT_EQ(!messages.isEmpty(), status == 4);
}

const std::string kUnsafeXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject><TrackList>
  <Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1/../../x_1.wav"/></Track>
</TrackList></REVAVProject>
)";

const std::string kOldXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject><TrackList><Track Name="Ch 1"><Region Name="Region_1.wav"/></Track></TrackList></REVAVProject>
)";

TreeSnapshot Without(TreeSnapshot tree, const std::string& path)
{
    tree.erase(path);
    return tree;
}

INSTANTIATE_TEST_SUITE_P(
    SameProjects, RunAgreementTest,
    ::testing::Values(
        Case {"convert", ::tavrin::test::kSmallProjectXml, ::tavrin::test::kSmallProjectBefore, false, 0},
        Case {"convert with a file missing", ::tavrin::test::kSmallProjectXml,
              Without(::tavrin::test::kSmallProjectBefore, "Ch2/Region_1.wav"), false, 5},
        Case {"restore", ::tavrin::test::kSmallProjectXml, ::tavrin::test::kSmallProjectConverted, true, 0},
        Case {"restore with nothing to restore", ::tavrin::test::kSmallProjectXml, ::tavrin::test::kSmallProjectBefore,
              true, 0},
        Case {"restore with an unsafe name only", kUnsafeXml, {{"Ch1/", ""}}, true, 5},
        Case {"convert an old project", kOldXml, {{"Ch1/", ""}, {"Ch1/Region_1.wav", "r1"}}, false, 4}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

} // namespace
} // namespace tavrin::ui::test
