// Windows command-line quoting: pure text work, so it is built and tested on every system.
#include "platform/process.hpp"

namespace brindle::platform {
namespace {

void append_quoted_arg(std::string& out, std::string_view arg) {
    bool needs_quotes = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
    if (!needs_quotes) {
        out += arg;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are escapes: double them, then escape the quote.
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    // The closing quote must not be escaped by trailing backslashes.
    out.append(backslashes * 2, '\\');
    out += '"';
}

} // namespace

std::string quote_windows_args(std::string_view program, std::span<const std::string> args) {
    std::string out;
    // The program name is parsed without escapes: it only needs quotes around spaces (a path
    // cannot contain a double quote).
    if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
        out += '"';
        out += program;
        out += '"';
    } else {
        out += program;
    }
    for (const auto& arg : args) {
        out += ' ';
        append_quoted_arg(out, arg);
    }
    return out;
}

} // namespace brindle::platform
