// tavrin-convert: the command-line companion of the desktop program. It shows
// a project file as the tree view would, converts a project folder without a
// window, shows the plan of a conversion before it happens, restores the
// original layout, and exports a converted copy, for one project or a whole
// card. The commands are those of the table in Commands.cpp.

#include "CommandLine.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "Help.h"
#include "Messages.h"
#include "Platform.h"

#include <csignal>
#include <string>
#include <vector>

int main(int systemArgc, char** systemArgv)
{
#ifdef SIGPIPE
    // A closed pipe is a failed write, reported like any other.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // UTF-8 in, UTF-8 out, on every system.
    tavrin::platform::UseUtf8Console();
    std::vector<std::string> texts = tavrin::platform::CommandLineArguments(systemArgc, systemArgv);
    std::vector<char*> arguments;
    for (std::string& text : texts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);

    CommandLine line;
    const std::string problem = ReadCommandLine(static_cast<int>(texts.size()), arguments.data(), line);
    if (line.version) {
        PrintVersion();
        return FinishOutput(tavrin::kOk);
    }
    if (!problem.empty())
        return UsageError(problem);
    std::vector<std::string>& operands = line.invocation.operands;
    if (line.help) {
        const CommandEntry* command = operands.empty() ? nullptr : FindCommand(operands[0]);
        if (command)
            PrintCommandHelp(*command);
        else
            PrintHelp();
        return FinishOutput(tavrin::kOk);
    }
    if (operands.empty())
        return UsageError("missing command");
    const std::string name = operands[0];
    operands.erase(operands.begin());
    const CommandEntry* command = FindCommand(name);
    if (!command)
        return UsageError("unknown command '" + name + "'");
    if (const std::string wrong = UsageProblem(*command, line.given, operands.size()); !wrong.empty())
        return UsageError(wrong);
    return command->run(*command, line.invocation);
}
