/*
 * Turns bootstrap events into compact JSON text for the "bootstrap" channel, and logs them.
 * to_json visits the variant with Writer, which appends each field by hand, in a fixed key order,
 * to one string. emit_bootstrap_event logs the event and then sends it, while send_event only
 * sends it. Text that may come from a child process has terminal sequences stripped before it is
 * written as JSON, while the log receives the raw text.
 */
#include "bootstrap/event.hpp"

#include "base/json_text.hpp"
#include "base/terminal_text.hpp"
#include "base/text.hpp"
#include "log/logger.hpp"

namespace brindle::bootstrap {
namespace {

// An indent of -1 gives a single line. Invalid UTF-8 is replaced rather than thrown on, so a bad
// byte in stage data cannot abort the send.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes the separator and the quoted key; for example, key(out, "title") appends ,"title": . It
// always leads with a comma, so it is used only after an object's first member.
void key(std::string& out, std::string_view name) {
    out += ',';
    append_json_string(out, name);
    out += ':';
}

// Output lines and failure texts (which may quote a child's stderr) as a person reads them: a
// child's colour codes would show as stray characters in the window and the text progress. The
// log keeps them, escaped.
void append_shown_text(std::string& out, std::string_view text) {
    append_json_string(out, without_terminal_sequences(text));
}

// Each overload starts with "type" and closes its own object. Most optional members are left out
// entirely when absent, but the manifest's protocolVersion, the result's reason and the complete
// event's marker are written as null instead.
struct Writer {
    std::string& out;

    void operator()(const ManifestEvent& e) {
        out += R"({"type":"manifest","stages":[)";
        // The first flag keeps out a leading comma, so two stages give [{...},{...}].
        bool first = true;
        for (const auto& s : e.stages) {
            if (!first) out += ',';
            first = false;
            out += R"({"name":)";
            append_json_string(out, s.name);
            key(out, "title");
            append_json_string(out, s.title);
            key(out, "category");
            append_json_string(out, s.category);
            key(out, "needs_user_input");
            out += s.needs_user_input ? "true" : "false";
            out += '}';
        }
        out += ']';
        key(out, "protocolVersion");
        out += e.protocol_version ? std::to_string(*e.protocol_version) : "null";
        out += '}';
    }

    void operator()(const StageEvent& e) {
        out += R"({"type":"stage","name":)";
        append_json_string(out, e.name);
        key(out, "state");
        append_json_string(out, wire_form(e.state));
        if (e.duration_ms) {
            key(out, "durationMs");
            out += std::to_string(*e.duration_ms);
        }
        if (e.result) {
            key(out, "result");
            out += R"({"stage":)";
            append_json_string(out, e.result->stage);
            key(out, "ok");
            out += e.result->ok ? "true" : "false";
            key(out, "skipped");
            out += e.result->skipped ? "true" : "false";
            key(out, "reason");
            append_json_string_or_null(out, e.result->reason);
            key(out, "data");
            // The stage's data is arbitrary JSON and is written as it came, apart from UTF-8
            // replacement.
            out += dump(e.result->data);
            out += '}';
        }
        if (e.error) {
            key(out, "error");
            append_shown_text(out, *e.error);
        }
        out += '}';
    }

    void operator()(const LogEvent& e) {
        out += R"({"type":"log")";
        if (e.stage) {
            key(out, "stage");
            append_json_string(out, *e.stage);
        }
        key(out, "line");
        append_shown_text(out, e.line);
        key(out, "stream");
        append_json_string(out, wire_form(e.stream));
        out += '}';
    }

    void operator()(const CompleteEvent& e) {
        out += R"({"type":"complete","installRoot":)";
        append_json_string(out, e.install_root);
        key(out, "marker");
        out += e.marker ? dump(*e.marker) : "null";
        out += '}';
    }

    void operator()(const FailedEvent& e) {
        out += R"({"type":"failed")";
        if (e.stage) {
            key(out, "stage");
            append_json_string(out, *e.stage);
        }
        key(out, "error");
        append_shown_text(out, e.error);
        out += '}';
    }
};

// Produces a bracketed, comma-separated list of names, each quoted by debug_quote; two stages give
// [<first>, <second>].
std::string debug_list(const std::vector<powershell::StageInfo>& stages) {
    std::string out = "[";
    for (std::size_t i = 0; i < stages.size(); ++i) {
        if (i) out += ", ";
        out += debug_quote(stages[i].name);
    }
    return out + "]";
}

// Log events match no branch and are not logged here. Manifest and stage events check the Info
// level first, so their fields are built only when they will be written. Complete and failed
// events are handed to the logger without that check.
void log_event(const BootstrapEvent& event) {
    using log::Field;
    constexpr auto t = log::target::bootstrap;
    if (auto* m = std::get_if<ManifestEvent>(&event)) {
        if (!log::enabled(log::Level::Info, t)) return;
        log::info(t, "manifest received",
                  {Field("stage_count", m->stages.size()), Field::raw("names", debug_list(m->stages))});
    } else if (auto* s = std::get_if<StageEvent>(&event)) {
        if (!log::enabled(log::Level::Info, t)) return;
        // initializer_list needs a fixed shape, so build the optional tail by case.
        auto stage = Field::debug("stage", s->name);
        auto state = Field::display("state", log_form(s->state));
        if (s->duration_ms && s->error)
            log::info(t, "stage transition",
                      {stage, state, Field("duration_ms", *s->duration_ms), Field::debug("error", *s->error)});
        else if (s->duration_ms)
            log::info(t, "stage transition", {stage, state, Field("duration_ms", *s->duration_ms)});
        else if (s->error)
            log::info(t, "stage transition", {stage, state, Field::debug("error", *s->error)});
        else
            log::info(t, "stage transition", {stage, state});
    } else if (auto* c = std::get_if<CompleteEvent>(&event)) {
        log::info(t, "bootstrap complete", {Field::debug("install_root", c->install_root)});
    } else if (auto* f = std::get_if<FailedEvent>(&event)) {
        if (f->stage)
            log::error(t, "bootstrap FAILED", {Field::debug("stage", *f->stage), Field::debug("error", f->error)});
        else
            log::error(t, "bootstrap FAILED", {Field::debug("error", f->error)});
    }
}

} // namespace

// Every enumerator returns inside the switch. The trailing return covers only a value outside the
// enum, which is sent as "failed".
std::string_view wire_form(StageState s) {
    switch (s) {
    case StageState::Running: return "running";
    case StageState::Succeeded: return "succeeded";
    case StageState::Skipped: return "skipped";
    case StageState::Failed: return "failed";
    }
    return "failed";
}

std::string_view log_form(StageState s) {
    switch (s) {
    case StageState::Running: return "Running";
    case StageState::Succeeded: return "Succeeded";
    case StageState::Skipped: return "Skipped";
    case StageState::Failed: return "Failed";
    }
    return "Failed";
}

// Any stream other than Stderr is sent as "stdout".
std::string_view wire_form(powershell::OutputStream s) {
    return s == powershell::OutputStream::Stderr ? "stderr" : "stdout";
}

powershell::ScriptLineHandler script_lines_as_events(AppHandle& app, std::optional<std::string> stage) {
    // The handler captures app by reference, so app must outlive every call to it. The stage label
    // is moved into the lambda and copied into each LogEvent.
    return [&app, stage = std::move(stage)](powershell::OutputStream stream, std::string_view line) {
        emit_bootstrap_event(app, LogEvent{stage, std::string(line), stream});
    };
}

std::string to_json(const BootstrapEvent& event) {
    std::string out;
    // The reserved size is only a starting capacity; longer events still grow the string.
    out.reserve(128);
    std::visit(Writer{out}, event);
    return out;
}

void send_event(AppHandle& app, const BootstrapEvent& event, std::string_view target,
                std::string_view failure_message) {
    // A failed emit is only logged as a warning and nothing is returned, so a lost event never
    // stops the caller.
    if (auto r = app.emit(bootstrap_channel, to_json(event)); !r)
        log::warn(target, failure_message, {log::error_field("e", r.error())});
}

void emit_bootstrap_event(AppHandle& app, const BootstrapEvent& event) {
    // Logging comes before sending, so the log holds the event even when the emit fails.
    log_event(event);
    send_event(app, event, log::target::bootstrap, "failed to emit bootstrap event");
}

} // namespace brindle::bootstrap
