/*
 * Turns the levels and flags of one take into plain sentences for the person who recorded it.
 * TakeNotes builds the list: FactsLine gives the first entry, then TakeFlagNote adds an entry for
 * each flag that TakeFlags returns, picking the helper that words it. The helpers share DbfsText
 * and GroupedNumber, so figures look alike in the first line and in the notes. Nothing is kept
 * between calls.
 */
#include "TakeNotes.h"

#include "Levels.h"
#include "RegionAudio.h"

#include <cmath>
#include <cstdio>

namespace tavrin {

namespace {

// Exactly 1 takes the singular; 0 takes the plural like larger counts, so the result reads "1
// channel" or "0 channels".
std::string Plural(std::uint64_t n, const char* one, const char* many)
{
    return GroupedNumber(n) + " " + (n == 1 ? one : many);
}

std::string ChannelCount(std::uint32_t channels)
{
    return Plural(channels, "channel", "channels");
}

std::string Hz(std::uint32_t rate)
{
    return GroupedNumber(rate) + " Hz";
}

// "1,234 clipped samples on channel 1 and 56 on channel 2".
std::string ClippedChannels(const TakeReport& take)
{
    std::string text;
    bool first = true;
    const auto& channels = take.levels.channels;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::uint64_t clipped = channels[i].clippedSamples;
        if (clipped == 0)
            continue;
        // The unit is named once, with the first clipped channel; later ones add just their
        // number. Channels without clipping are skipped but still count in the numbering: 0, 1234
        // and 56 give "1,234 clipped samples on channel 2 and 56 on channel 3".
        text += first ? Plural(clipped, "clipped sample", "clipped samples") : (" and " + GroupedNumber(clipped));
        text += " on channel " + std::to_string(i + 1);
        first = false;
    }
    return text;
}

std::string SilentNote(const TakeReport& take)
{
    // Read from the default LevelsOptions, since no threshold comes with the take; the sentence
    // fits levels judged by that default.
    const double threshold = audio::LevelsOptions{}.silenceDb;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.0f dBFS", threshold);
    const bool digital = take.Peak() == 0;
    return "Silent: " +
           (digital ? std::string("digital silence, not a sample above zero")
                    : "its loudest channel peaks at " + DbfsText(take.Peak()) + ", below " + limit) +
           ". A channel that recorded nothing (a spare input, a muted or unplugged source): listen to it, and "
           "leave it out of the mix if it is empty.";
}

std::string ClippedNote(const TakeReport& take)
{
    return "Clipped: " + ClippedChannels(take) +
           " (runs at full scale). The input was too hot and those samples are lost: listen to the loud "
           "passages, and lower this channel's gain at the next show.";
}

std::string CutShortNote(const TakeReport& take)
{
    return "Cut short: the header was left unfinished (the recording stopped before the recorder wrote its "
           "sizes), though its " +
           DurationText(take.Seconds()) +
           " of audio are there. Some programs read it short or empty; \"Export copy\" with \"Repair unfinished "
           "WAV headers\" writes a copy with correct sizes.";
}

std::string OtherRateNote(const TakeReport& take)
{
    // file.audio must hold a value here, as it is dereferenced without a test.
    const RegionAudio& audio = *take.file.audio;
    return "Other rate: recorded at " + Hz(audio.facts.sampleRate) + " in a " + Hz(audio.folderRate) +
           " song: a DAW will play it at the wrong speed. Convert its sample rate to " + Hz(audio.folderRate) +
           " before it goes into a mix.";
}

std::string OtherLengthNote(const TakeReport& take)
{
    const RegionAudio& audio = *take.file.audio;
    return "Other length: " + DurationText(audio.facts.Seconds()) + " long where the song's takes are " +
           DurationText(audio.folderSeconds) +
           ". It started late or stopped early: check where it sits before it is lined up with the others.";
}

std::string FactsLine(const TakeReport& take)
{
    std::string line = take.file.name + ": ";
    switch (take.state) {
    case TakeState::Missing:
    case TakeState::NotRead: return line + std::string(TakeStateText(take.state)) + ", " + take.why + ".";
    case TakeState::NotReached: return line + "its levels were not read (the scan stopped before it).";
    case TakeState::Read:
    case TakeState::Cached: break;
    }
    // Reached for Read and Cached alone, the states that carry figures; the other cases have
    // returned above.
    line += DurationText(take.Seconds()) + " at " + Hz(take.levels.sampleRate) + ", " +
            ChannelCount(static_cast<std::uint32_t>(take.levels.channels.size())) + "; peak " + DbfsText(take.Peak()) +
            ", RMS " + DbfsText(take.Rms()) + ".";
    return line;
}

} // namespace

bool TakeToLookAt(const TakeReport& take)
{
    return take.state == TakeState::Missing || take.state == TakeState::NotRead || !TakeFlags(take).empty();
}

std::string DbfsText(double linear)
{
    const double db = audio::LinearToDb(linear);
    // An infinite level is worded here, before the number format, so its text does not depend on
    // how snprintf spells infinity.
    if (std::isinf(db))
        return db < 0 ? "-inf dBFS" : "+inf dBFS";
    char text[32];
    // Values between -0.005 and 0 would round to "-0.00", so they are set to 0.0 first: -0.004
    // gives "0.00 dBFS", while -0.006 still gives "-0.01 dBFS".
    std::snprintf(text, sizeof text, "%.2f dBFS", db > -0.005 && db < 0 ? 0.0 : db);
    return text;
}

std::string GroupedNumber(std::uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three. For 44100 that is at i =
        // 2, with three left: "44,100". The test on i keeps 100 from becoming ",100".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string TakeFlagNote(const TakeReport& take, TakeFlag flag)
{
    switch (flag) {
    case TakeFlag::Silent: return SilentNote(take);
    case TakeFlag::Clipped: return ClippedNote(take);
    case TakeFlag::CutShort: return CutShortNote(take);
    case TakeFlag::OtherRate: return OtherRateNote(take);
    case TakeFlag::OtherLength: return OtherLengthNote(take);
    }
    return {};
}

std::vector<std::string> TakeNotes(const TakeReport& take)
{
    std::vector<std::string> notes{FactsLine(take)};
    const std::vector<TakeFlag> flags = TakeFlags(take);
    for (const TakeFlag flag : flags)
        notes.push_back(TakeFlagNote(take, flag));
    // A take without levels has no flags either to report on, but its first line already says why,
    // so it must not also read as fine.
    if (flags.empty() && take.HasLevels())
        notes.emplace_back("Nothing to look at.");
    return notes;
}

} // namespace tavrin
