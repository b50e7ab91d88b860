// The install script's stdout as the run searches it: the manifest, the result frame, and the
// events and failure texts built from what was found.

#include "bootstrap/event.hpp"
#include "base/text.hpp"
#include "fuzz/oracle.hpp"
#include "powershell/output_line.hpp"
#include "powershell/protocol.hpp"

using namespace brindle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Raw child bytes become text first, as the supervision loop does line by line.
    std::string text;
    powershell::LineAssembler lines;
    std::string scratch;
    auto keep = [&](std::string_view line, std::size_t cut) {
        std::string decoded = powershell::decode_output_line(line);
        fuzz::require(is_valid_utf8(decoded), "a decoded line is valid UTF-8");
        auto shown = powershell::shown_output_line(line, cut, scratch);
        fuzz::require(is_valid_utf8(shown), "a shown line is valid UTF-8");
        fuzz::require(cut > 0 || shown == decoded, "a whole line is shown as it is");
        text += decoded;
        text += '\n';
    };
    lines.feed(fuzz::as_text(data, size), keep);
    lines.finish(keep);

    if (auto manifest = powershell::parse_manifest(text)) {
        auto event = fuzz::require_json(to_json(bootstrap::ManifestEvent{manifest->stages, manifest->protocol_version}),
                                        "the manifest event is JSON");
        fuzz::require(event["stages"].size() == manifest->stages.size(), "every stage reaches the page");
    } else {
        fuzz::require(is_valid_utf8(powershell::manifest_unparseable_text(text)), "the failure text is valid UTF-8");
    }

    // The stage is named by the input's first byte, so that frames of other stages come up too.
    const std::string stage(size > 0 && data[0] % 2 ? "a" : "setup");
    if (auto frame = powershell::find_result_frame(text, stage)) {
        fuzz::require(frame->stage == stage, "the frame is the stage's own");
        bootstrap::StageState state = !frame->ok       ? bootstrap::StageState::Failed
                                      : frame->skipped ? bootstrap::StageState::Skipped
                                                       : bootstrap::StageState::Succeeded;
        std::optional<std::string> error;
        if (state == bootstrap::StageState::Failed) error = powershell::frame_error_text(*frame, 1);
        auto event = fuzz::require_json(to_json(bootstrap::StageEvent{frame->stage, state, 12, *frame, error}),
                                        "the stage event is JSON");
        fuzz::require(event["name"] == frame->stage, "the stage event names the frame's stage");
        fuzz::require_json(to_json(bootstrap::LogEvent{frame->stage, frame->stage, powershell::OutputStream::Stdout}),
                           "a log event is JSON");
    }
    return 0;
}
