#pragma once
// The body of the script download, shared by the HTTP clients: a size limit checked against the
// announced length before anything is read and against what arrives while it is read, and a
// sink that receives the body piece by piece instead of holding it in memory.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace brindle::install_script {

// Receives the body of a 2xx answer as it arrives. An error stops the transfer and is returned
// unchanged (it is the sink's own, such as a file that cannot be written).
using BodySink = std::function<Result<void>(std::string_view bytes)>;

class BodyReader {
public:
    BodyReader(std::uint64_t limit, const BodySink& sink) : limit_(limit), sink_(sink) {}

    // The length the answer announces; more than the limit fails before the body is read.
    Result<void> check_announced(std::uint64_t length) const;

    // Hands a piece on. False stops the transfer: the body has outgrown the limit (a failure of
    // reading the body, limit_error()) or the sink failed (sink_error()).
    bool take(std::string_view bytes);

    const std::optional<Error>& limit_error() const { return limit_error_; }
    const std::optional<Error>& sink_error() const { return sink_error_; }

private:
    std::uint64_t limit_;
    const BodySink& sink_;
    std::uint64_t received_ = 0;
    std::optional<Error> limit_error_;
    std::optional<Error> sink_error_;
};

// The failure of a 2xx body whose end is not proven: no Content-Length, not chunked, and no TLS
// close seen (or none that the client can see).
Error unproven_body_end();

} // namespace brindle::install_script
