/*
 * Checks that to_json renders each BootstrapEvent variant as exact JSON text, and that
 * emit_bootstrap_event sends it on the "bootstrap" channel. The tables compare whole strings, so
 * key order counts, as does which absent fields are dropped and which are written as null.
 * StageEvent and LogEvent drop absent fields, while ManifestEvent's protocol version and
 * CompleteEvent's marker become null. A second table shows terminal sequences removed from log
 * lines and failure texts. The last test uses the recording app to show that a failing send
 * returns normally.
 */
#include "bootstrap/event.hpp"

#include <gtest/gtest.h>

#include "support/recording_app.hpp"

namespace brindle::bootstrap {
namespace {

TEST(BootstrapEventJson, EveryVariantExactly) {
    // A frame whose reason is absent and data is null: inside "result" both still appear as null,
    // unlike the StageEvent's own absent fields, which are left out.
    powershell::StageResultPayload frame{"setup", true, true, std::nullopt, nullptr};
    // Its reason holds quotes, which the expected JSON escapes as \", and the same text serves as
    // the stage's error so both escapings are checked.
    powershell::StageResultPayload failed_frame{"s", false, false, "no \"disk\"", nlohmann::json{{"free", 0}}};
    struct Case {
        BootstrapEvent event;
        std::string json;
    };
    // Every expected string starts with "type", followed by the variant's fields in a fixed order;
    // an absent duration, result, error, stage or log stage is omitted rather than nulled.
    const Case cases[] = {
        {ManifestEvent{{{"python", "Python runtime", "runtime", false}, {"desktop", "Desktop", "app", true}}, 2},
         R"({"type":"manifest","stages":[{"name":"python","title":"Python runtime","category":"runtime","needs_user_input":false},{"name":"desktop","title":"Desktop","category":"app","needs_user_input":true}],"protocolVersion":2})"},
        {ManifestEvent{{}, std::nullopt}, R"({"type":"manifest","stages":[],"protocolVersion":null})"},
        {StageEvent{"python", StageState::Running, std::nullopt, std::nullopt, std::nullopt},
         R"({"type":"stage","name":"python","state":"running"})"},
        {StageEvent{"setup", StageState::Skipped, 1500, frame, std::nullopt},
         R"({"type":"stage","name":"setup","state":"skipped","durationMs":1500,"result":{"stage":"setup","ok":true,"skipped":true,"reason":null,"data":null}})"},
        {StageEvent{"s", StageState::Failed, 7, failed_frame, "no \"disk\""},
         R"({"type":"stage","name":"s","state":"failed","durationMs":7,"result":{"stage":"s","ok":false,"skipped":false,"reason":"no \"disk\"","data":{"free":0}},"error":"no \"disk\""})"},
        {StageEvent{"desktop", StageState::Skipped, 0, std::nullopt, "skipped by include_desktop=false"},
         R"({"type":"stage","name":"desktop","state":"skipped","durationMs":0,"error":"skipped by include_desktop=false"})"},
        {LogEvent{std::nullopt, "[bootstrap] hi", powershell::OutputStream::Stdout},
         R"({"type":"log","line":"[bootstrap] hi","stream":"stdout"})"},
        {LogEvent{"python", "tab\there \x01 \xE2\x80\x9Cq\xE2\x80\x9D", powershell::OutputStream::Stderr},
         "{\"type\":\"log\",\"stage\":\"python\",\"line\":\"tab\\there \\u0001 "
         "\xE2\x80\x9Cq\xE2\x80\x9D\",\"stream\":\"stderr\"}"},
        {CompleteEvent{"/h/brindle-agent", std::nullopt},
         R"({"type":"complete","installRoot":"/h/brindle-agent","marker":null})"},
        {CompleteEvent{"C:\\h\\brindle-agent", nlohmann::json{{"schemaVersion", 1}}},
         R"({"type":"complete","installRoot":"C:\\h\\brindle-agent","marker":{"schemaVersion":1}})"},
        {FailedEvent{std::nullopt, "boom"}, R"({"type":"failed","error":"boom"})"},
        {FailedEvent{"python", "cancelled by user"},
         R"({"type":"failed","stage":"python","error":"cancelled by user"})"},
    };
    for (const auto& c : cases) {
        std::string json = to_json(c.event);
        EXPECT_EQ(json, c.json);
        // Exact comparison alone would also pass a malformed expected string; accept confirms the
        // produced text really parses as JSON.
        EXPECT_TRUE(nlohmann::json::accept(json)) << json;
    }
}

// Children that colour their output: the window and the text progress get the text alone.
TEST(BootstrapEventJson, LinesAndFailureTextsLeaveOutTerminalSequences) {
    // A colour sequence before the text and a reset after it; only "boom" may survive in the
    // output.
    const std::string red = "\x1b[31;1mboom\x1b[0m";
    struct Case {
        BootstrapEvent event;
        std::string json;
    };
    const Case cases[] = {
        {LogEvent{"python", red, powershell::OutputStream::Stderr},
         R"({"type":"log","stage":"python","line":"boom","stream":"stderr"})"},
        {StageEvent{"s", StageState::Failed, 7, std::nullopt, "install.ps1 failed: " + red},
         R"({"type":"stage","name":"s","state":"failed","durationMs":7,"error":"install.ps1 failed: boom"})"},
        {FailedEvent{std::nullopt, "exit Some(1)\n" + red}, R"({"type":"failed","error":"exit Some(1)\nboom"})"},
    };
    // The newline in the failed text is kept and escaped as \n, so only the terminal sequences are
    // removed, not other control characters.
    for (const auto& c : cases) EXPECT_EQ(to_json(c.event), c.json);
}

TEST(EmitBootstrapEvent, SendsOnTheBootstrapChannelAndSurvivesAFailedSend) {
    test::RecordingApp app;
    emit_bootstrap_event(app, FailedEvent{std::nullopt, "x"});
    // Each recorded emit is a pair whose first member is the channel name.
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].first, "bootstrap");
    app.fail_emits(true);
    emit_bootstrap_event(app, FailedEvent{std::nullopt, "y"}); // logged, not thrown
    // With sends failing, the second call must return normally and record nothing, so the count
    // stays at one.
    EXPECT_EQ(app.events().size(), 1u);
}

} // namespace
} // namespace brindle::bootstrap
