#pragma once
// Turning a child's raw output bytes into lines of text.

#include <string>
#include <string_view>

namespace brindle {

// One raw line as text: valid UTF-8 is kept as it is; anything else is read as Windows-1252,
// with the five bytes that code page leaves undefined taken as the C1 controls of the same
// value. Never fails.
std::string decode_output_line(std::string_view bytes);

// The same, without a copy for the common case: returns bytes itself when it is valid UTF-8,
// otherwise decodes into scratch and returns a view of it.
std::string_view decode_output_line(std::string_view bytes, std::string& scratch);

// Splits a byte stream into lines. A line ends at LF; the LF and then one CR before it are
// removed. The bytes after the last LF are held until more arrive or the stream ends.
class LineAssembler {
public:
    template <class Emit>
    void feed(std::string_view chunk, Emit&& emit) {
        while (!chunk.empty()) {
            std::size_t lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                partial_.append(chunk);
                return;
            }
            if (partial_.empty()) {
                emit(strip_cr(chunk.substr(0, lf)));
            } else {
                partial_.append(chunk.substr(0, lf));
                emit(strip_cr(partial_));
                partial_.clear();
            }
            chunk.remove_prefix(lf + 1);
        }
    }

    // End of stream: what is held forms a final line, trailing CR and all.
    template <class Emit>
    void finish(Emit&& emit) {
        if (partial_.empty()) return;
        emit(std::string_view(partial_));
        partial_.clear();
    }

private:
    static std::string_view strip_cr(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    std::string partial_;
};

} // namespace brindle
