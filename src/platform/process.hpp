#pragma once
// Child processes: start one with its standard output and error as pipes (or fully detached),
// read the pipes, wait for its exit and kill it, all without blocking the runtime thread.
//
// POSIX: posix_spawn, pipes read through Asio stream descriptors, the exit observed through a
// pidfd; a child with pipes leads a process group of its own. Windows: CreateProcessW,
// overlapped pipes read through Asio stream handles, the exit observed through the process
// handle; a child with pipes is put in a job object of its own before it runs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "base/error.hpp"

namespace brindle::platform {

struct SpawnOptions {
    // A bare name (no directory part) is looked up the way the system looks up programs.
    std::filesystem::path program;
    // The arguments after the program name, as UTF-8 text.
    std::vector<std::string> args;
    // Absent: the child inherits our working directory.
    std::optional<std::filesystem::path> working_dir;
    // Added to (or replacing in) a copy of our own environment; nothing is removed.
    std::vector<std::pair<std::string, std::string>> env;
    // Windows: CREATE_NO_WINDOW, so no console window appears (a detached child gets no console
    // at all). No effect elsewhere.
    bool no_window = true;
    // Detached: standard streams are inherited rather than redirected, the child is not waited
    // for and lives on in its own session (the desktop launch). Otherwise standard input is the
    // null device and standard output and error are two separate pipes.
    bool detached = false;
};

enum class ChildStream { Stdout, Stderr };

// Exit code reported for a child that we killed.
inline constexpr std::int32_t killed_exit_code = 1;
// Exit code reported for a child that died in a way it did not choose (a signal that we did
// not send): the same meaning as a Windows host that crashed.
inline constexpr std::int32_t died_exit_code = -1;

// A started child. Dropping it closes our ends of its pipes and our handles; it never kills
// the child. Every asynchronous operation completes on the executor given to spawn (or the
// handler's own associated executor).
class ChildProcess {
public:
    using ReadSignature = void(boost::system::error_code, std::size_t);
    using ExitSignature = void(boost::system::error_code, std::int32_t);

    static Result<ChildProcess> spawn(const boost::asio::any_io_executor& executor, const SpawnOptions& options);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    std::uint32_t pid() const;
    const boost::asio::any_io_executor& executor() const;

    // Whether our end of that pipe is open (false for a detached child or after close_stream).
    bool has_stream(ChildStream stream) const;
    // Closes our end of the pipe; a pending read completes with operation_aborted.
    void close_stream(ChildStream stream);

    // Reads at least one byte into buffer; boost::asio::error::eof at the end of the stream.
    template <class Token>
    auto async_read_some(ChildStream stream, boost::asio::mutable_buffer buffer, Token&& token) {
        return boost::asio::async_initiate<Token, ReadSignature>(
            [this](auto handler, ChildStream s, boost::asio::mutable_buffer b) {
                start_read(s, b, std::move(handler));
            },
            token, stream, buffer);
    }

    // Reads what is already in the pipe without waiting: boost::asio::error::would_block when
    // nothing is (an implementation may always say so), eof at the end of the stream.
    std::size_t try_read_some(ChildStream stream, boost::asio::mutable_buffer buffer, boost::system::error_code& ec);

    // Completes with the exit code once the child has ended (at once when it already has).
    template <class Token>
    auto async_wait_exit(Token&& token) {
        return boost::asio::async_initiate<Token, ExitSignature>(
            [this](auto handler) { start_wait_exit(std::move(handler)); }, token);
    }
    // Makes a pending exit wait complete with operation_aborted.
    void cancel_wait_exit();

    // Terminates the child itself (not its descendants); its exit code becomes 1.
    Result<void> kill();
    // Terminates the child and every process it started that is still in its process group
    // (POSIX) or job (Windows), also after the child itself has ended; the child's exit code
    // becomes 1. A descendant that left the group (a new session, a job breakaway) is not
    // reached. For a detached child the same as kill().
    Result<void> kill_tree();

    // The exit code, once the exit has been observed.
    std::optional<std::int32_t> exit_code() const;

    struct Impl;

private:
    explicit ChildProcess(std::shared_ptr<Impl> impl);
    void start_read(ChildStream stream, boost::asio::mutable_buffer buffer,
                    boost::asio::any_completion_handler<ReadSignature> handler);
    void start_wait_exit(boost::asio::any_completion_handler<ExitSignature> handler);

    // Shared so that a completion arriving after the child object is gone can tell.
    std::shared_ptr<Impl> impl_;
};

// The Windows command line for a program and its arguments, quoted so that the C runtime's
// parser (CommandLineToArgvW) gives back exactly these arguments.
std::string quote_windows_args(std::string_view program, std::span<const std::string> args);

// dir/name when that names an executable file, spelled as the directory lists it.
std::optional<std::filesystem::path> executable_in_dir(const std::filesystem::path& dir, std::string_view name);

} // namespace brindle::platform
