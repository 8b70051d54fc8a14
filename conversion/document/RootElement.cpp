/*
 * Finds a document's root element by running expat over its first bytes and stopping at the first
 * start tag. The handler leaves the name in a struct on the caller's stack, and the project file
 * test compares it with one fixed name.
 */
#include "RootElement.h"

#include "Files.h"

#include <expat.h>

#include <memory>

namespace tavrin {

namespace {

struct Sniffer {
    XML_Parser parser = nullptr;
    std::optional<std::string> root;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**)
{
    auto* sniffer = static_cast<Sniffer*>(data);
    sniffer->root = name;
    // Stopping for good here keeps a later start tag from overwriting the root.
    XML_StopParser(sniffer->parser, XML_FALSE);
}

} // namespace

std::optional<std::string> RootElementName(std::string_view head)
{
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    if (!parser)
        return std::nullopt;
    Sniffer sniffer;
    sniffer.parser = parser.get();
    XML_SetUserData(parser.get(), &sniffer);
    XML_SetStartElementHandler(parser.get(), OnStart);
    // Not final: the head may end anywhere, and only its first tag matters.
    XML_Parse(parser.get(), head.data(), static_cast<int>(std::min<std::size_t>(head.size(), 1u << 20)), XML_FALSE);
    // The parse status is not consulted, since stopping in the handler itself makes expat report
    // an error.
    return sniffer.root;
}

bool IsProjectFile(const std::string& path)
{
    platform::InputFile file;
    if (!file.Open(path))
        return false;
    std::string head(64 * 1024, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const long long n = file.Read(head.data() + got, head.size() - got);
        // A failed read counts as the end: whatever arrived before it is still examined.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Cuts off the unfilled zero bytes, which expat would otherwise parse as content.
    head.resize(got);
    const auto root = RootElementName(head);
    return root && *root == "REVAVProject";
}

} // namespace tavrin
