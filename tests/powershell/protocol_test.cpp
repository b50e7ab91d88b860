/*
 * Tests the install-script protocol helpers: the argument lists for manifest and stage runs,
 * reading the manifest and a stage's result frame out of a script's stdout, and the failure texts
 * built from exit codes and output. The two parsers are tested with tables of cases. Each case
 * pairs stdout text with the expected optional result, where nullopt means nothing in the text was
 * accepted. The nesting cases build bracket strings around max_json_depth to find where a line
 * stops being read.
 */
#include "powershell/protocol.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_depth.hpp"

namespace brindle::powershell {
namespace {

using Args = std::vector<std::string>;

// Only nullopt drops a -Commit or -Branch pair. An empty commit string still adds "-Commit"
// followed by an empty argument, and a stage run always carries -NonInteractive -Json after the
// stage name.
TEST(ProtocolArgs, ListPinsAndDesktopInOrder) {
    EXPECT_EQ(manifest_args(std::nullopt, std::nullopt, false), Args{"-Manifest"});
    EXPECT_EQ(manifest_args("G123456", "main", true),
              (Args{"-Manifest", "-Commit", "G123456", "-Branch", "main", "-IncludeDesktop"}));
    EXPECT_EQ(stage_args("setup", "", std::nullopt, false), (Args{"-Stage", "setup", "-NonInteractive", "-Json", "-Commit", ""}));
    EXPECT_EQ(stage_args("desktop", std::nullopt, "dev", true),
              (Args{"-Stage", "desktop", "-NonInteractive", "-Json", "-Branch", "dev", "-IncludeDesktop"}));
}

// A stage entry with all four fields, equal to StageInfo a in the manifest test.
constexpr const char* stage_a = R"({"name":"a","title":"A","category":"core","needs_user_input":false})";

// A value nested `depth` levels deep.
std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The tail goes between the closing bracket of the stage list and the closing brace, so a tail
// that adds keys must begin with a comma. For example, manifest_line(stage_a,
// ",\"protocolVersion\":1") gives {"stages":[{...}],"protocolVersion":1}.
std::string manifest_line(const std::string& stage_json, const std::string& tail = "") {
    return R"({"stages":[)" + stage_json + "]" + tail + "}";
}

TEST(ParseManifest, TakesTheFirstCompleteManifestLine) {
    struct Case {
        const char* what;
        std::string stdout_text;
        std::optional<Manifest> expected;
    };
    const StageInfo a{"a", "A", "core", false};
    const StageInfo b{"b", "B", "ui", true};
    // The line that the accepting cases expect to parse to Manifest{{a}, 1}.
    const std::string good = manifest_line(stage_a, R"(,"protocolVersion":1)");
    // Lines that fail are passed over until one parses, as with the stage missing its title in the
    // first case. Unknown keys are ignored even when repeated. A key given twice, or given under
    // both its camel-case and snake-case spellings, rejects the line. The version must be a whole
    // number from 0 up to 4294967295 (2^32 - 1), so 4294967296 fails. The outer object counts as
    // one level, so deep(max_json_depth - 1) nests exactly max_json_depth levels and is still
    // read.
    const Case cases[] = {
        {"after progress, a line without stages and an incomplete stage", "Preparing...\n{\"hello\":1}\n" +
             manifest_line(R"({"name":"x","category":"c","needs_user_input":true})") + "\n" + good + "\n",
         Manifest{{a}, 1}},
        {"trimmed, CR LF, later lines ignored", "\r\n  \t" + good + " \r\n" + manifest_line(""),
         Manifest{{a}, 1}},
        {"empty stage list, no version", R"({"stages":[]})", Manifest{{}, std::nullopt}},
        {"null version", manifest_line(stage_a, R"(,"protocolVersion":null)"), Manifest{{a}, std::nullopt}},
        {"snake-case version alias", manifest_line(stage_a, R"(,"protocol_version":2)"), Manifest{{a}, 2}},
        {"largest version", manifest_line(stage_a, R"(,"protocolVersion":4294967295)"), Manifest{{a}, 4294967295u}},
        {"camel-case input alias, unknown keys ignored",
         manifest_line(R"({"name":"b","title":"B","category":"ui","needsUserInput":true,"x":1,"x":2})",
                       R"(,"extra":[1])"),
         Manifest{{b}, std::nullopt}},
        {"fractional version", manifest_line(stage_a, R"(,"protocolVersion":2.5)"), std::nullopt},
        {"negative version", manifest_line(stage_a, R"(,"protocolVersion":-1)"), std::nullopt},
        {"version above 32 bits", manifest_line(stage_a, R"(,"protocolVersion":4294967296)"), std::nullopt},
        {"both input spellings",
         manifest_line(R"({"name":"a","title":"A","category":"c","needs_user_input":true,"needsUserInput":true})"),
         std::nullopt},
        {"both version spellings", manifest_line(stage_a, R"(,"protocolVersion":1,"protocol_version":1)"),
         std::nullopt},
        {"duplicate stages key", R"({"stages":[],"stages":[]})", std::nullopt},
        {"wrong type", manifest_line(R"({"name":"a","title":"A","category":"c","needs_user_input":"no"})"),
         std::nullopt},
        {"stages not an array", R"({"stages":{}})", std::nullopt},
        {"trailing text after the value", good + " x", std::nullopt},
        {"nothing", "", std::nullopt},
        {"a line nested too deep is passed over",
         manifest_line(stage_a, R"(,"x":)" + deep(100000)) + "\n" + good, Manifest{{a}, 1}},
        {"nesting at the limit is fine", manifest_line(stage_a, R"(,"x":)" + deep(max_json_depth - 1)),
         Manifest{{a}, std::nullopt}},
    };
    // what names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(parse_manifest(c.stdout_text), c.expected) << c.what;
}

// A frame must name the stage exactly, with no case folding or trimming, and every field it has
// must be well typed. A missing skipped reads as false and a missing data as null, but an explicit
// null skipped rejects the frame, while a null reason reads as no reason. A rejected line does not
// end the search. Inside the object, deep(max_json_depth) is one level past the limit.
TEST(FindResultFrame, TakesTheFirstWellTypedFrameOfTheStage) {
    struct Case {
        const char* what;
        std::string stdout_text;
        std::optional<StageResultPayload> expected;
    };
    const Case cases[] = {
        {"two frames: the first counts",
         "working\n{\"stage\":\"s\",\"ok\":true,\"skipped\":true,\"reason\":\"done\"}\n{\"stage\":\"s\",\"ok\":false}\n",
         StageResultPayload{"s", true, true, "done", nullptr}},
        {"another stage's frame is passed over",
         "{\"stage\":\"other\",\"ok\":true}\n{\"stage\":\"s\",\"ok\":false,\"reason\":\"broke\"}\n",
         StageResultPayload{"s", false, false, "broke", nullptr}},
        {"only another stage's frame", R"({"stage":"other","ok":true})", std::nullopt},
        {"the name compared exactly", "{\"stage\":\"S\",\"ok\":true}\n{\"stage\":\" s\",\"ok\":true}\n", std::nullopt},
        {"data kept, null reason", R"({"ok":false,"stage":"s","reason":null,"data":{"k":[1,2]}})",
         StageResultPayload{"s", false, false, std::nullopt, nlohmann::json{{"k", {1, 2}}}}},
        {"ok as a string is not a frame", R"({"stage":"s","ok":"true"})", std::nullopt},
        {"stage missing", R"({"ok":true})", std::nullopt},
        {"duplicate ok", R"({"stage":"s","ok":true,"ok":false})", std::nullopt},
        {"duplicate stage", R"({"stage":"s","ok":true,"stage":"s"})", std::nullopt},
        {"skipped null", R"({"stage":"s","ok":true,"skipped":null})", std::nullopt},
        {"reason not a string", R"({"stage":"s","ok":true,"reason":5})", std::nullopt},
        {"data nested too deep: not a frame, the search goes on",
         R"({"stage":"s","ok":true,"data":)" + deep(100000) + "}\n" + R"({"stage":"s","ok":false})",
         StageResultPayload{"s", false, false, std::nullopt, nullptr}},
        {"one level past the limit", R"({"stage":"s","ok":true,"data":)" + deep(max_json_depth) + "}",
         std::nullopt},
    };
    // Every case looks for the stage named "s".
    for (const auto& c : cases) EXPECT_EQ(find_result_frame(c.stdout_text, "s"), c.expected) << c.what;
}

constexpr ScriptKind ps = ScriptKind::PowerShell;

// Exit codes print as Some(n) or None. Quoted stderr is trimmed at both ends, and an empty stderr
// still leaves the newline after the header. frame_error_text prefers the frame's reason and falls
// back to the exit code. is_desktop_stage matches the whole name and accepts "Desktop" with a
// capital letter.
TEST(ProtocolTexts, Failures) {
    EXPECT_EQ(manifest_failed_text(3, "  boom \n", ps), "install.ps1 -Manifest failed: exit Some(3)\nboom");
    EXPECT_EQ(manifest_failed_text(std::nullopt, "", ps), "install.ps1 -Manifest failed: exit None\n");
    // Each kind's texts name its own file.
    EXPECT_EQ(manifest_failed_text(1, "x", ScriptKind::Shell), "install.sh -Manifest failed: exit Some(1)\nx");
    EXPECT_EQ(no_result_frame_text("a", std::nullopt, ScriptKind::Shell),
              "install.sh -Stage a produced no JSON result frame (exit=None)");
    EXPECT_EQ(manifest_unparseable_text("out", ScriptKind::Shell),
              "install.sh -Manifest produced no parseable JSON payload\nout");
    EXPECT_EQ(no_result_frame_text("setup", 0, ps),
              "install.ps1 -Stage setup produced no JSON result frame (exit=Some(0))");
    EXPECT_EQ(frame_error_text(StageResultPayload{"s", false, false, std::nullopt, nullptr}, 2), "exit code Some(2)");
    EXPECT_EQ(frame_error_text(StageResultPayload{"s", false, false, "disk full", nullptr}, 2), "disk full");
    EXPECT_TRUE(is_desktop_stage("Desktop"));
    EXPECT_FALSE(is_desktop_stage("desktops"));
}

// The quote limit is 4000 bytes. Text of exactly 4000 bytes is quoted whole with no ellipsis, and
// 4001 bytes are cut to 4000 with "..." appended. In the middle case, 3998 bytes of 'x' are
// followed by the three-byte euro sign, which takes bytes 3999 to 4001. A cut at 4000 would split
// it, so the quote keeps only the 3998 bytes.
TEST(ProtocolTexts, QuotesAtMost4000BytesOfStdoutAtACharacterBoundary) {
    const std::string head = "install.ps1 -Manifest produced no parseable JSON payload\n";
    std::string exact(4000, 'x');
    EXPECT_EQ(manifest_unparseable_text(exact, ps), head + exact);
    // Byte 4000 falls inside a three-byte character: the cut moves back before it.
    std::string text = std::string(3998, 'x') + "\u20AC" + "tail";
    EXPECT_EQ(manifest_unparseable_text(text, ps), head + std::string(3998, 'x') + "...");
    std::string longer = std::string(4001, 'y');
    EXPECT_EQ(manifest_unparseable_text(longer, ps), head + std::string(4000, 'y') + "...");
}

} // namespace
} // namespace brindle::powershell
