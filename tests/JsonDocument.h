#pragma once

// The JSON document of a tavrin-convert --json run, checked the way a reader
// of it would check it: exactly one document on standard output, valid
// against the published schema (docs/tavrin-convert.schema.json, through
// tools/validate-json.py and python3-jsonschema). Every test that reads
// such a document takes it from here.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace tavrin::test {

// Checks the documents against the schema, in one run of the validator;
// its complaints, with the documents they are about, on failure.
inline ::testing::AssertionResult MatchesSchema(const std::vector<std::string>& texts)
{
#ifdef _WIN32
    // No Python under Wine: the schema is checked by the POSIX builds' runs.
    (void)texts;
    return ::testing::AssertionSuccess();
#else
    if (texts.empty())
        return ::testing::AssertionSuccess();
    const TempFolder scratch;
    std::string command = "python3 " + ShellQuote(std::string(TAVRIN_SOURCE_DIR) + "/tools/validate-json.py") + " " +
                          ShellQuote(std::string(TAVRIN_SOURCE_DIR) + "/docs/tavrin-convert.schema.json");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const fs::path file = scratch.Path() / ("document-" + std::to_string(i + 1) + ".json");
        WriteBytes(file, texts[i]);
        command += " " + ShellQuote(file.string());
    }
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return ::testing::AssertionFailure() << "cannot start python3";
    std::string complaints;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        complaints.append(buffer, n);
    const int raw = ::pclose(pipe);
    if (raw != -1 && WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "not valid against the schema:\n" << complaints;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (const std::string name = "/document-" + std::to_string(i + 1) + ".json:";
            complaints.find(name) != std::string::npos)
            failure << name << "\n" << texts[i] << "\n";
    return failure;
#endif
}

// The documents of a test's runs, each taken as the one document its run
// printed, all checked against the schema when the test ends (one start of
// the validator for them all).
class JsonDocuments {
public:
    JsonDocuments() = default;
    JsonDocuments(const JsonDocuments&) = delete;
    JsonDocuments& operator=(const JsonDocuments&) = delete;
    ~JsonDocuments() { EXPECT_TRUE(MatchesSchema(texts_)); }

    // A failure when standard output holds no document, more than one, or
    // one whose exit status is not the program's.
    nlohmann::json Of(const ToolRun& run)
    {
        nlohmann::json doc;
        try {
            doc = nlohmann::json::parse(run.out); // refuses anything after the first document
        } catch (const nlohmann::json::exception& e) {
            ADD_FAILURE() << "not exactly one JSON document (" << e.what() << "):\n" << run.out << run.err;
            return nlohmann::json::object();
        }
        texts_.push_back(run.out);
        if (doc.contains("exitStatus")) {
            EXPECT_EQ(doc.at("exitStatus"), run.status) << "the document's status is the program's";
        }
        return doc;
    }

private:
    std::vector<std::string> texts_;
};

// The one document of a single run, checked against the schema at once.
inline nlohmann::json OneJsonDocument(const ToolRun& run)
{
    JsonDocuments documents;
    return documents.Of(run);
}

} // namespace tavrin::test
