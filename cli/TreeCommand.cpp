#include "TreeCommand.h"

#include "Error.h"
#include "ExitStatus.h"
#include "Files.h"
#include "Messages.h"
#include "TreeText.h"
#include "XmlDoc.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace {

// A reader that closed the pipe early (`tavrin-convert tree FILE | head -1`)
// has all it wanted: the program ends quietly, as the standard tools do, by
// the signal such a write raises by default.
[[noreturn]] void EndOnClosedPipe()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
#endif
    std::_Exit(tavrin::kError);
}

int PrintTree(const std::string& file)
{
    constexpr std::size_t kIndent = 2;
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    // A small file may still hold a tree of gigabytes (deep nesting around
    // shared entity content): it is measured before anything is printed and
    // refused whole, as a file that is not well-formed is, at the place in
    // the file where it passes the bound.
    const std::uint64_t limit = tavrin::TreePrintLimit(doc, kIndent);
    tavrin::XmlNode passedAt;
    if (tavrin::PrintedTreeSize(doc, kIndent, limit, &passedAt) > limit) {
        const std::string uri = tavrin::FileUri(tavrin::platform::AbsolutePath(file));
        const std::string description = "the tree would print more than " + std::to_string(limit) + " bytes";
        const auto where = tavrin::XmlDoc::FindNodePosition(file, passedAt.Index());
        if (!where)
            throw tavrin::Error(tavrin::FormatText("In '%s': %s", {uri, description}));
        throw tavrin::Error(tavrin::FormatText("In '%s' (line %s pos %s): %s",
                                               {uri, std::to_string(where->line), std::to_string(where->column),
                                                description}));
    }

    // Deep documents print long lines of indentation: write in large blocks.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    std::string line;
    // Once a write fails (a reader that closed the pipe, a full disk) the
    // rest is not written: errno keeps the first failure's reason.
    bool failed = false;
    tavrin::ForEachTreeItem(doc, [&](tavrin::XmlNode node, std::size_t depth) {
        if (failed)
            return;
        tavrin::MakeTreeLine(node, depth, kIndent, line);
        failed = std::fwrite(line.data(), 1, line.size(), stdout) != line.size();
    });
    if (failed)
        return tavrin::kError;
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? tavrin::kOk : tavrin::kError;
}

} // namespace

int RunTreeCommand(const CommandEntry&, Invocation& invocation)
{
    const std::string& file = invocation.operands.front();
    try {
        const int status = PrintTree(file);
        if (status != tavrin::kOk) {
            if (errno == EPIPE)
                EndOnClosedPipe();
            PrintMessage("standard output", std::generic_category().message(errno));
        }
        return status;
    } catch (const std::exception& e) {
        ReportError(file, e.what());
        return tavrin::kError;
    }
}
