#include "TreeCommand.h"

#include "Error.h"
#include "ExitStatus.h"
#include "Files.h"
#include "TreeText.h"
#include "XmlDoc.h"

#include <cstdint>
#include <cstdio>

int RunTreeCommand(const std::string& file)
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
