#pragma once

// Which element a file's document starts with, read from its beginning only:
// enough to tell a project file among many other files on a card.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The name of the first element in `head`, the first bytes of a file (with
// whatever byte order mark, XML declaration, comments, instructions and
// document type come first); none when `head` holds no start tag or is not
// XML.
std::optional<std::string> RootElementName(std::string_view head);

// True when the file at `path` is an XML file whose root element is
// REVAVProject; only its first 64 KiB are read.
bool IsProjectFile(const std::string& path);

} // namespace tavrin
