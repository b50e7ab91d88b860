/*
 * Builds the install script's argument lists and finds its manifest or a stage's result frame
 * among its stdout lines. Each line is trimmed, checked for nesting depth and parsed as one JSON
 * value by json_line. The public line readers then check the fields they key on, reject a line
 * whose listed fields repeat (a SAX pass with DuplicateFinder over the same trimmed text), and
 * decode it. parse_manifest and find_result_frame feed lines through first_line and keep the first
 * that decodes; the rest formats the error texts.
 */
#include "powershell/protocol.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_depth.hpp"
#include "base/text.hpp"

namespace brindle::powershell {
namespace {

using json = nlohmann::json;

// Appends in a fixed order: for example commit "abc", no branch and the desktop gives "-Commit",
// "abc", "-IncludeDesktop".
void add_pins(std::vector<std::string>& args, const std::optional<std::string>& commit,
              const std::optional<std::string>& branch, bool include_desktop) {
    if (commit) {
        args.emplace_back("-Commit");
        args.push_back(*commit);
    }
    if (branch) {
        args.emplace_back("-Branch");
        args.push_back(*branch);
    }
    if (include_desktop) args.emplace_back("-IncludeDesktop");
}

// Which of an object's listed fields a key names; aliases name the same field.
using FieldNames = std::initializer_list<std::initializer_list<std::string_view>>;
const FieldNames manifest_fields = {{"stages"}, {"protocolVersion", "protocol_version"}};
const FieldNames stage_fields = {{"name"}, {"title"}, {"category"}, {"needs_user_input", "needsUserInput"}};
const FieldNames frame_fields = {{"stage"}, {"ok"}, {"skipped"}, {"reason"}, {"data"}};

// Gives the position of the group holding key, the same for each alias, so "needsUserInput" in
// stage_fields gives 3. Unlisted keys give -1 and are never checked. The position becomes a bit of
// Frame::seen, and each list has at most five groups.
int field_index(const FieldNames& fields, std::string_view key) {
    int i = 0;
    for (const auto& names : fields) {
        for (auto n : names)
            if (n == key) return i;
        ++i;
    }
    return -1;
}

// Finds a listed field given twice (directly or through an alias) in the top-level object
// or, for a manifest, in an element of its "stages" array. Other objects may repeat keys.
class DuplicateFinder : public json::json_sax_t {
public:
    explicit DuplicateFinder(bool manifest) : manifest_(manifest) {}
    bool duplicate = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    // The top-level object gets the manifest or frame fields. In a manifest, an object at depth 2
    // (top object, then the stages array) while in_stages_ is set is a stage. Objects nested
    // anywhere else get no fields, so their keys may repeat.
    bool start_object(std::size_t) override {
        const FieldNames* fields = nullptr;
        if (depth_.empty())
            fields = manifest_ ? &manifest_fields : &frame_fields;
        else if (manifest_ && depth_.size() == 2 && in_stages_)
            fields = &stage_fields;
        depth_.push_back(Frame{fields, 0});
        return true;
    }
    bool key(string_t& k) override {
        auto& f = depth_.back();
        // Only top-level keys matter here: it records whether the value about to start is
        // "stages", for start_array to pick up.
        if (depth_.size() == 1) pending_stages_ = manifest_ && k == "stages";
        if (!f.fields) return true;
        int i = field_index(*f.fields, k);
        if (i < 0) return true;
        // The field's bit was already set, whether by this name or an alias. Returning false stops
        // sax_parse at once.
        if (f.seen & (1u << i)) {
            duplicate = true;
            return false;
        }
        f.seen |= 1u << i;
        return true;
    }
    bool end_object() override { return pop(); }
    bool start_array(std::size_t) override {
        // An array opened directly in the top object is the stages array only if the key just read
        // was "stages".
        if (depth_.size() == 1) in_stages_ = pending_stages_;
        depth_.push_back(Frame{});
        return true;
    }
    bool end_array() override { return pop(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        const FieldNames* fields = nullptr;
        unsigned seen = 0;
    };
    bool value() {
        // A scalar top-level value ends the pending "stages" key, so it never carries over to a
        // later array.
        if (depth_.size() == 1) pending_stages_ = false;
        return true;
    }
    bool pop() {
        depth_.pop_back();
        // Back at the top object, one member's value has closed, so neither stages flag may
        // outlive it.
        if (depth_.size() == 1) {
            in_stages_ = false;
            pending_stages_ = false;
        }
        return true;
    }

    bool manifest_;
    bool pending_stages_ = false;
    bool in_stages_ = false;
    std::vector<Frame> depth_;
};

bool has_duplicate_field(std::string_view line, bool manifest) {
    DuplicateFinder finder(manifest);
    // The parse result is ignored because the caller has already parsed this trimmed text as valid
    // JSON. Only a duplicate ends the pass early.
    json::sax_parse(line, &finder);
    return finder.duplicate;
}

// A listed key must hold its type; absent is handled by the caller.
const json* member(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
// When key is present, alias is never looked up. Both being present was already rejected as a
// duplicate.
const json* member(const json& object, std::string_view key, std::string_view alias) {
    if (auto* v = member(object, key)) return v;
    return member(object, alias);
}

std::optional<std::string> required_string(const json& object, std::string_view key) {
    auto* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<StageInfo> decode_stage(const json& v) {
    if (!v.is_object()) return std::nullopt;
    auto name = required_string(v, "name");
    auto title = required_string(v, "title");
    auto category = required_string(v, "category");
    auto* input = member(v, "needs_user_input", "needsUserInput");
    if (!name || !title || !category || !input || !input->is_boolean()) return std::nullopt;
    return StageInfo{std::move(*name), std::move(*title), std::move(*category), input->get<bool>()};
}

std::optional<Manifest> decode_manifest(const json& v) {
    Manifest m;
    // manifest_in_line has already checked that "stages" is an array. One bad stage rejects the
    // whole manifest, and an empty array gives a manifest with no stages.
    for (const auto& s : v["stages"]) {
        auto stage = decode_stage(s);
        if (!stage) return std::nullopt;
        m.stages.push_back(std::move(*stage));
    }
    // A null version counts as absent. Otherwise it must be an integer from 0 to 4294967295, so
    // 5000000000 and -1 both reject the manifest. nlohmann stores non-negative parsed integers as
    // unsigned, hence the two branches.
    if (auto* pv = member(v, "protocolVersion", "protocol_version"); pv && !pv->is_null()) {
        if (!pv->is_number_integer()) return std::nullopt;
        if (pv->is_number_unsigned()) {
            auto n = pv->get<std::uint64_t>();
            if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            m.protocol_version = static_cast<std::uint32_t>(n);
        } else {
            auto n = pv->get<std::int64_t>();
            if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            m.protocol_version = static_cast<std::uint32_t>(n);
        }
    }
    return m;
}

std::optional<StageResultPayload> decode_frame(const json& v) {
    StageResultPayload f;
    // These unchecked gets rely on frame_in_line having checked that "stage" is a string and "ok"
    // a boolean.
    f.stage = v["stage"].get<std::string>();
    f.ok = v["ok"].get<bool>();
    // An absent "skipped" stays false, but a null one rejects the frame. A null "reason", by
    // contrast, counts as absent.
    if (auto* s = member(v, "skipped")) {
        if (!s->is_boolean()) return std::nullopt;
        f.skipped = s->get<bool>();
    }
    if (auto* r = member(v, "reason"); r && !r->is_null()) {
        if (!r->is_string()) return std::nullopt;
        f.reason = r->get<std::string>();
    }
    // Any JSON value is kept as is. Without the key, data stays null.
    if (auto* d = member(v, "data")) f.data = *d;
    return f;
}

// One output line as a protocol line: trimmed, not empty, and exactly one JSON value that is not
// nested too deep to decode safely. Nothing for any other line.
std::optional<json> json_line(std::string_view& line) {
    // Drops the CR of a CRLF ending. line is taken by reference, so the caller goes on with the
    // trimmed text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    if (line.empty()) return std::nullopt;
    // Too deep to decode safely: not a manifest or frame, whatever else it holds.
    if (json_nests_deeper_than(line)) return std::nullopt;
    // Parses without exceptions; invalid text or trailing content after the value gives a
    // discarded value.
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Calls find on each line of the text until it gives an answer.
template <class T, class F>
std::optional<T> first_line(std::string_view text, F&& find) {
    // Splits on LF. A last line without an LF is still tried, while "a\n" yields only "a" because
    // the text is then empty.
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (auto found = find(line)) return found;
    }
    return std::nullopt;
}

// The longest prefix of at most max bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

} // namespace

std::vector<std::string> manifest_args(const std::optional<std::string>& commit_pin,
                                       const std::optional<std::string>& branch_pin, bool include_desktop) {
    std::vector<std::string> args{"-Manifest"};
    add_pins(args, commit_pin, branch_pin, include_desktop);
    return args;
}

std::vector<std::string> stage_args(std::string_view stage, const std::optional<std::string>& commit_pin,
                                    const std::optional<std::string>& branch_pin, bool include_desktop) {
    std::vector<std::string> args{"-Stage", std::string(stage), "-NonInteractive", "-Json"};
    add_pins(args, commit_pin, branch_pin, include_desktop);
    return args;
}

std::optional<Manifest> manifest_in_line(std::string_view line) {
    auto v = json_line(line);
    if (!v || !v->is_object()) return std::nullopt;
    auto* stages = member(*v, "stages");
    if (!stages || !stages->is_array()) return std::nullopt;
    // The SAX duplicate pass runs last, over the trimmed line, once the cheap structural checks
    // have passed.
    if (has_duplicate_field(line, true)) return std::nullopt;
    return decode_manifest(*v);
}

std::optional<StageResultPayload> frame_in_line(std::string_view line, std::string_view stage) {
    auto v = json_line(line);
    if (!v || !v->is_object()) return std::nullopt;
    auto* ok = member(*v, "ok");
    auto* named = member(*v, "stage");
    if (!ok || !ok->is_boolean() || !named || !named->is_string()) return std::nullopt;
    // A tool the stage runs may print frames of its own; only the stage's own one counts.
    if (named->get_ref<const std::string&>() != stage) return std::nullopt;
    if (has_duplicate_field(line, false)) return std::nullopt;
    return decode_frame(*v);
}

std::optional<Manifest> parse_manifest(std::string_view stdout_text) {
    return first_line<Manifest>(stdout_text, manifest_in_line);
}

std::optional<StageResultPayload> find_result_frame(std::string_view stdout_text, std::string_view stage) {
    return first_line<StageResultPayload>(stdout_text,
                                          [stage](std::string_view line) { return frame_in_line(line, stage); });
}

bool is_desktop_stage(std::string_view name) { return ascii_iequals(name, "desktop"); }

std::string manifest_failed_text(std::optional<std::int32_t> exit_code, std::string_view stderr_text,
                                 ScriptKind kind) {
    return fmt::format("{} -Manifest failed: exit {}\n{}", script_file_name(kind), debug_option(exit_code),
                       trim_unicode(stderr_text));
}

std::string manifest_unparseable_text(std::string_view stdout_text, ScriptKind kind) {
    constexpr std::size_t limit = 4000;
    std::string out = fmt::format("{} -Manifest produced no parseable JSON payload\n", script_file_name(kind));
    // At most 4000 bytes of stdout are quoted, with "..." after a cut.
    if (stdout_text.size() <= limit) {
        out += stdout_text;
    } else {
        out += cut_at_boundary(stdout_text, limit);
        out += "...";
    }
    return out;
}

std::string no_result_frame_text(std::string_view stage, std::optional<std::int32_t> exit_code,
                                 ScriptKind kind) {
    return fmt::format("{} -Stage {} produced no JSON result frame (exit={})", script_file_name(kind), stage,
                       debug_option(exit_code));
}

std::string frame_error_text(const StageResultPayload& frame, std::optional<std::int32_t> exit_code) {
    // A reason that is present wins even when it is empty.
    if (frame.reason) return *frame.reason;
    return fmt::format("exit code {}", debug_option(exit_code));
}

} // namespace brindle::powershell
