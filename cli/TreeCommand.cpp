#include "TreeCommand.h"

#include "EscapeControls.h"
#include "ExitStatus.h"
#include "TreeText.h"
#include "XmlDoc.h"

#include <cstdio>

int RunTreeCommand(const std::string& file)
{
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    // Deep documents print long lines of indentation: write in large blocks.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    std::string line, text;
    tavrin::ForEachTreeItem(doc, [&](tavrin::XmlNode node, std::size_t depth) {
        line.assign(depth * 2, ' ');
        text.clear();
        tavrin::AppendTreeItemText(node, text);
        tavrin::AppendEscapedControls(text, line);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    });
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kOk : kError;
}
