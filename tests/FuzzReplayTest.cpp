// Replays the fuzzers' kept corpus and every input that once found a fault,
// so that each build checks them, with or without a fuzzer at hand.

#include "TestPaths.h"
#include "fuzz/FuzzBodies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Body = void (*)(const std::uint8_t*, std::size_t);

// Every file under the kept corpus and the regressions of one fuzzer.
std::vector<fs::path> Inputs(const std::string& fuzzer)
{
    std::vector<fs::path> files;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(TAVRIN_FUZZ_DIR) / folder / fuzzer;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    }
    return files;
}

void Replay(const std::string& fuzzer, Body body)
{
    const auto files = Inputs(fuzzer);
    ASSERT_GE(files.size(), 5u) << "the corpus is missing";
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        } catch (const std::exception& e) {
            ADD_FAILURE() << file << ": " << e.what();
        }
    }
}

TEST(FuzzReplayTest, ProjectFiles)
{
    Replay("project-file", tavrin::fuzz::ProjectFile);
}

TEST(FuzzReplayTest, NameRules)
{
    Replay("name-rules", tavrin::fuzz::NameRules);
}

TEST(FuzzReplayTest, WavHeaders)
{
    Replay("wav-header", tavrin::fuzz::WavHeader);
}

} // namespace
