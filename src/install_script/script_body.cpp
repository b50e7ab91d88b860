/*
 * Enforces the download size limit, first on the announced length and then on the bytes received,
 * and forwards each piece to the sink. It records which of the two stopped the transfer.
 */
#include "install_script/script_body.hpp"

namespace brindle::install_script {

namespace {

Error too_large(std::uint64_t limit) {
    return Error(fmt::format("the script is larger than the limit of {} bytes", limit));
}

} // namespace

Result<void> BodyReader::check_announced(std::uint64_t length) const {
    if (length > limit_) return fail(too_large(limit_).context(fmt::format("the server announced {} bytes", length)));
    return {};
}

bool BodyReader::take(std::string_view bytes) {
    // Subtracting instead of adding cannot wrap, because received_ never passes limit_. With limit
    // 100 and 90 received, a 10-byte piece passes and an 11-byte piece fails.
    if (bytes.size() > limit_ - received_) {
        limit_error_ = too_large(limit_);
        return false;
    }
    received_ += bytes.size();
    if (auto r = sink_(bytes); !r) {
        sink_error_ = std::move(r.error());
        return false;
    }
    return true;
}

Error unproven_body_end() {
    return Error("the body has neither a length nor chunks and the connection ended without the server's TLS "
                 "close, so the body may be cut");
}

} // namespace brindle::install_script
