#pragma once
// Turning a child's raw output bytes into lines of text, with bounds on how much of one line is
// kept: a child may write a line of any length, and the program must not grow with it.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindle::powershell {

// How much of one line events and log records show; a longer line ends with the cut mark.
inline constexpr std::size_t shown_line_limit = 64 * 1024;
// How much of one line is kept at all. Lines up to this length reach the result search whole,
// so a result of the install script with large data is still found; beyond it a line cannot
// be one.
inline constexpr std::size_t kept_line_limit = 4 * 1024 * 1024;

// One raw line as text: valid UTF-8 is kept as it is; anything else is read as Windows-1252,
// with the five bytes that code page leaves undefined taken as the C1 controls of the same
// value. Never fails.
std::string decode_output_line(std::string_view bytes);

// The same, without a copy for the common case: returns bytes itself when it is valid UTF-8,
// otherwise decodes into scratch and returns a view of it.
std::string_view decode_output_line(std::string_view bytes, std::string& scratch);

// A line as events and the log show it: bytes are the line's first bytes and cut the number of
// bytes it had beyond them. A line of at most shown_line_limit bytes is shown whole; of a longer
// one at most shown_line_limit bytes of text, cut at a character boundary, then "… (N bytes
// cut)", N counting the raw bytes not shown. The encoding is judged as decode_output_line does,
// on the bytes at hand.
std::string_view shown_output_line(std::string_view bytes, std::size_t cut, std::string& scratch);

// Splits a byte stream into lines. A line ends at LF; the LF and then one CR before it are
// removed. The bytes after the last LF are held until more arrive or the stream ends, at most
// keep of them: emit(bytes, cut) gets a line's first bytes and how many more it had.
class LineAssembler {
public:
    explicit LineAssembler(std::size_t keep = kept_line_limit) : keep_(keep) {}

    template <class Emit>
    void feed(std::string_view chunk, Emit&& emit) {
        while (!chunk.empty()) {
            std::size_t lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                hold(chunk);
                return;
            }
            std::string_view body = chunk.substr(0, lf);
            chunk.remove_prefix(lf + 1);
            if (partial_.empty() && cut_ == 0 && body.size() <= keep_) {
                emit(strip_cr(body), std::size_t{0});
                continue;
            }
            hold(body);
            end_line(emit, true);
        }
    }

    // End of stream: what is held forms a final line, trailing CR and all.
    template <class Emit>
    void finish(Emit&& emit) {
        if (partial_.empty() && cut_ == 0) return;
        end_line(emit, false);
    }

private:
    static std::string_view strip_cr(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    void hold(std::string_view bytes) {
        std::size_t room = keep_ - partial_.size();
        if (bytes.size() <= room) {
            partial_.append(bytes);
            return;
        }
        partial_.append(bytes.substr(0, room));
        cut_ += bytes.size() - room;
        last_cut_ = bytes.back();
    }

    template <class Emit>
    void end_line(Emit& emit, bool at_lf) {
        std::string_view line = partial_;
        std::size_t cut = cut_;
        // The CR before an LF is no part of the line, also when it fell in the cut part.
        if (at_lf && cut > 0 && last_cut_ == '\r') --cut;
        else if (at_lf && cut == 0) line = strip_cr(line);
        emit(line, cut);
        partial_.clear();
        cut_ = 0;
    }

    std::size_t keep_;
    std::string partial_;
    std::size_t cut_ = 0;
    char last_cut_ = 0;
};

} // namespace brindle::powershell
