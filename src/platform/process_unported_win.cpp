// Stands in for the Win32 child processes until src/platform/win/process.cpp exists (the
// powershell build module compiles this only then): every start fails cleanly.
#if defined(_WIN32) && defined(BRINDLE_PROCESS_UNPORTED)

#include "platform/process.hpp"

#include <system_error>

#include <boost/asio/append.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace brindle::platform {

namespace asio = boost::asio;

// Holds only the executor: executor() returns it, and the read and exit-wait handlers are posted
// to it.
struct ChildProcess::Impl {
    asio::any_io_executor executor;
};

// Fails on every call, whatever the options, so no child is ever started.
Result<ChildProcess> ChildProcess::spawn(const asio::any_io_executor&, const SpawnOptions&) {
    return fail("starting programs is not ported to this system yet");
}

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

// The rest answers as for a child with no pid and no pipes.
std::uint32_t ChildProcess::pid() const { return 0; }
const asio::any_io_executor& ChildProcess::executor() const { return impl_->executor; }
bool ChildProcess::has_stream(ChildStream) const { return false; }
void ChildProcess::close_stream(ChildStream) {}

// Posted, not called here, so the handler never runs inside the initiating call; it gets
// bad_descriptor and zero bytes.
void ChildProcess::start_read(ChildStream, asio::mutable_buffer, asio::any_completion_handler<ReadSignature> handler) {
    asio::post(impl_->executor,
               asio::append(std::move(handler), boost::system::error_code(asio::error::bad_descriptor), std::size_t{0}));
}

std::size_t ChildProcess::try_read_some(ChildStream, asio::mutable_buffer, boost::system::error_code& ec) {
    ec = asio::error::bad_descriptor;
    return 0;
}

// The same for the exit wait: bad_descriptor and exit code zero.
void ChildProcess::start_wait_exit(asio::any_completion_handler<ExitSignature> handler) {
    asio::post(impl_->executor,
               asio::append(std::move(handler), boost::system::error_code(asio::error::bad_descriptor), std::int32_t{0}));
}

void ChildProcess::cancel_wait_exit() {}
Result<void> ChildProcess::kill() { return {}; }
std::optional<std::int32_t> ChildProcess::exit_code() const { return std::nullopt; }

// The separator of Windows PATH-style lists.
char path_list_separator() { return ';'; }

std::optional<std::filesystem::path> executable_in_dir(const std::filesystem::path& dir, std::string_view name) {
    std::error_code ec;
    // Through u8string, so the name's bytes are decoded as UTF-8 rather than in the ANSI code
    // page.
    auto candidate = dir / std::filesystem::path(std::u8string(name.begin(), name.end()));
    // The error_code overload gives nullopt, not an exception, when the entry cannot be checked.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    return std::nullopt;
}

} // namespace brindle::platform

#endif
