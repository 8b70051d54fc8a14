/*
 * Writes an Ardour session as XML text, with one track per SessionTrack, each playing its whole
 * file from position zero into a stereo master bus. ArdourSessionText first gets unique names from
 * ArdourTrackNames and hands out ids from one counter, then writes sources, regions, routes and
 * playlists in turn. The elements find each other by those ids and by port names, so both must be
 * spelled the same wherever they recur. ArdourUnloadableReason is a separate check of the file
 * paths; ArdourSessionText does not call it, so a caller has to ask it itself.
 */
#include "ArdourSession.h"

#include "XmlText.h"

#include <algorithm>
#include <set>

namespace tavrin::session {

namespace {

// Longer than the one byte it replaces for DEL, so text can grow when it is cleaned.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Ardour's port names: a colon separates a client from its port.
std::string PortSafe(std::string name)
{
    std::replace(name.begin(), name.end(), ':', '-');
    return name;
}

// `name` with ASCII letters in lower case: Ardour's own names are ASCII, and
// a track is kept off them whatever the case of its letters.
std::string Folded(std::string name)
{
    // Bytes outside A to Z stay as they are, including those of multi-byte UTF-8 characters, so
    // the text remains valid UTF-8 if it was before.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Names Ardour 7 keeps for its own routes, I/O and ports, folded. A track
// named so either stops the session from loading (a port of that name
// exists already: "auditioner") or is renamed as it loads ("Mackie" becomes
// "Mackie 1"). From Ardour 7.3's source: reserved_io_names in
// libs/ardour/globals.cc; the transport masters of
// libs/ardour/transport_master_manager.cc (their ports "<name> in"); the
// session's MIDI ports of libs/ardour/midiport_manager.cc ("MMC in", ...)
// and the virtual keyboard's shown name (libs/ardour/session.cc). Also the
// names of later versions' own buses ("Live", "Surround", "Cue").
const std::set<std::string>& ReservedNames()
{
    // Built once, on the first call, and shared afterwards. The entries are stored folded, so a
    // lookup must fold its name too or "Master" would not be found.
    static const std::set<std::string> names = [] {
        std::set<std::string> folded;
        for (const char* name :
             {"Master", "Monitor", "auditioner", "x-virtual-keyboard", "Virtual Keyboard", "MIDI Tracer 1",
              "MIDI Tracer 2", "MIDI Tracer 3", "MIDI Tracer 4", "Click", "Control", "Mackie", "FaderPort Recv",
              "FaderPort Send", "FaderPort2 Recv", "FaderPort2 Send", "FaderPort8 Recv", "FaderPort8 Send",
              "FaderPort16 Recv", "FaderPort16 Send", "JACK Transport", "MTC", "LTC", "MIDI Clock", "MMC", "Scene",
              "Cue Control", "Live", "Surround", "Cue"})
            folded.insert(Folded(name));
        return folded;
    }();
    return names;
}

// Hands out the ids of one session from a single counter, so no two elements share one. Counter
// gives the next unused id without taking it, which is what the session's id-counter needs.
class Ids {
public:
    std::uint64_t Next() { return next_++; }
    std::uint64_t Counter() const { return next_; }

private:
    std::uint64_t next_ = 100;
};

std::string Id(std::uint64_t id)
{
    return std::to_string(id);
}

// "a<superclocks>": a position or length in audio time.
std::string AudioTime(std::uint64_t superclocks)
{
    return "a" + std::to_string(superclocks);
}

// The ids of one track, drawn before any text is written because elements refer to others that
// come later: a route names its playlist, and the playlist names the route back.
struct TrackIds {
    std::uint64_t route = 0;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t playlist = 0;
    std::uint64_t region = 0;
    std::uint64_t wholeRegion = 0;
    std::vector<std::uint64_t> sources; // one per channel
    // Used by position: 0 recorder, 1 player, 2 polarity, 3 to 5 the trim Amp with its list and
    // control, 6 to 8 the same for the gain Amp, 9 meter, 10 main outs.
    std::vector<std::uint64_t> processors;
};

// The region of a whole file. Ardour plays an external file's frames at the
// session's rate (it does not resample it), so the region is as long as the
// file's frames at that rate.
std::string Region(const SessionTrack& track, std::uint32_t sessionRate, const std::vector<std::uint64_t>& sources,
                   std::uint64_t id, bool wholeFile)
{
    std::string name = track.fileName;
    // Drops the last extension only: "Kick.take.wav" becomes "Kick.take". A dot in first place is
    // kept, so a file called ".wav" does not end up with an empty name.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    std::string text = "<Region name=\"" + XmlAttributeText(name) +
                       "\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"0\" whole-file=\"" +
                       (wholeFile ? "1" : "0") +
                       "\" import=\"0\" external=\"0\" sync-marked=\"0\" left-of-split=\"0\" right-of-split=\"0\" "
                       "hidden=\"0\" position-locked=\"0\" valid-transients=\"0\" start=\"a0\" length=\"" +
                       AudioTime(Superclocks(track.frames, sessionRate)) +
                       "@a0\" position=\"a0\" sync-position=\"a0\" ancestral-start=\"a0\" ancestral-length=\"a0@a0\" "
                       "stretch=\"1\" shift=\"1\" layering-index=\"0\" envelope-active=\"0\" default-fade-in=\"0\" "
                       "default-fade-out=\"0\" fade-in-active=\"1\" fade-out-active=\"1\" scale-amplitude=\"1\" id=\"" +
                       Id(id) + "\" type=\"audio\" first-edit=\"nothing\"";
    // Channels are numbered from 0, in the order of the Source elements. The master-source
    // attributes below repeat the same ids, since the region is the uncut file.
    for (std::size_t c = 0; c < sources.size(); ++c)
        text += " source-" + std::to_string(c) + "=\"" + Id(sources[c]) + "\"";
    for (std::size_t c = 0; c < sources.size(); ++c)
        text += " master-source-" + std::to_string(c) + "=\"" + Id(sources[c]) + "\"";
    text += " channels=\"" + std::to_string(sources.size()) + "\"/>\n";
    return text;
}

// Leaves the tag open, so the caller must append "/>" or ">" with children and a closing tag. The
// name is escaped here, but type and extra go in as given: extra has to begin with a space and be
// escaped already.
std::string Processor(std::uint64_t id, const std::string& name, const std::string& type, const std::string& extra = {})
{
    return "      <Processor id=\"" + Id(id) + "\" name=\"" + XmlAttributeText(name) +
           "\" active=\"1\" user-latency=\"0\" use-user-latency=\"0\" type=\"" + type + "\"" + extra;
}

// Builds both level stages, trim and fader gain, which differ in type, automation id,
// interpolation and control name. It uses three ids: the processor's, its automation list's and
// its control's. The value 1 leaves the level unchanged.
std::string Amp(std::uint64_t id, std::uint64_t listId, std::uint64_t controlId, bool trim)
{
    const std::string kind = trim ? "trim" : "gain";
    return Processor(id, "Amp", trim ? "trim" : "amp") + ">\n        <Automation>\n          <AutomationList automation-id=\"" +
           kind + "\" id=\"" + Id(listId) + "\" interpolation-style=\"" + (trim ? "Logarithmic" : "Exponential") +
           "\" time-domain=\"AudioTime\" state=\"Off\"/>\n        </Automation>\n        <Controllable name=\"" +
           (trim ? "trimcontrol" : "gaincontrol") + "\" id=\"" + Id(controlId) +
           "\" flags=\"GainLike\" value=\"1\"/>\n      </Processor>\n";
}

// Writes `count` ports numbered from 1, such as "Kick/audio_in 1". `connections` may be shorter
// than `count`; a port without an entry, or with an empty one, is written unconnected. ioName must
// have been through PortSafe when it comes from a track, because the colon is kept for names like
// "system:playback_1".
std::string Ports(const std::string& ioName, const char* direction, std::uint32_t count,
                  const std::vector<std::vector<std::string>>& connections)
{
    std::string text;
    for (std::uint32_t p = 0; p < count; ++p) {
        text += "        <Port type=\"audio\" name=\"" + XmlAttributeText(ioName + "/audio_" + direction + " " +
                                                                      std::to_string(p + 1)) + "\"";
        if (p < connections.size() && !connections[p].empty()) {
            text += ">\n";
            for (const auto& other : connections[p])
                text += "          <Connection other=\"" + XmlAttributeText(other) + "\"/>\n";
            text += "        </Port>\n";
        } else {
            text += "/>\n";
        }
    }
    return text;
}

} // namespace

std::uint64_t Superclocks(std::uint64_t frames, std::uint32_t sampleRate)
{
    // A rate of 0 gives length 0 instead of a division by zero.
    if (sampleRate == 0)
        return 0;
    // Whole seconds and the rest apart: no overflow for any file length.
    const std::uint64_t seconds = frames / sampleRate, rest = frames % sampleRate;
    // The rest is rounded to the nearest superclock by adding half the rate before dividing. With
    // the 282240000 a second that the TempoMap states, 72000 frames at 48000 Hz are 1 second and
    // 24000 frames: 282240000 + 141120000 = 423360000. The rest is below a 32-bit rate, so its
    // product fits in 64 bits.
    return seconds * kSuperclocksPerSecond + (rest * kSuperclocksPerSecond + sampleRate / 2) / sampleRate;
}

std::string XmlAttributeText(std::string_view text)
{
    // DEL too, which XML holds but a session has no use for.
    std::string held(text);
    // The search resumes at the replacement just written; that holds no DEL, so the loop moves on
    // and ends.
    for (std::size_t at = 0; (at = held.find('\x7F', at)) != std::string::npos;)
        held.replace(at, 1, kReplacement);
    return XmlEscaped(held, kReplacement);
}

// Returns the reason for the first path that fails, or an empty string when none does. Paths are
// tested rather than cleaned like names, because a replaced character would make the session point
// at a file that does not exist.
std::string ArdourUnloadableReason(const SessionModel& model)
{
    for (const SessionTrack& track : model.tracks) {
        const std::string_view path = track.filePath;
        for (std::size_t i = 0; i < path.size();) {
            // char may be signed, and then bytes from 0x80 up would compare as negative and miss
            // the test below.
            const auto u = static_cast<unsigned char>(path[i]);
            if (u >= 0x80) {
                char32_t code = 0;
                const std::size_t length = Utf8Sequence(path.substr(i), code);
                if (length == 0)
                    return kArdourPathNotUtf8Reason;
                if (!XmlCanHold(code))
                    return kArdourPathControlReason;
                // Steps over the whole sequence, so its later bytes are not taken for the start of
                // another character.
                i += length;
                continue;
            }
            // Tab, line feed and carriage return pass, as XML can hold them. DEL is refused
            // although XML can hold it, because XmlAttributeText would replace it and change the
            // path.
            if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F)
                return kArdourPathControlReason;
            ++i;
        }
    }
    return {};
}

// Gives one name per track, in the model's order, so the result can be indexed like model.tracks.
// Earlier tracks have first claim: "Vox", "Vox", "Vox (2)" become "Vox", "Vox (2)", "Vox (2) (2)".
std::vector<std::string> ArdourTrackNames(const SessionModel& model)
{
    // Ardour's names in any case; the tracks' own as they are (Ardour tells
    // "Vox" from "vox"). Port names lose their colons, so "A:B" takes "A-B".
    std::set<std::string> taken, takenPorts;
    // A name must be free in both forms. After a track "A-B", the name "A:B" is new as a track
    // name but its port name is taken, so it becomes "A:B (2)".
    const auto free = [&](const std::string& name) {
        return !ReservedNames().contains(Folded(PortSafe(name))) && !taken.contains(name) &&
               !takenPorts.contains(PortSafe(name));
    };
    std::vector<std::string> names;
    for (const SessionTrack& track : model.tracks) {
        const std::string base = track.name.empty() ? "Track" : track.name;
        std::string name = base;
        // Starts at 2, so a track called "Master" becomes "Master (2)". The number is put on
        // `base` each time, not on the last try, which keeps suffixes from piling up. The loop
        // ends because the taken names are finite.
        for (int attempt = 2; !free(name); ++attempt)
            name = base + " (" + std::to_string(attempt) + ")";
        taken.insert(name);
        takenPorts.insert(PortSafe(name));
        // Moved last, since the two sets above still need the text.
        names.push_back(std::move(name));
    }
    return names;
}

// Expects paths that ArdourUnloadableReason has accepted; here they are just escaped, not checked.
// Names, ids and tracks are matched by index throughout.
std::string ArdourSessionText(const SessionModel& model, std::string_view sessionName)
{
    Ids ids;
    const std::vector<std::string> names = ArdourTrackNames(model);
    std::vector<TrackIds> tracks(model.tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        TrackIds& id = tracks[t];
        id.route = ids.Next();
        id.input = ids.Next();
        id.output = ids.Next();
        id.playlist = ids.Next();
        id.region = ids.Next();
        id.wholeRegion = ids.Next();
        // A track whose channel count is 0 still gets one source, so its region and its inputs are
        // never left without any.
        for (std::uint32_t c = 0; c < std::max<std::uint32_t>(1, model.tracks[t].channels); ++c)
            id.sources.push_back(ids.Next());
        // Must cover the highest index used when the routes are written, which is 10.
        for (int p = 0; p < 11; ++p)
            id.processors.push_back(ids.Next());
    }
    const std::uint64_t master = ids.Next(), masterIn = ids.Next(), masterOut = ids.Next();
    std::vector<std::uint64_t> masterParts;
    // Eight ids for the master's processors: polarity, three for the trim Amp, three for the gain
    // Amp, and the main outs. The master has no recorder, player or meter entry here.
    for (int p = 0; p < 8; ++p)
        masterParts.push_back(ids.Next());
    // The last ids to be drawn. Any new element needs its id taken before the header below, which
    // writes the counter.
    const std::uint64_t click = ids.Next(), clickAmp = ids.Next(), clickList = ids.Next(), clickGain = ids.Next();

    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // id-counter must lie above every id in the text. One mono track takes 18 ids and the master
    // and click 15, so ids run from 100 to 132 and the counter reads 133.
    text += "<Session version=\"7002\" name=\"" + XmlAttributeText(sessionName) + "\" sample-rate=\"" +
            std::to_string(model.sampleRate) + "\" session-range-is-free=\"1\" id-counter=\"" +
            std::to_string(ids.Counter()) + "\" name-counter=\"1\" event-counter=\"0\" vca-counter=\"1\">\n";
    text += "  <ProgramVersion created-with=\"Tavrin Project Converter\" modified-with=\"Tavrin Project Converter\"/>\n";
    text += "  <Config>\n"
            "    <Option name=\"native-file-data-format\" value=\"FormatFloat\"/>\n"
            "    <Option name=\"native-file-header-format\" value=\"WAVE\"/>\n"
            "  </Config>\n";
    text += "  <Metadata/>\n";

    // The files, one source per channel, named by their full paths.
    text += "  <Sources>\n";
    // A stereo file gives two sources with the same path, told apart by their id and by channel 0
    // or 1.
    for (std::size_t t = 0; t < tracks.size(); ++t)
        for (std::size_t c = 0; c < tracks[t].sources.size(); ++c)
            text += "    <Source name=\"" + XmlAttributeText(model.tracks[t].filePath) +
                    "\" type=\"audio\" flags=\"\" id=\"" + Id(tracks[t].sources[c]) +
                    "\" natural-position=\"a0\" captured-for=\"\" channel=\"" + std::to_string(c) +
                    "\" origin=\"\"/>\n";
    text += "  </Sources>\n";
    // The whole-file regions Ardour lists its sources by.
    text += "  <Regions>\n";
    // These regions share the sources of the playlist regions further down but have their own ids,
    // and are marked whole-file.
    for (std::size_t t = 0; t < tracks.size(); ++t)
        text += "    " + Region(model.tracks[t], model.sampleRate, tracks[t].sources, tracks[t].wholeRegion, true);
    text += "  </Regions>\n";
    text += "  <Locations/>\n  <Bundles/>\n  <VCAManager/>\n";

    text += "  <Routes>\n";
    // The master bus: two inputs fed by every track, two outputs.
    {
        // Sorted by master input: the first list takes output 1 of each track, the second output
        // 2. The routes below name the same links from the track's side, so a change to port names
        // has to be made in both places.
        std::vector<std::vector<std::string>> fromTracks(2);
        for (const std::string& name : names)
            for (int p = 0; p < 2; ++p)
                fromTracks[p].push_back(PortSafe(name) + "/audio_out " + std::to_string(p + 1));
        text += "    <Route version=\"7002\" id=\"" + Id(master) +
                "\" name=\"Master\" default-type=\"audio\" strict-io=\"1\" active=\"1\" denormal-protection=\"0\" "
                "meter-point=\"MeterOutput\" disk-io-point=\"DiskIOPreFader\" meter-type=\"MeterK14\">\n";
        text += "      <PresentationInfo order=\"0\" flags=\"MasterOut,OrderSet\" color=\"0\"/>\n";
        text += "      <IO name=\"Master\" id=\"" + Id(masterIn) + "\" direction=\"Input\" default-type=\"audio\">\n" +
                Ports("Master", "in", 2, fromTracks) + "      </IO>\n";
        text += "      <IO name=\"Master\" id=\"" + Id(masterOut) + "\" direction=\"Output\" default-type=\"audio\">\n" +
                Ports("Master", "out", 2, {{"system:playback_1"}, {"system:playback_2"}}) + "      </IO>\n";
        text += "      <MuteMaster mute-point=\"PostFader,Listen,Main\" muted=\"0\"/>\n";
        text += Processor(masterParts[0], "Polarity", "polarity") + "/>\n";
        text += Amp(masterParts[1], masterParts[2], masterParts[3], true);
        text += Amp(masterParts[4], masterParts[5], masterParts[6], false);
        // The output attribute repeats the name of the master's IO above, and the tracks do the
        // same with theirs.
        text += Processor(masterParts[7], "Master", "main-outs",
                          " own-input=\"1\" own-output=\"0\" output=\"Master\" role=\"Main\"") +
                ">\n        <PannerShell bypassed=\"0\" user-panner=\"\" linked-to-route=\"1\"/>\n      </Processor>\n";
        text += "    </Route>\n";
    }
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const TrackIds& id = tracks[t];
        const std::string& name = names[t];
        // The route keeps the track's own name while its IO and ports take the colon-free one:
        // "A:B" has ports such as "A-B/audio_out 1".
        const std::string io = PortSafe(name);
        // One input per source, but the outputs are fixed at two, so a mono track also feeds both
        // inputs of the master.
        const auto inputs = static_cast<std::uint32_t>(id.sources.size());
        text += "    <Route version=\"7002\" id=\"" + Id(id.route) + "\" name=\"" + XmlAttributeText(name) +
                "\" default-type=\"audio\" strict-io=\"0\" active=\"1\" denormal-protection=\"0\" "
                "meter-point=\"MeterPostFader\" disk-io-point=\"DiskIOPreFader\" meter-type=\"MeterPeak\" "
                "audio-playlist=\"" +
                Id(id.playlist) +
                "\" saved-meter-point=\"MeterPostFader\" alignment-choice=\"Automatic\" mode=\"Normal\">\n";
        // Order 0 belongs to the master, so the tracks start at 1 and keep the model's order.
        text += "      <PresentationInfo order=\"" + std::to_string(t + 1) +
                "\" flags=\"AudioTrack,OrderSet\" color=\"0\"/>\n";
        text += "      <IO name=\"" + XmlAttributeText(io) + "\" id=\"" + Id(id.input) +
                "\" direction=\"Input\" default-type=\"audio\">\n" + Ports(io, "in", inputs, {}) + "      </IO>\n";
        text += "      <IO name=\"" + XmlAttributeText(io) + "\" id=\"" + Id(id.output) +
                "\" direction=\"Output\" default-type=\"audio\">\n" +
                Ports(io, "out", 2, {{"Master/audio_in 1"}, {"Master/audio_in 2"}}) + "      </IO>\n";
        text += "      <MuteMaster mute-point=\"PostFader,Listen,Main\" muted=\"0\"/>\n";
        // The processors are written in the order the sound passes them: disk first, then
        // polarity, trim, gain, meter and outputs. The indexes follow the layout of
        // TrackIds::processors.
        text += Processor(id.processors[0], "recorder:" + name, "diskwriter", " record-safe=\"0\"") + "/>\n";
        text += Processor(id.processors[1], "player:" + name, "diskreader") + "/>\n";
        text += Processor(id.processors[2], "Polarity", "polarity") + "/>\n";
        text += Amp(id.processors[3], id.processors[4], id.processors[5], true);
        text += Amp(id.processors[6], id.processors[7], id.processors[8], false);
        text += Processor(id.processors[9], "meter-" + name, "meter") + "/>\n";
        text += Processor(id.processors[10], name, "main-outs",
                          " own-input=\"1\" own-output=\"0\" output=\"" + XmlAttributeText(io) + "\" role=\"Main\"") +
                ">\n        <PannerShell bypassed=\"0\" user-panner=\"\" linked-to-route=\"1\"/>\n      </Processor>\n";
        text += "    </Route>\n";
    }
    text += "  </Routes>\n";

    text += "  <Playlists>\n";
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const TrackIds& id = tracks[t];
        // Tied to its track from both sides: orig-track-id holds the route's id, and the route's
        // audio-playlist holds this one's.
        text += "    <Playlist id=\"" + Id(id.playlist) + "\" name=\"" + XmlAttributeText(names[t]) +
                "\" type=\"audio\" orig-track-id=\"" + Id(id.route) +
                "\" pgroup-id=\"\" shared-with-ids=\"\" frozen=\"0\" combine-ops=\"0\">\n";
        // The region that is heard, at position 0 with the file's full length. It has its own id,
        // apart from the whole-file region listed above.
        text += "      " + Region(model.tracks[t], model.sampleRate, id.sources, id.region, false);
        text += "    </Playlist>\n";
    }
    text += "  </Playlists>\n";
    text += "  <UnusedPlaylists/>\n  <RouteGroups/>\n";
    // The metronome's output, as a new session has it.
    text += "  <Click>\n    <IO name=\"Click\" id=\"" + Id(click) + "\" direction=\"Output\" default-type=\"audio\">\n" +
            Ports("Click", "out", 2, {{"system:playback_1"}, {"system:playback_2"}}) + "    </IO>\n" +
            Amp(clickAmp, clickList, clickGain, false) + "  </Click>\n";
    // The figure is written out here, while Superclocks counts with kSuperclocksPerSecond. The two
    // must agree, or positions and lengths would be read on another scale. The tempo of 120 in 4/4
    // is fixed and not taken from the model.
    text += "  <TempoMap superclocks-per-second=\"282240000\">\n"
            "    <Tempos>\n"
            "      <Tempo npm=\"120\" enpm=\"120\" note-type=\"4\" type=\"Tempo::Constant\" active=\"1\" "
            "locked-to-meter=\"0\" continuing=\"0\" sclock=\"0\" quarters=\"0:0\" bbt=\"1|1|0\" omega=\"0\"/>\n"
            "    </Tempos>\n"
            "    <Meters>\n"
            "      <Meter note-value=\"4\" divisions-per-bar=\"4\" sclock=\"0\" quarters=\"0:0\" bbt=\"1|1|0\"/>\n"
            "    </Meters>\n"
            "    <MusicTimes/>\n"
            "  </TempoMap>\n";
    text += "</Session>\n";
    return text;
}

} // namespace tavrin::session
