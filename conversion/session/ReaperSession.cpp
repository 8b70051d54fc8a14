/*
 * Builds the project text by appending nested chunks, one per track. Names that are only shown
 * take the lossy quoting, FILE names the exact one. ReaperUnloadableReason runs that same exact
 * test over the tracks, so its answer is needed before the text is written.
 */
#include "ReaperSession.h"

#include <charconv>

namespace tavrin::session {

std::string ReaperQuoted(std::string_view text)
{
    std::string clean(text);
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare as negative
    // and turn into spaces.
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    char quote = 0;
    for (const char candidate : {'"', '\'', '`'})
        if (clean.find(candidate) == std::string::npos) {
            quote = candidate;
            break;
        }
    // All three quotes occur: a"b'c`d comes out as `a"b'c'd`.
    if (quote == 0) {
        quote = '`';
        for (char& c : clean)
            if (c == '`')
                c = '\'';
    }
    return quote + clean + quote;
}

std::optional<std::string> ReaperQuotedExactly(std::string_view text)
{
    if (text.find_first_of("\n\r") != std::string_view::npos)
        return std::nullopt;
    for (const char quote : {'"', '\'', '`'})
        if (text.find(quote) == std::string_view::npos)
            return quote + std::string(text) + quote;
    return std::nullopt;
}

std::string ReaperUnloadableReason(const SessionModel& model)
{
    // The first track refused decides the reason; a name with both a line break and all three
    // quotes reports the line break.
    for (const SessionTrack& track : model.tracks)
        if (!ReaperQuotedExactly(track.fileName))
            return track.fileName.find_first_of("\n\r") != std::string::npos ? kReaperLineBreakReason
                                                                              : kReaperQuotesReason;
    return {};
}

std::string ReaperSeconds(double seconds)
{
    // The shortest form of a double fits easily in 64 characters; to_chars writes no terminator,
    // so the end comes from result.ptr.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return std::string(buffer, result.ptr);
}

std::string ReaperSessionText(const SessionModel& model)
{
    std::string text = "<REAPER_PROJECT 0.1 \"6.0/tavrin\" 0\n";
    text += "  SAMPLERATE " + std::to_string(model.sampleRate) + " 1 0\n";
    for (const SessionTrack& track : model.tracks) {
        // Uses the file's own rate, not the session's: 72000 frames at 48000 give 1.5. Rate 0
        // gives length 0 instead of a division by zero.
        const double seconds = track.sampleRate == 0 ? 0.0 : static_cast<double>(track.frames) / track.sampleRate;
        text += "  <TRACK\n";
        text += "    NAME " + ReaperQuoted(track.name) + "\n";
        text += "    <ITEM\n";
        text += "      POSITION 0\n";
        text += "      LENGTH " + ReaperSeconds(seconds) + "\n";
        text += "      NAME " + ReaperQuoted(track.fileName) + "\n";
        text += "      <SOURCE WAVE\n";
        text += "        FILE " + ReaperQuotedExactly(track.fileName).value_or(ReaperQuoted(track.fileName)) + "\n";
        text += "      >\n";
        text += "    >\n";
        text += "  >\n";
    }
    text += ">\n";
    return text;
}

} // namespace tavrin::session
