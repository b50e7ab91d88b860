#include "platform/process.hpp"
#include "platform/child_pipes.hpp"
#include "platform/posix/pidfd.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

extern char** environ;

namespace brindle::platform {

namespace asio = boost::asio;
using boost::system::error_code;

struct ChildProcess::Impl {
    asio::any_io_executor executor;
    pid_t pid = -1;
    ChildPipes<asio::posix::stream_descriptor> pipes;
    // Absent for a detached child, which is never waited for.
    std::optional<asio::posix::stream_descriptor> pidfd;
    std::optional<std::int32_t> exit_code;
    bool kill_sent = false;

    explicit Impl(asio::any_io_executor ex) : executor(std::move(ex)) {}

    // Collects the exit status if the child has ended; true when it has. A pidfd can report
    // readiness while its process still runs, so "not yet" is an ordinary answer.
    Result<bool> try_reap() {
        if (exit_code) return true;
        siginfo_t info{};
        for (;;) {
            if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd->native_handle()), &info,
                         WEXITED | WNOHANG) == 0)
                break;
            if (errno != EINTR) return fail(Error::last_os_error());
        }
        if (info.si_pid == 0) return false;
        if (info.si_code == CLD_EXITED)
            exit_code = info.si_status;
        else
            exit_code = kill_sent && info.si_status == SIGKILL ? killed_exit_code : died_exit_code;
        return true;
    }
};

namespace {

constexpr int pipe_capacity = 1 << 20;

// The posix_spawn helpers answer an errno value (0 on success) instead of setting errno.
class FileActions {
public:
    FileActions() : init_rc_(::posix_spawn_file_actions_init(&fa_)) {}
    ~FileActions() {
        if (init_rc_ == 0) ::posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    int init_rc() const { return init_rc_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
    int init_rc_;
};

class SpawnAttr {
public:
    SpawnAttr() : init_rc_(::posix_spawnattr_init(&attr_)) {}
    ~SpawnAttr() {
        if (init_rc_ == 0) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    int init_rc() const { return init_rc_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
    int init_rc_;
};

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }
    int release() { return std::exchange(fd, -1); }
};

Result<std::pair<Fd, Fd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::last_os_error());
    return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

Error from_errno(int code) { return Error::os(std::error_code(code, std::system_category())); }

// Checks one posix_spawn helper's answer; `what` names the step in the error.
Result<> spawn_step(int rc, const char* what) {
    if (rc != 0) return fail(from_errno(rc).context(what));
    return {};
}

// Our environment with the added variables put in place of any of the same name.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [n, v] : added)
            if (n == name) replaced = true;
        if (!replaced) out.emplace_back(entry);
    }
    for (const auto& [n, v] : added) out.push_back(n + "=" + v);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

Result<ChildProcess> ChildProcess::spawn(const asio::any_io_executor& executor, const SpawnOptions& options) {
    FileActions actions;
    if (auto r = spawn_step(actions.init_rc(), "preparing the child's file actions"); !r)
        return fail(std::move(r.error()));
    SpawnAttr attr;
    if (auto r = spawn_step(attr.init_rc(), "preparing the child's attributes"); !r)
        return fail(std::move(r.error()));
    // The first failing step, when one fails: the child is not started then.
    Result<> setup;
    auto step = [&setup](int rc, const char* what) {
        if (setup) setup = spawn_step(rc, what);
    };

    std::optional<std::pair<Fd, Fd>> out_pipe, err_pipe;
    if (!options.detached) {
        auto o = make_pipe();
        if (!o) return fail(std::move(o.error()));
        auto e = make_pipe();
        if (!e) return fail(std::move(e.error()));
        out_pipe.emplace(std::move(*o));
        err_pipe.emplace(std::move(*e));
        step(::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0),
             "giving the child /dev/null as its input");
        step(::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->second.fd, 1),
             "connecting the child's standard output");
        step(::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->second.fd, 2),
             "connecting the child's standard error");
    }
    std::string cwd;
    if (options.working_dir) {
        cwd = options.working_dir->string();
        step(::posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str()), "setting the child's working folder");
    }
    step(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3), "closing the child's other descriptors");

    // A child starts with default signal handling and nothing blocked, whatever we changed.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    sigemptyset(&mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A supervised child leads a group of its own, so that it can be ended with everything it
    // started (kill_tree); the group id is the child's pid.
    flags |= options.detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    step(::posix_spawnattr_setpgroup(attr.get(), 0), "setting the child's process group");
    step(::posix_spawnattr_setsigdefault(attr.get(), &defaults), "resetting the child's signal handling");
    step(::posix_spawnattr_setsigmask(attr.get(), &mask), "setting the child's signal mask");
    step(::posix_spawnattr_setflags(attr.get(), flags), "setting the spawn flags");
    if (!setup) return fail(std::move(setup.error()));

    std::string program = options.program.string();
    std::vector<std::string> argv_strings;
    argv_strings.reserve(options.args.size() + 1);
    argv_strings.push_back(program);
    for (const auto& a : options.args) argv_strings.push_back(a);
    auto argv = pointers(argv_strings);
    auto env_strings = child_environment(options.env);
    auto envp = pointers(env_strings);

    pid_t pid = -1;
    bool search = program.find('/') == std::string::npos;
    int rc = search ? ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data())
                    : ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
    if (rc != 0) return fail(from_errno(rc));

    auto impl = std::make_shared<Impl>(executor);
    impl->pid = pid;
    if (options.detached) return ChildProcess(std::move(impl));

    // Our copies of the child's ends must go, or we would never see end of stream.
    out_pipe->second.close();
    err_pipe->second.close();
    // A roomier pipe lets a chatty child write on while we are busy with earlier lines, so
    // both sides switch less often. Only an optimisation: the default size also works.
    for (int fd : {out_pipe->first.fd, err_pipe->first.fd}) ::fcntl(fd, F_SETPIPE_SZ, pipe_capacity);
    impl->pipes.out.emplace(executor, out_pipe->first.release());
    impl->pipes.err.emplace(executor, err_pipe->first.release());
    impl->pipes.out->non_blocking(true);
    impl->pipes.err->non_blocking(true);

    // The child is ours and not yet reaped, so its pid cannot have been reused.
    int pidfd = posix::pidfd_open(pid);
    if (pidfd < 0) {
        Error e = Error::last_os_error().context("opening a process descriptor for the child");
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(std::move(e));
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    impl->pidfd.emplace(executor, pidfd);
    return ChildProcess(std::move(impl));
}

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
    // An ended child is reaped so it does not linger as a zombie; a running one is left alone.
    if (impl_ && impl_->pidfd) (void)impl_->try_reap();
}

std::uint32_t ChildProcess::pid() const { return static_cast<std::uint32_t>(impl_->pid); }
const asio::any_io_executor& ChildProcess::executor() const { return impl_->executor; }

bool ChildProcess::has_stream(ChildStream stream) const { return impl_->pipes.get(stream) != nullptr; }

void ChildProcess::close_stream(ChildStream stream) { impl_->pipes.close(stream); }

void ChildProcess::start_read(ChildStream stream, asio::mutable_buffer buffer,
                              asio::any_completion_handler<ReadSignature> handler) {
    if (auto* s = impl_->pipes.get(stream)) {
        s->async_read_some(buffer, std::move(handler));
        return;
    }
    post_no_stream(std::move(handler), impl_->executor);
}

std::size_t ChildProcess::try_read_some(ChildStream stream, asio::mutable_buffer buffer, error_code& ec) {
    auto* s = impl_->pipes.get(stream);
    if (!s) {
        ec = asio::error::bad_descriptor;
        return 0;
    }
    return s->read_some(buffer, ec);
}

namespace {

void wait_exit_once(std::weak_ptr<ChildProcess::Impl> weak, asio::any_completion_handler<ChildProcess::ExitSignature> handler);

void wait_exit_once(std::weak_ptr<ChildProcess::Impl> weak, asio::any_completion_handler<ChildProcess::ExitSignature> handler) {
    auto impl = weak.lock();
    if (!impl) return; // unreachable: the caller holds it
    // The lambda would hide the handler's cancellation slot: bound again, a caller's cancellation
    // (a losing branch of an `||`) stops the wait.
    auto slot = asio::get_associated_cancellation_slot(handler);
    impl->pidfd->async_wait(
        asio::posix::stream_descriptor::wait_read,
        asio::bind_cancellation_slot(slot, [weak, h = std::move(handler)](error_code ec) mutable {
            auto impl = weak.lock();
            if (!impl || !impl->pidfd) ec = asio::error::operation_aborted;
            if (ec) return asio::dispatch(asio::append(std::move(h), ec, std::int32_t{0}));
            auto reaped = impl->try_reap();
            if (!reaped) {
                auto code = reaped.error().code().value_or(std::error_code(EIO, std::system_category()));
                return asio::dispatch(
                    asio::append(std::move(h), error_code(code.value(), boost::system::system_category()), std::int32_t{0}));
            }
            if (*reaped) return asio::dispatch(asio::append(std::move(h), error_code{}, *impl->exit_code));
            wait_exit_once(weak, std::move(h));
        }));
}

} // namespace

void ChildProcess::start_wait_exit(asio::any_completion_handler<ExitSignature> handler) {
    if (impl_->exit_code) return post_exit(std::move(handler), {}, *impl_->exit_code, impl_->executor);
    if (!impl_->pidfd) return post_exit(std::move(handler), asio::error::bad_descriptor, 0, impl_->executor);
    // The child may have ended already, with its readiness consumed by an earlier wait.
    auto reaped = impl_->try_reap();
    if (reaped && *reaped) return post_exit(std::move(handler), {}, *impl_->exit_code, impl_->executor);
    wait_exit_once(impl_, std::move(handler));
}

void ChildProcess::cancel_wait_exit() {
    if (impl_->pidfd) impl_->pidfd->cancel();
}

Result<void> ChildProcess::kill() {
    if (impl_->exit_code) return {};
    if (!impl_->pidfd) {
        if (::kill(impl_->pid, SIGKILL) != 0) return fail(Error::last_os_error());
        return {};
    }
    if (posix::pidfd_send_signal(impl_->pidfd->native_handle(), SIGKILL) != 0) return fail(Error::last_os_error());
    impl_->kill_sent = true;
    return {};
}

Result<void> ChildProcess::kill_tree() {
    if (!impl_->pidfd) return kill();
    // The group outlives its leader while any member is left, and its id cannot be taken by a
    // new process until then; with no member left there is nothing to end.
    if (::kill(-impl_->pid, SIGKILL) != 0) {
        if (errno == ESRCH) return {};
        return fail(Error::last_os_error());
    }
    impl_->kill_sent = true;
    return {};
}

std::optional<std::int32_t> ChildProcess::exit_code() const { return impl_->exit_code; }

std::optional<std::filesystem::path> executable_in_dir(const std::filesystem::path& dir, std::string_view name) {
    auto candidate = dir / std::string(name);
    struct stat st{};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
    return candidate;
}

} // namespace brindle::platform
