// The inputs a document is parsed from: a file, or bytes already in memory.

#include "Error.h"
#include "Platform.h"
#include "ProjectFileBytes.h"
#include "XmlBuilder.h"
#include "XmlDoc.h"

#include <algorithm>
#include <cstring>

namespace tavrin {

namespace {

long long ReadFromFile(void* source, char* buffer, std::size_t size)
{
    return static_cast<platform::InputFile*>(source)->Read(buffer, size);
}

// A file whose start was read ahead (to be looked at before the parser
// sees any of it): that start, then the rest of the file.
struct ReadAheadSource {
    platform::InputFile* file = nullptr;
    std::string head;
    std::size_t position = 0;
    bool failed = false; // reading the start failed where it ends
};

long long ReadAfterHead(void* source, char* buffer, std::size_t size)
{
    auto* s = static_cast<ReadAheadSource*>(source);
    if (s->position < s->head.size()) {
        const std::size_t n = std::min(size, s->head.size() - s->position);
        std::memcpy(buffer, s->head.data() + s->position, n);
        s->position += n;
        return static_cast<long long>(n);
    }
    return s->failed ? -1 : s->file->Read(buffer, size);
}

struct MemorySource {
    std::string_view bytes;
    std::size_t position = 0;
};

long long ReadFromMemory(void* source, char* buffer, std::size_t size)
{
    auto* m = static_cast<MemorySource*>(source);
    const std::size_t n = std::min(size, m->bytes.size() - m->position);
    std::memcpy(buffer, m->bytes.data() + m->position, n);
    m->position += n;
    return static_cast<long long>(n);
}

} // namespace

void XmlDoc::LoadFromFile(const std::string& path)
{
    Clear();
    platform::InputFile file;
    if (!file.Open(path))
        throw Error(FormatText("Unable to open file \"%s\"", {path}));
    const std::string fileName = platform::AbsolutePath(path);
    ReadAheadSource source;
    source.file = &file;
    source.head.resize(kTextCheckBytes);
    std::size_t got = 0;
    while (got < kTextCheckBytes) {
        const long long n = file.Read(source.head.data() + got, kTextCheckBytes - got);
        if (n <= 0) {
            source.failed = n < 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    source.head.resize(got);
    RefuseIfPlainlyNotText(source.head, fileName);
    XmlBuilder builder(*this, fileName);
    builder.Parse(&source, ReadAfterHead, file.Size());
}

std::optional<XmlDoc::Position> XmlDoc::FindNodePosition(const std::string& path, std::uint32_t index)
{
    XmlDoc doc;
    platform::InputFile file;
    if (!file.Open(path))
        return std::nullopt;
    XmlBuilder builder(doc, path);
    builder.StopAtNode(index);
    try {
        builder.Parse(&file, ReadFromFile, file.Size());
    } catch (const std::exception&) {
        // The stop, or the file no longer parses as it did.
    }
    return builder.Found();
}

void XmlDoc::LoadFromBytes(std::string_view bytes, const std::string& fileName)
{
    Clear();
    MemorySource source{bytes};
    XmlBuilder builder(*this, fileName);
    builder.Parse(&source, ReadFromMemory, bytes.size());
}

} // namespace tavrin
