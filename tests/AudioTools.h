#pragma once

// What real audio tools read of a file, for the audio layer's tests to
// compare with: soxi (sox), ffprobe (ffmpeg) and Python's wave module. Each
// answers nothing when it is not installed (or on Windows, where the tests
// do not look for them) or cannot read the file.

#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin::test::tools {

struct ToolFacts {
    std::string container; // the tool's own word: "wav", "w64", "aiff"
    std::uint64_t rate = 0;
    std::uint64_t channels = 0;
    std::uint64_t bits = 0;
    std::uint64_t frames = 0;
};

// The standard output of `command` (shell words), when it exits with 0.
inline std::optional<std::string> Output(const std::string& command)
{
#ifdef _WIN32
    (void)command;
    return std::nullopt;
#else
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0)
        return std::nullopt;
    return out;
#endif
}

inline bool Installed(const std::string& tool)
{
    return Output("command -v " + tool).has_value();
}

// Makes each file of `files` with its command, "%s" in it standing for the
// file's path (quoted), its folder made first: recordings of known levels
// made by sox, say. False at the first command that fails.
inline bool MakeEach(const std::vector<std::pair<fs::path, std::string>>& files)
{
    for (const auto& [path, command] : files) {
        fs::create_directories(path.parent_path());
        std::string line = command;
        line.replace(line.find("%s"), 2, ShellQuote(U8(path)));
        if (!Output(line))
            return false;
    }
    return true;
}

// Why a comparison with the tools is skipped.
#ifdef _WIN32
inline constexpr const char* kNoToolsReason = "soxi, ffprobe and python3 are not looked for on Windows";
#else
inline constexpr const char* kNoToolsReason = "none of soxi, ffprobe, python3 is installed";
#endif

inline std::optional<std::uint64_t> Number(const std::string& text)
{
    try {
        std::size_t used = 0;
        const unsigned long long value = std::stoull(text, &used);
        return static_cast<std::uint64_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

inline std::optional<ToolFacts> Soxi(const fs::path& file)
{
    ToolFacts facts;
    const std::string path = ShellQuote(file.string());
    const auto type = Output("soxi -t " + path);
    const auto rate = Output("soxi -r " + path);
    const auto channels = Output("soxi -c " + path);
    const auto bits = Output("soxi -b " + path);
    const auto samples = Output("soxi -s " + path);
    if (!type || !rate || !channels || !bits || !samples)
        return std::nullopt;
    facts.container = type->substr(0, type->find('\n'));
    facts.rate = Number(*rate).value_or(0);
    facts.channels = Number(*channels).value_or(0);
    facts.bits = Number(*bits).value_or(0);
    facts.frames = Number(*samples).value_or(0);
    return facts;
}

inline std::optional<ToolFacts> Ffprobe(const fs::path& file)
{
    const auto out = Output("ffprobe -v error -select_streams a:0 -show_entries "
                            "stream=sample_rate,channels,bits_per_sample,duration_ts:format=format_name "
                            "-of default=noprint_wrappers=1 " +
                            ShellQuote(file.string()));
    if (!out)
        return std::nullopt;
    std::map<std::string, std::string> values;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    if (!values.count("format_name") || !values.count("duration_ts"))
        return std::nullopt;
    ToolFacts facts;
    facts.container = values["format_name"];
    facts.rate = Number(values["sample_rate"]).value_or(0);
    facts.channels = Number(values["channels"]).value_or(0);
    facts.bits = Number(values["bits_per_sample"]).value_or(0);
    facts.frames = Number(values["duration_ts"]).value_or(0);
    return facts;
}

// Python's wave module reads plain PCM WAV only.
inline std::optional<ToolFacts> PythonWave(const fs::path& file)
{
    const auto out = Output("python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
                            "print(w.getframerate(), w.getnchannels(), 8 * w.getsampwidth(), w.getnframes())' " +
                            ShellQuote(file.string()));
    if (!out)
        return std::nullopt;
    std::istringstream words(*out);
    ToolFacts facts;
    facts.container = "wav";
    if (!(words >> facts.rate >> facts.channels >> facts.bits >> facts.frames))
        return std::nullopt;
    return facts;
}

// What `sox FILE -n stats` reads of one channel.
struct SoxChannelStats {
    double peakDb = 0; // "Pk lev dB"; minus infinity for silence
    double rmsDb = 0;  // "RMS lev dB"
    // "Pk count": the samples at the peak's magnitude, exact below 1,000
    // (sox prints larger counts to three figures, "9.60k").
    double peakCount = 0;
    bool peakCountExact = false;
};

// A figure as sox prints it: "-6.02", "-inf", "174", "9.60k".
inline std::optional<double> SoxFigure(const std::string& word, bool* exact = nullptr)
{
    try {
        std::size_t used = 0;
        double value = std::stod(word, &used);
        const std::string suffix = word.substr(used);
        if (suffix == "k")
            value *= 1e3;
        else if (suffix == "M")
            value *= 1e6;
        else if (!suffix.empty())
            return std::nullopt;
        if (exact)
            *exact = suffix.empty();
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Each channel's stats as `sox FILE -n stats` prints them (on its standard
// error): a column per channel after the "Overall" one, or one column for
// a mono file.
inline std::optional<std::vector<SoxChannelStats>> SoxStats(const fs::path& file, std::size_t channels)
{
    const auto out = Output("(sox " + ShellQuote(file.string()) + " -n stats 2>&1)");
    if (!out || channels == 0)
        return std::nullopt;
    std::vector<SoxChannelStats> stats(channels);
    int rows = 0;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        const struct {
            const char* label;
            int row;
        } kRows[] = {{"Pk lev dB", 0}, {"RMS lev dB", 1}, {"Pk count", 2}};
        for (const auto& [label, row] : kRows) {
            if (line.rfind(label, 0) != 0)
                continue;
            std::istringstream words(line.substr(std::string(label).size()));
            std::vector<std::string> columns;
            for (std::string word; words >> word;)
                columns.push_back(word);
            const std::size_t first = channels == 1 ? 0 : 1;
            if (columns.size() < first + channels)
                return std::nullopt;
            for (std::size_t c = 0; c < channels; ++c) {
                SoxChannelStats& channel = stats[c];
                const auto value = SoxFigure(columns[first + c], row == 2 ? &channel.peakCountExact : nullptr);
                if (!value)
                    return std::nullopt;
                (row == 0 ? channel.peakDb : row == 1 ? channel.rmsDb : channel.peakCount) = *value;
            }
            ++rows;
        }
    }
    if (rows != 3)
        return std::nullopt;
    return stats;
}

// A tool that reads a file's facts, by the command it needs.
struct Reader {
    const char* name;
    std::optional<ToolFacts> (*read)(const fs::path&);
};

// The readers installed here, of soxi, ffprobe and Python's wave module
// (none on Windows): a test skips with kNoToolsReason when there is none.
inline std::vector<Reader> InstalledReaders()
{
    std::vector<Reader> readers;
    for (const Reader reader : {Reader {"soxi", Soxi}, Reader {"ffprobe", Ffprobe}, Reader {"python3", PythonWave}})
        if (Installed(reader.name))
            readers.push_back(reader);
    return readers;
}

} // namespace tavrin::test::tools
