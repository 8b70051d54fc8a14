#include "StartUp.h"

#include "MainUnit.h"
#include "ProductSettings.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace tavrin::ui {

namespace {

// The parser the program's options are read with. "--" ends the options, so
// a project file whose name starts with "-" can still be named.
void DefineOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Regroups the region files of a Tavrin mixer's project folder per region and names them "
                       "after track number and channel name. Opens the window; with PROJECT.xml, loads that "
                       "project file."));
    parser.addHelpOption();
    // -v (Qt's letter) and -V (tavrin-convert's) both ask for the version.
    parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("V"), QStringLiteral("version")},
                                        QStringLiteral("Displays version information.")));
    parser.addPositionalArgument(QStringLiteral("PROJECT.xml"), QStringLiteral("The project file to load."),
                                 QStringLiteral("[PROJECT.xml]"));
}

QString ProjectFileArgument(const QStringList& arguments)
{
    QCommandLineParser parser;
    DefineOptions(parser);
    if (!parser.parse(arguments) || parser.positionalArguments().isEmpty())
        return {};
    return parser.positionalArguments().first();
}

} // namespace

std::optional<CommandLineAnswer> AnswerCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    DefineOptions(parser);
    // Options the parser does not know may be Qt's own (-platform, -style),
    // which the application object takes: they open the window.
    if (!parser.parse(arguments))
        return std::nullopt;
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        // Asked before the application object exists, the parser does not
        // know the program's name.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("tavrin-project-converter"));
        return CommandLineAnswer{text, 0};
    }
    if (parser.isSet(QStringLiteral("version")))
        return CommandLineAnswer{QStringLiteral("tavrin-project-converter ") +
                                     QString::fromUtf8(product::kVersionText) + QLatin1Char('\n'),
                                 0};
    return std::nullopt;
}

void StartMainWindow(TForm1& form, const QStringList& arguments)
{
    form.show();
    if (const QString file = ProjectFileArgument(arguments); !file.isEmpty())
        form.LoadXmlFile(QFileInfo(file).absoluteFilePath());
}

} // namespace tavrin::ui
