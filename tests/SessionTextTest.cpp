// The session texts of a region folder, REAPER's and Ardour's, read back as
// each program reads them: REAPER's chunks by a small reader of the
// published format (REAPER itself cannot run here), Ardour's XML by our own
// parser. Ardour itself loads what the program writes in SessionCliTest.

#include "ArdourSession.h"
#include "ReaperSession.h"
#include "SessionNames.h"
#include "XmlDoc.h"

#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using session::SessionModel;
using session::SessionTrack;

// ---------------------------------------------------------------------------
// REAPER's chunk format, as its description has it: a line is a list of
// tokens separated by spaces or tabs; a token may be quoted with ", ' or `
// and then runs, tabs and all, to the same quote; "<NAME ..." opens a block,
// a line ">" closes it.

struct Chunk {
    std::vector<std::string> head; // the opening line's tokens, "<" left off the first
    // Only the lines directly inside this chunk, each split into tokens with its key first. Lines
    // of a nested chunk go to that child, and the order between lines and children is not kept.
    std::vector<std::vector<std::string>> lines;
    // Held by pointer so that a chunk stays at its address while this vector grows; ReadChunks
    // keeps raw pointers to the chunks still open.
    std::vector<std::unique_ptr<Chunk>> children;

    // The first line whose first token is `key`, or nullptr, so callers assert the result before
    // using it. The empty check matters because a blank line is stored as an empty token list. The
    // pointer is into `lines` and lives as long as the chunk does.
    const std::vector<std::string>* Line(const std::string& key) const
    {
        for (const auto& line : lines)
            if (!line.empty() && line[0] == key)
                return &line;
        return nullptr;
    }
};

// The tokens of one line; fails the test on an unclosed quote.
std::vector<std::string> Tokens(const std::string& line)
{
    // Worked example: NAME "Over heads" gives NAME from 0 to 4, then finds the opening quote at 5
    // and the closing one at 16, so the second token is the 10 characters from 6 on.
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // Trailing blanks end the line here; without this check the next read would go past the
        // last character as though a token began there.
        if (i == line.size())
            break;
        const char c = line[i];
        if (c == '"' || c == '\'' || c == '`') {
            const std::size_t end = line.find(c, i + 1);
            EXPECT_NE(end, std::string::npos) << "unclosed quote in: " << line;
            // The expectation above only records the failure, and a function that returns a value
            // cannot use ASSERT, so the loop has to be left by hand. Going on would set `i` from
            // npos.
            if (end == std::string::npos)
                return tokens;
            // An empty quoted token is pushed as an empty string, so a track without a name still
            // yields a token after its key.
            tokens.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            EXPECT_TRUE(i == line.size() || line[i] == ' ' || line[i] == '\t')
                << "text after a quoted token in: " << line;
        } else {
            // An unquoted token that ends the line has no blank after it; the minimum turns npos
            // into the line's length. A quote in the middle of such a token is an ordinary
            // character, since only the first character is tested.
            const std::size_t end = std::min(line.find_first_of(" \t", i), line.size());
            tokens.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return tokens;
}

// The one top-level chunk of `text`; fails the test when the blocks do not
// balance or anything stands outside the chunk.
std::unique_ptr<Chunk> ReadChunks(const std::string& text)
{
    // The path from the root to the innermost open chunk. These pointers own nothing: `root` owns
    // the outer chunk and each parent owns its children, so popping closes a chunk without freeing
    // it.
    std::vector<Chunk*> open;
    std::unique_ptr<Chunk> root;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the last line has no line end";
        // With no line end left, the rest of the text is taken as the last line and `start` moves
        // to the end, so that the loop stops after the recorded failure.
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Lines are split at the line feed alone, so a carriage return would otherwise stay at the
        // end of a token and spoil a comparison later on.
        EXPECT_EQ(line.find('\r'), std::string::npos);
        std::size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ')
            ++indent;
        // Two spaces for each open chunk, and a closing > stands one level further out, in line
        // with its opening line. With two chunks open, a plain line is indented by 4 and the > by
        // 2.
        EXPECT_EQ(indent, 2 * open.size() - (line.substr(indent) == ">" ? 2 : 0)) << "indentation of: " << line;
        const std::string body = line.substr(indent);
        if (body == ">") {
            EXPECT_FALSE(open.empty()) << "a > closes nothing";
            if (open.empty())
                return nullptr;
            open.pop_back();
            continue;
        }
        // A root with nothing open means that the project's chunk has been closed, and nothing may
        // follow it.
        EXPECT_FALSE(root && open.empty()) << "a line after the project's chunk: " << line;
        if (body.starts_with("<")) {
            auto chunk = std::make_unique<Chunk>();
            chunk->head = Tokens(body.substr(1));
            // Taken before the move below, which leaves `chunk` empty; the stack still needs the
            // address.
            Chunk* raw = chunk.get();
            if (open.empty())
                root = std::move(chunk);
            else
                open.back()->children.push_back(std::move(chunk));
            open.push_back(raw);
        } else {
            EXPECT_FALSE(open.empty()) << "a line outside every chunk: " << line;
            if (!open.empty())
                open.back()->lines.push_back(Tokens(body));
        }
    }
    EXPECT_TRUE(open.empty()) << open.size() << " chunks not closed";
    return root;
}

double Number(const std::string& token)
{
    // from_chars leaves this as it is when it cannot read a number. The lengths and positions
    // compared here are not negative, so an empty token, which passes the check of the end
    // pointer, still fails in the caller.
    double value = -1;
    // from_chars takes a point as the decimal sign whatever the locale. Comparing the end pointer
    // afterwards rejects trailing text, such as the comma and decimals of "1,5".
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    EXPECT_EQ(result.ptr, token.data() + token.size()) << "not a number: " << token;
    return value;
}

// Models of region folders: names with spaces, quotes of every kind,
// ampersands and angle brackets, non-ASCII text, mono and stereo files, the
// common sample rates.
std::vector<SessionModel> Models()
{
    // The frame counts include 0, 1 and numbers that make no whole seconds, such as 240001 at
    // 48000, so that lengths have to be exact and an empty file still gets its track.
    const std::string folder = "/cards/S01/001/";
    return {
        {"DemoSong", "001", 48000,
         {{"Kick", "01 Kick_1.wav", folder + "01 Kick_1.wav", 1, 48000, 480000},
          {"Over heads", "02 Over heads_1.wav", folder + "02 Over heads_1.wav", 2, 48000, 240001}}},
        {"Live & Loud", "012", 44100,
         {{"Vox \"lead\"", "03 Vox -lead-_12.wav", folder + "03 Vox -lead-_12.wav", 1, 44100, 44100},
          {"Rock'n'Roll \"Gtr\"", "04 Rock'n'Roll -Gtr-_12.wav", folder + "04 Rock'n'Roll -Gtr-_12.wav", 2, 44100, 1},
          {"`all' \"three\"", "05 `all' -three-_12.wav", folder + "05 `all' -three-_12.wav", 1, 44100, 0},
          // At another rate than its session.
          {"Click 48k", "06 Click 48k_12.wav", folder + "06 Click 48k_12.wav", 1, 48000, 48000}}},
        {"Grüße 東京", "100", 96000,
         {{"Bass <DI> & Amp", "01 Bass <DI> & Amp_100.wav", folder + "01 Bass <DI> & Amp_100.wav", 1, 96000, 9600001},
          {"Chœur", "02 Chœur_100.wav", folder + "02 Chœur_100.wav", 2, 96000, 96000}}},
    };
}

// What REAPER reads from a token that had to lose characters: control
// characters become spaces, and in a text holding all three quotes the
// backticks become apostrophes.
std::string AsReaperReadsIt(std::string text)
{
    // The cast is needed where char is signed: the bytes of "ü" would be negative there, count as
    // below 0x20 and be turned into spaces.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    // The replacement applies only when all three quotes occur, as in `all' "three", which is read
    // as 'all' "three". With one kind missing, that kind can do the quoting and the text stays
    // whole.
    if (text.find('"') != std::string::npos && text.find('\'') != std::string::npos &&
        text.find('`') != std::string::npos)
        for (char& c : text)
            if (c == '`')
                c = '\'';
    return text;
}

// Walks project, TRACK, ITEM and SOURCE downwards and compares whole token lists, so an extra
// token fails as a wrong one does. The ASSERTs guard what is dereferenced next; the EXPECTs let
// the remaining checks run.
TEST(ReaperSessionTest, EachTrackHoldsItsWholeFileAtZeroUnderItsName)
{
    for (const SessionModel& model : Models()) {
        SCOPED_TRACE(model.projectName);
        const std::string text = session::ReaperSessionText(model);
        const auto project = ReadChunks(text);
        ASSERT_TRUE(project);
        ASSERT_FALSE(project->head.empty());
        EXPECT_EQ(project->head[0], "REAPER_PROJECT");
        const auto* rate = project->Line("SAMPLERATE");
        ASSERT_TRUE(rate);
        ASSERT_EQ(rate->size(), 4u);
        EXPECT_EQ((*rate)[1], std::to_string(model.sampleRate));
        EXPECT_EQ((*rate)[2], "1"); // the project's rate, not the device's
        // The tracks are the project's only child chunks, in the model's order, which is what lets
        // index `t` pair the two below.
        ASSERT_EQ(project->children.size(), model.tracks.size());
        for (std::size_t t = 0; t < model.tracks.size(); ++t) {
            const SessionTrack& want = model.tracks[t];
            const Chunk& track = *project->children[t];
            EXPECT_EQ(track.head, std::vector<std::string>{"TRACK"});
            ASSERT_TRUE(track.Line("NAME"));
            EXPECT_EQ(*track.Line("NAME"), (std::vector<std::string>{"NAME", AsReaperReadsIt(want.name)}));
            ASSERT_EQ(track.children.size(), 1u);
            const Chunk& item = *track.children[0];
            EXPECT_EQ(item.head, std::vector<std::string>{"ITEM"});
            ASSERT_TRUE(item.Line("POSITION") && item.Line("LENGTH"));
            EXPECT_EQ(Number(item.Line("POSITION")->at(1)), 0.0);
            // Compared without tolerance, and divided by the file's own rate rather than the
            // project's: "Click 48k" has 48000 frames at 48000 and lasts 1 second, though its
            // session runs at 44100.
            EXPECT_EQ(Number(item.Line("LENGTH")->at(1)), static_cast<double>(want.frames) / want.sampleRate);
            ASSERT_EQ(item.children.size(), 1u);
            const Chunk& source = *item.children[0];
            EXPECT_EQ(source.head, (std::vector<std::string>{"SOURCE", "WAVE"}));
            ASSERT_TRUE(source.Line("FILE"));
            // Beside the project: the file's name alone.
            EXPECT_EQ(*source.Line("FILE"), (std::vector<std::string>{"FILE", AsReaperReadsIt(want.fileName)}));
        }
    }
}

// The order of choice is double quote, apostrophe, backtick. A text that holds all three is put in
// backticks, with its own backticks turned into apostrophes. Line feed, carriage return and tab
// become one space each, hence the two spaces before "and".
TEST(ReaperSessionTest, QuotesWithTheFirstQuoteTheTextLacks)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Kick", "\"Kick\""},
        {"", "\"\""},
        {"Over heads", "\"Over heads\""},
        {"Vox \"lead\"", "'Vox \"lead\"'"},
        {"It's \"it\"", "`It's \"it\"`"},
        {"`a' \"b\"", "`'a' \"b\"`"},
        {"two\nlines\r\tand tab", "\"two lines  and tab\""},
        {"#not a comment", "\"#not a comment\""},
        {"Grüße 東京", "\"Grüße 東京\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(session::ReaperQuoted(text), quoted) << text;
        // And a reader gets back one token.
        EXPECT_EQ(Tokens("NAME " + session::ReaperQuoted(text)).size(), 2u) << text;
    }
}

// A changed track name is only a changed label, but a changed file name would point to another
// file. So the exact form keeps a tab or a bell, which ReaperQuoted would turn into a space, and
// gives nullopt where a line break or all three quotes leave no exact token.
TEST(ReaperSessionTest, FileNamesAreKeptExactlyOrTheProjectIsRefused)
{
    // A FILE token holds every byte of the name, or no project is written.
    struct Case {
        std::string fileName;
        std::optional<std::string> token;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"01 Kick_1.wav", "\"01 Kick_1.wav\"", ""},
        {"01 Vox\tLead_1.wav", "\"01 Vox\tLead_1.wav\"", ""},
        {std::string("01 Bell\x07_1.wav"), "\"01 Bell\x07_1.wav\"", ""},
        {"01 Rock'n'Roll `x`_1.wav", "\"01 Rock'n'Roll `x`_1.wav\"", ""},
        {"01 Gtr\nAmp_1.wav", std::nullopt, session::kReaperLineBreakReason},
        {"01 Gtr\rAmp_1.wav", std::nullopt, session::kReaperLineBreakReason},
        {"01 \"a\" 'b' `c`_1.wav", std::nullopt, session::kReaperQuotesReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(session::ReaperQuotedExactly(c.fileName), c.token);
        // The name under test belongs to the second track, so a check that looked at the first one
        // alone would miss it.
        SessionModel model{"P", "001", 48000,
                           {{"Kick", "01 Kick_1.wav", "/p/001/01 Kick_1.wav", 1, 48000, 48000},
                            {"Other", c.fileName, "/p/001/" + c.fileName, 1, 48000, 48000}}};
        EXPECT_EQ(session::ReaperUnloadableReason(model), c.reason);
        // For a refused model there is no project to read back.
        if (!c.reason.empty())
            continue;
        // Read back as REAPER reads it, the FILE is the name itself.
        const auto project = ReadChunks(session::ReaperSessionText(model));
        ASSERT_TRUE(project);
        ASSERT_EQ(project->children.size(), 2u);
        // TRACK, then ITEM, then SOURCE. A missing level makes at() throw, which gtest reports as
        // a failure, where [] would be undefined.
        const Chunk& source = *project->children[1]->children.at(0)->children.at(0);
        ASSERT_TRUE(source.Line("FILE"));
        EXPECT_EQ(*source.Line("FILE"), (std::vector<std::string>{"FILE", c.fileName}));
    }
}

// The doubles must be equal to the last bit. 1/48000 has no finite binary form, so a text cut to a
// fixed few decimals would read back as a different number. The search for a comma catches a
// decimal sign taken from a locale.
TEST(ReaperSessionTest, SecondsReadBackExactlyInAnyLocale)
{
    for (const double seconds : {0.0, 1.5, 0.75, 1.0 / 48000, 9600001.0 / 96000, 123456789.0 / 44100}) {
        const std::string text = session::ReaperSeconds(seconds);
        EXPECT_EQ(text.find(','), std::string::npos);
        EXPECT_EQ(Number(text), seconds) << text;
    }
}

// ---------------------------------------------------------------------------
// Ardour's session file.

std::string Attr(XmlNode node, std::string_view name)
{
    // A missing attribute is recorded as a failure and read as an empty string, so the test goes
    // on and can report further differences.
    const auto value = node.FindAttribute(name);
    EXPECT_TRUE(value.has_value()) << node.Name() << " has no " << name;
    return value ? std::string(*value) : std::string();
}

// Direct child elements of that name in document order; text nodes and deeper descendants are left
// out. The order counts, since the tests match routes, playlists and ports' owners by index.
std::vector<XmlNode> Children(XmlNode parent, std::string_view name)
{
    std::vector<XmlNode> found;
    for (XmlNode child = parent.FirstChild(); child; child = child.NextSibling())
        if (child.Kind() == NodeKind::Element && child.Name() == name)
            found.push_back(child);
    return found;
}

// Every element's id, so that a reference can be checked.
void CollectIds(XmlNode node, std::set<std::uint64_t>& ids, std::uint64_t& duplicates)
{
    // Starts with the children, so an id on the node first passed in is not collected. Duplicates
    // are counted over the whole tree, whatever the kinds of the two elements.
    for (XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
        if (child.Kind() != NodeKind::Element)
            continue;
        if (const auto id = child.FindAttribute("id")) {
            // An automation list's id is its own too.
            if (!ids.insert(std::stoull(std::string(*id))).second)
                ++duplicates;
        }
        CollectIds(child, ids, duplicates);
    }
}

// Checks the references as well as the values: a route names its playlist, the playlist names its
// route, and the region names its sources, which lead to the file's path and channel. A broken
// link in that chain would leave a track without its audio.
TEST(ArdourSessionTest, TracksInOrderEachWithItsWholeFileAtZero)
{
    for (const SessionModel& model : Models()) {
        SCOPED_TRACE(model.projectName);
        // The session carries its folder's name, so the same string is used to write the text and
        // to check the root's name.
        const std::string name = session::ArdourFolderName(session::SessionBaseName(model));
        XmlDoc doc;
        ASSERT_NO_THROW(doc.LoadFromBytes(session::ArdourSessionText(model, name), "session.ardour"));
        const XmlNode root = doc.DocumentElement();
        ASSERT_EQ(root.Name(), "Session");
        EXPECT_EQ(Attr(root, "name"), name);
        EXPECT_EQ(Attr(root, "sample-rate"), std::to_string(model.sampleRate));

        std::set<std::uint64_t> ids;
        std::uint64_t duplicates = 0;
        CollectIds(root, ids, duplicates);
        EXPECT_EQ(duplicates, 0u);
        // The set is sorted, so its last element is the highest id in use. The counter has to lie
        // above it, or an id given out from the counter could repeat one already in the file.
        EXPECT_LT(*ids.rbegin(), std::stoull(Attr(root, "id-counter")));

        // Sources: one per channel of each file, by its full path.
        std::map<std::string, std::pair<std::string, std::string>> sources; // id -> path, channel
        // A stereo file gives two entries with the same path, one for channel 0 and one for
        // channel 1.
        for (XmlNode source : Children(root.FindChild("Sources"), "Source"))
            sources[Attr(source, "id")] = {Attr(source, "name"), Attr(source, "channel")};

        // Routes: the master bus first, then the tracks in the model's order.
        const std::vector<XmlNode> routes = Children(root.FindChild("Routes"), "Route");
        ASSERT_EQ(routes.size(), model.tracks.size() + 1);
        EXPECT_EQ(Attr(routes[0], "name"), "Master");
        EXPECT_EQ(Attr(routes[0].FindChild("PresentationInfo"), "flags"), "MasterOut,OrderSet");
        const std::vector<XmlNode> playlists = Children(root.FindChild("Playlists"), "Playlist");
        ASSERT_EQ(playlists.size(), model.tracks.size());
        for (std::size_t t = 0; t < model.tracks.size(); ++t) {
            const SessionTrack& want = model.tracks[t];
            // Shifted by one because the master bus is routes[0]; the track's order attribute
            // counts the same way, so the first track has order 1.
            const XmlNode route = routes[t + 1];
            EXPECT_EQ(Attr(route, "name"), want.name);
            EXPECT_EQ(Attr(route.FindChild("PresentationInfo"), "order"), std::to_string(t + 1));
            const std::vector<XmlNode> io = Children(route, "IO");
            ASSERT_EQ(io.size(), 2u);
            EXPECT_EQ(Attr(io[0], "direction"), "Input");
            EXPECT_EQ(Children(io[0], "Port").size(), want.channels);
            // Two output ports even for a mono track, while the inputs follow the file's channels.
            EXPECT_EQ(Children(io[1], "Port").size(), 2u);
            // Its playlist: one region, the whole file from position 0.
            const XmlNode playlist = playlists[t];
            EXPECT_EQ(Attr(playlist, "id"), Attr(route, "audio-playlist"));
            EXPECT_EQ(Attr(playlist, "orig-track-id"), Attr(route, "id"));
            const std::vector<XmlNode> regions = Children(playlist, "Region");
            ASSERT_EQ(regions.size(), 1u);
            const XmlNode region = regions[0];
            EXPECT_EQ(Attr(region, "position"), "a0");
            EXPECT_EQ(Attr(region, "start"), "a0");
            // Length and position in superclocks: 480000 frames at 48000 give a2822400000@a0. The
            // session's rate is used here, not the file's as in the REAPER test, so "Click 48k"
            // counts 48000 frames of 6400 superclocks each in its 44100 session.
            EXPECT_EQ(Attr(region, "length"),
                      "a" + std::to_string(session::Superclocks(want.frames, model.sampleRate)) + "@a0");
            EXPECT_EQ(Attr(region, "channels"), std::to_string(want.channels));
            for (std::uint32_t c = 0; c < want.channels; ++c) {
                const std::string id = Attr(region, "source-" + std::to_string(c));
                // Checked before the lookups below, because [] on a map would add an empty entry
                // for an unknown id.
                ASSERT_TRUE(sources.contains(id)) << id;
                EXPECT_EQ(sources[id].first, want.filePath);
                EXPECT_EQ(sources[id].second, std::to_string(c));
            }
        }
    }
}

// Earlier tracks keep their names. "A-B" clashes with "A:B", so a colon counts as a dash in the
// comparison though it stays in the name. The last "Vox (2)" finds its name already given to the
// second track and gets a suffix of its own.
TEST(ArdourSessionTest, TrackNamesAreMadeUniqueAndLeaveArdoursOwnAlone)
{
    SessionModel model{"P", "001", 48000, {}};
    for (const char* name : {"Vox", "Vox", "Master", "A:B", "A-B", "", "Vox (2)"})
        model.tracks.push_back({name, "f.wav", "/f.wav", 1, 48000, 1});
    EXPECT_EQ(session::ArdourTrackNames(model),
              (std::vector<std::string>{"Vox", "Vox (2)", "Master (2)", "A:B", "A-B (2)", "Track", "Vox (2) (2)"}));
}

// Ardour's own names match in any letter case, but only as a whole: "MIDI Clock in" and "Mackie 2"
// stay. Between tracks the case does count, since "auditioner (2)" and "Auditioner (2)" stand side
// by side.
TEST(ArdourSessionTest, ArdoursOwnNamesAreLeftAloneInAnyLetterCase)
{
    // Ardour 7 fails to load a session with a track named "auditioner" (its
    // own port exists) and renames "Mackie" to "Mackie 1" as it loads.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"auditioner", "auditioner (2)"},
        {"Auditioner", "Auditioner (2)"},
        {"MIDI Clock", "MIDI Clock (2)"},
        {"midi clock", "midi clock (2)"},
        {"Mackie", "Mackie (2)"},
        {"x-virtual-keyboard", "x-virtual-keyboard (2)"},
        {"Virtual Keyboard", "Virtual Keyboard (2)"},
        {"MIDI Tracer 1", "MIDI Tracer 1 (2)"},
        {"FaderPort8 Send", "FaderPort8 Send (2)"},
        {"master", "master (2)"},
        {"CLICK", "CLICK (2)"},
        {"LTC", "LTC (2)"},
        {"MMC", "MMC (2)"},
        {"Mack:ie", "Mack:ie"},
        {"MIDI Clock in", "MIDI Clock in"},
        {"Mackie 2", "Mackie 2"},
        {"Kick", "Kick"},
    };
    // All cases share one model, so a result must also be free of clashes with the rows before it;
    // a new row can change the names expected further down.
    SessionModel model{"P", "001", 48000, {}};
    std::vector<std::string> expected;
    for (const auto& [name, ardourName] : cases) {
        model.tracks.push_back({name, "f.wav", "/f.wav", 1, 48000, 1});
        expected.push_back(ardourName);
    }
    EXPECT_EQ(session::ArdourTrackNames(model), expected);
}

TEST(ArdourSessionTest, APathArdourWouldNotFindRefusesTheSession)
{
    // \xFF cannot occur in UTF-8, and \xC3 needs a continuation byte where "(" follows. The first
    // literal is split after \xFF because the digits 01 would otherwise be read as part of the hex
    // escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/cards/S01/001/01 Kick_1.wav", ""},
        {"/cards/Grüße/001/01 Chœur_1.wav", ""},
        // Tab, line feed and carriage return read back from their references.
        {"/cards/S01/001/01 Vox\tLead\nAmp\r_1.wav", ""},
        {std::string("/cards/S\xFF" "01/001/01 Kick_1.wav"), session::kArdourPathNotUtf8Reason},
        {std::string("/cards/S01/001/01 Kick \xC3(_1.wav"), session::kArdourPathNotUtf8Reason},
        {std::string("/cards/S01/001/01 Bell\x07_1.wav"), session::kArdourPathControlReason},
        {std::string("/cards/S01/001/01 Del\x7F_1.wav"), session::kArdourPathControlReason},
    };
    for (const auto& [path, reason] : cases) {
        SessionModel model{"P", "001", 48000,
                           {{"Kick", "a.wav", "/cards/a.wav", 1, 48000, 1}, {"Other", "b.wav", path, 1, 48000, 1}}};
        EXPECT_EQ(session::ArdourUnloadableReason(model), reason) << path;
        if (!reason.empty())
            continue;
        // A path it accepts is the one the session's XML gives back.
        XmlDoc doc;
        // XML parsers turn a raw tab or line break in an attribute into a space, so the path
        // survives only when these are written as character references; this round trip shows that
        // they are.
        ASSERT_NO_THROW(doc.LoadFromBytes("<a n=\"" + session::XmlAttributeText(path) + "\"/>", "a.xml"));
        EXPECT_EQ(doc.DocumentElement().FindAttribute("n").value_or(""), path);
    }
}

// A second has 282240000 superclocks, so one frame at 44100 is 6400 of them and one at 48000 is
// 5880. Multiplying 2^40 frames by 282240000 first would exceed 64 bits, although the result fits.
// A rate of 0 gives 0 instead of a division by zero.
TEST(ArdourSessionTest, SuperclocksOfCommonAndOddRates)
{
    struct Case {
        std::uint64_t frames;
        std::uint32_t rate;
        std::uint64_t superclocks;
    };
    const std::vector<Case> cases = {
        {1, 44100, 6400},
        {1, 48000, 5880},
        {1, 96000, 2940},
        {48000, 48000, 282240000},
        {1, 66151, 4267},          // 282240000 / 66151 = 4266.6...: to the nearest
        {0, 48000, 0},
        {1ull << 40, 48000, (1ull << 40) * 5880}, // no overflow on the way
        {7, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session::Superclocks(c.frames, c.rate), c.superclocks) << c.frames << " @ " << c.rate;
}

// Names are mended where paths are refused: what XML or UTF-8 cannot hold becomes U+FFFD, the
// bytes EF BF BD. After the broken \xC3 the "(" is kept, and the encoded surrogate \xED\xA0\x80
// gives three replacements, one for each byte.
TEST(ArdourSessionTest, AttributeTextReadsBackAsTheName)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Kick", "Kick"},
        {"Bass <DI> & \"Amp\"", "Bass &lt;DI&gt; &amp; &quot;Amp&quot;"},
        {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {std::string("bell\x07"), "bell\xEF\xBF\xBD"},
        {"Grüße 東京 🎸", "Grüße 東京 🎸"},
        {std::string("bad \xC3( \xFF \xED\xA0\x80"), "bad \xEF\xBF\xBD( \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // DEL, and the two characters XML cannot hold though UTF-8 can.
        {std::string("del\x7F \xEF\xBF\xBE \xEF\xBF\xBF"), "del\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(session::XmlAttributeText(text), escaped);
        XmlDoc doc;
        ASSERT_NO_THROW(doc.LoadFromBytes("<a n=\"" + session::XmlAttributeText(text) + "\"/>", "a.xml")) << text;
    }
}

// ---------------------------------------------------------------------------

TEST(SessionNamesTest, NumberedAsTheLogIsAndValidAsFileNames)
{
    EXPECT_EQ(session::ReaperFileName("DemoSong 001"), "DemoSong 001.RPP");
    EXPECT_EQ(session::ReaperFileName("DemoSong 001", 2), "DemoSong 001 (2).RPP");
    EXPECT_EQ(session::ReaperFileName("A:B*C 001", 3), "A-B-C 001 (3).RPP");
    EXPECT_EQ(session::ArdourFolderName("DemoSong 001"), "DemoSong 001 (Ardour)");
    EXPECT_EQ(session::ArdourFolderName("DemoSong 001", 2), "DemoSong 001 (Ardour) (2)");
    EXPECT_EQ(session::ArdourFolderName("Take;1 \"x\" 001"), "Take-1 -x- 001 (Ardour)");
    EXPECT_EQ(session::ArdourFileName("DemoSong 001 (Ardour) (2)"), "DemoSong 001 (Ardour) (2).ardour");
    EXPECT_EQ(session::SessionBaseName({"DemoSong", "001", 48000, {}}), "DemoSong 001");
}

} // namespace
} // namespace tavrin
