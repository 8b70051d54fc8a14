/*
 * Works out an audio file's container, format, length and header state from its chunks and, where
 * allowed, from libsndfile. ReadAudioFacts first has ReadContainerChunks look at the bytes; the
 * file name's extension counts only when the bytes name no known form. libsndfile's figures are
 * preferred, with the chunk reader's as the fallback, while the header state of a known form comes
 * from the chunk reader. The text functions turn the enums into fixed words.
 */
#include "AudioFacts.h"

#include "SndfileFacts.h"
#include "ContainerChunks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace tavrin::audio {

namespace {

// The container an audio file's extension names; nothing for any other.
std::optional<Container> ContainerOfName(std::string_view fileName)
{
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string extension(fileName.substr(dot + 1));
    // Only ASCII letters are lowered, so "WAV" matches "wav"; bytes from 0x80 up, parts of UTF-8
    // characters, stay as they are.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
    static const std::array<std::pair<std::string_view, Container>, 7> kExtensions = {{
        {"wav", Container::Wav},
        {"bwf", Container::Wav},
        {"rf64", Container::Rf64},
        {"w64", Container::W64},
        {"aif", Container::Aiff},
        {"aiff", Container::Aiff},
        {"aifc", Container::Aiff},
    }};
    for (const auto& [name, container] : kExtensions)
        if (extension == name)
            return container;
    return std::nullopt;
}

// Variants fold into one container: big-endian Rifx counts as Wav, and Aifc as Aiff.
Container ContainerOfForm(ChunkForm form)
{
    switch (form) {
    case ChunkForm::Riff:
    case ChunkForm::Rifx:
        return Container::Wav;
    case ChunkForm::Rf64:
    case ChunkForm::Bw64:
        return Container::Rf64;
    case ChunkForm::W64:
        return Container::W64;
    case ChunkForm::Aiff:
    case ChunkForm::Aifc:
        return Container::Aiff;
    case ChunkForm::None:
        break;
    }
    return Container::Other;
}

} // namespace

std::string_view ContainerText(Container container)
{
    switch (container) {
    case Container::Wav:
        return "wav";
    case Container::Rf64:
        return "rf64";
    case Container::W64:
        return "w64";
    case Container::Aiff:
        return "aiff";
    case Container::Other:
        break;
    }
    return "other";
}

std::string_view HeaderText(HeaderState header)
{
    switch (header) {
    case HeaderState::Ok:
        return "ok";
    case HeaderState::Unfinished:
        return "unfinished";
    case HeaderState::Unreadable:
        break;
    }
    return "unreadable";
}

std::optional<AudioFacts> ReadAudioFacts(ByteSource& source, std::string_view fileName)
{
    const ContainerChunks chunks = ReadContainerChunks(source);
    const std::optional<Container> named = ContainerOfName(fileName);
    if (chunks.form == ChunkForm::None && !named)
        return std::nullopt;

    // The header state starts as Unreadable, so each early return below reports an unreadable file
    // that still has its container.
    AudioFacts facts;
    // The bytes win over the name: a RIFF file called "take.aif" is Wav. Without a form the name
    // did give a container, or the function would have returned above.
    facts.container = chunks.form != ChunkForm::None ? ContainerOfForm(chunks.form) : *named;
    if (chunks.readFailed)
        return facts; // unreadable: the source said no

    // A form our reader knows but cannot read is unreadable: libsndfile is
    // not let loose on chunks we could not check, nor on bytes of no format
    // it names itself.
    const bool ours = chunks.state != HeaderState::Unreadable;
    if (!ours && (chunks.form != ChunkForm::None || !OtherFormatForSndfile(chunks.firstBytes)))
        return facts;
    const std::optional<SndfileFacts> library = ReadWithSndfile(source, ours ? &chunks : nullptr);
    if (library) {
        facts.container = library->container;
        facts.sampleRate = library->sampleRate;
        facts.channels = library->channels;
        facts.bitsPerSample = library->bitsPerSample;
        facts.frames = library->frames;
        // Where libsndfile gives no sample size, the one stated in the header is used, if there is
        // one.
        if (facts.bitsPerSample == 0 && chunks.format)
            facts.bitsPerSample = chunks.format->bitsPerSample;
        // Another format under an audio name is as libsndfile reads it.
        facts.header = ours ? chunks.state : HeaderState::Ok;
    } else if (ours) {
        // libsndfile refused a file whose chunks were readable, so the chunk reader's figures
        // stand in. chunks.format is used unchecked: it must be set whenever the state is not
        // Unreadable.
        facts.sampleRate = chunks.format->sampleRate;
        facts.channels = chunks.format->channels;
        facts.bitsPerSample = chunks.format->bitsPerSample;
        facts.frames = chunks.Frames();
        facts.header = chunks.state;
    }
    // A recording cut short holds the frames that are there, whatever its
    // header says.
    if (facts.header == HeaderState::Unfinished)
        facts.frames = chunks.Frames();
    return facts;
}

} // namespace tavrin::audio
