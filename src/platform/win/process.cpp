#include "platform/process.hpp"
#include "platform/child_pipes.hpp"

#include <windows.h>

#include <atomic>
#include <cwchar>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <fmt/format.h>
#include <fmt/xchar.h>

#include "base/text.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/wide.hpp"

namespace brindle::platform {

namespace asio = boost::asio;
using boost::system::error_code;

struct ChildProcess::Impl {
    asio::any_io_executor executor;
    std::uint32_t pid = 0;
    ChildPipes<asio::windows::stream_handle> pipes;
    // Absent for a detached child, which is never waited for.
    std::optional<asio::windows::object_handle> process;
    std::optional<std::int32_t> exit_code;
    // The job the child was put in before it ran; null when the system refused (kill_tree then
    // ends the child alone). Closing it leaves the processes in it running.
    HANDLE job = nullptr;

    explicit Impl(asio::any_io_executor ex) : executor(std::move(ex)) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (job) CloseHandle(job);
    }

    // Collects the exit code if the child has ended; true when it has. The handle's state is
    // asked rather than the code, since a live process and one that exited with 259 read alike.
    bool try_reap() {
        if (exit_code) return true;
        HANDLE h = process->native_handle();
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        if (!GetExitCodeProcess(h, &code)) return false;
        exit_code = static_cast<std::int32_t>(code);
        return true;
    }
};

namespace {

constexpr DWORD pipe_buffer_size = 1 << 16;

using win::Handle;

// Our end of a pipe is opened for overlapped reads so the runtime can wait on it; the child's end
// is an ordinary inheritable handle for plain writes. Anonymous pipes cannot be overlapped, hence
// a named pipe with a name nobody else can guess or reuse.
Result<std::pair<Handle, Handle>> make_pipe() {
    static std::atomic<unsigned> serial{0};
    std::wstring name = fmt::format(L"\\\\.\\pipe\\brindle-setup-{}-{}-{}", GetCurrentProcessId(), serial++,
                                    GetTickCount64());
    Handle read(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 pipe_buffer_size, pipe_buffer_size, 0, nullptr));
    if (!read) return fail(Error::last_os_error().context("creating a pipe"));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle write(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!write) return fail(Error::last_os_error().context("opening a pipe"));
    return std::pair<Handle, Handle>{std::move(read), std::move(write)};
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Our environment block with the added variables put in place of any of the same name (names
// are compared without regard to case, as the system does).
std::wstring child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::pair<std::wstring, std::wstring>> wide;
    for (const auto& [n, v] : added) wide.emplace_back(win::widen(n), win::widen(v));
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
            std::wstring_view entry(e);
            // Entries such as "=C:=C:\dir" start with '=': their name runs to the second one.
            std::wstring_view name = entry.substr(0, entry.find(L'=', 1));
            bool replaced = false;
            for (const auto& [n, v] : wide)
                if (same_name(n, name)) replaced = true;
            if (!replaced) (block += entry) += L'\0';
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto& [n, v] : wide) (((block += n) += L'=') += v) += L'\0';
    block += L'\0';
    return block;
}

class AttributeList {
public:
    explicit AttributeList(std::vector<HANDLE> inherited) : handles_(std::move(inherited)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = get();
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        initialised_ = true;
        ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                        handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
    ~AttributeList() {
        if (initialised_) DeleteProcThreadAttributeList(get());
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    // The list points into this array; both live until the child is started.
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
    bool ok_ = false;
};

bool has_directory_part(const std::filesystem::path& p) {
    return p.has_root_path() || p.has_parent_path();
}

} // namespace

Result<ChildProcess> ChildProcess::spawn(const asio::any_io_executor& executor, const SpawnOptions& options) {
    std::wstring command_line = win::widen(quote_windows_args(path_to_utf8(options.program), options.args));
    std::wstring environment;
    if (!options.env.empty()) environment = child_environment(options.env);
    std::wstring cwd = options.working_dir ? options.working_dir->wstring() : std::wstring();
    // A bare name is searched for the way CreateProcess does it (adding ".exe" where missing); a
    // path is run as it stands.
    std::wstring application = has_directory_part(options.program) ? options.program.wstring() : std::wstring();

    std::optional<std::pair<Handle, Handle>> out_pipe, err_pipe;
    Handle null_input;
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    // A detached child gets no console at all (DETACHED_PROCESS, which CREATE_NO_WINDOW cannot
    // be combined with); one whose output we read gets a console without a window.
    if (options.detached) flags |= DETACHED_PROCESS;
    else if (options.no_window) flags |= CREATE_NO_WINDOW;
    std::optional<AttributeList> attributes;
    if (!options.detached) {
        auto o = make_pipe();
        if (!o) return fail(std::move(o.error()));
        auto e = make_pipe();
        if (!e) return fail(std::move(e.error()));
        out_pipe.emplace(std::move(*o));
        err_pipe.emplace(std::move(*e));
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        null_input = Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        OPEN_EXISTING, 0, nullptr));
        if (!null_input) return fail(Error::last_os_error().context("opening the null device"));
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = null_input.get();
        info.StartupInfo.hStdOutput = out_pipe->second.get();
        info.StartupInfo.hStdError = err_pipe->second.get();
        // Only these three are handed down, even while another thread starts a child of its own
        // with other inheritable handles open.
        attributes.emplace(std::vector<HANDLE>{null_input.get(), out_pipe->second.get(), err_pipe->second.get()});
        if (attributes->ok()) {
            info.lpAttributeList = attributes->get();
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }

    // A supervised child starts suspended, so that it is in its job before it can start anything.
    Handle job;
    if (!options.detached) {
        job = Handle(CreateJobObjectW(nullptr, nullptr));
        // A descendant may still leave the job on purpose (CREATE_BREAKAWAY_FROM_JOB), as one
        // may leave a process group on POSIX by starting a session.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (job) SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (job) flags |= CREATE_SUSPENDED;
    }

    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr,
                                  nullptr, options.detached ? FALSE : TRUE, flags,
                                  environment.empty() ? nullptr : environment.data(),
                                  cwd.empty() ? nullptr : cwd.c_str(), &info.StartupInfo, &pi);
    if (!started) return fail(Error::last_os_error());
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    if (job && !AssignProcessToJobObject(job.get(), process.get())) job.close();
    if (flags & CREATE_SUSPENDED) ResumeThread(thread.get());

    auto impl = std::make_shared<Impl>(executor);
    impl->pid = pi.dwProcessId;
    impl->job = job.release();
    if (options.detached) return ChildProcess(std::move(impl));

    // Our copies of the child's ends must go, or we would never see the end of the streams.
    out_pipe->second.close();
    err_pipe->second.close();
    null_input.close();
    impl->pipes.out.emplace(executor, out_pipe->first.release());
    impl->pipes.err.emplace(executor, err_pipe->first.release());
    impl->process.emplace(executor, process.release());
    return ChildProcess(std::move(impl));
}

ChildProcess::ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::pid() const { return impl_->pid; }
const asio::any_io_executor& ChildProcess::executor() const { return impl_->executor; }

bool ChildProcess::has_stream(ChildStream stream) const { return impl_->pipes.get(stream) != nullptr; }

void ChildProcess::close_stream(ChildStream stream) { impl_->pipes.close(stream); }

void ChildProcess::start_read(ChildStream stream, asio::mutable_buffer buffer,
                              asio::any_completion_handler<ReadSignature> handler) {
    auto* s = impl_->pipes.get(stream);
    if (!s) return post_no_stream(std::move(handler), impl_->executor);
    // The writer closing its end reads as a broken pipe here; callers expect end of stream.
    auto ex = asio::get_associated_executor(handler, impl_->executor);
    // The lambda would hide the handler's cancellation slot: bound again, a caller's cancellation
    // (a losing branch of an `||`) stops the read, which the handle service does with CancelIoEx.
    auto slot = asio::get_associated_cancellation_slot(handler);
    s->async_read_some(buffer, asio::bind_cancellation_slot(
                                   slot, asio::bind_executor(ex, [h = std::move(handler)](error_code ec, std::size_t n) mutable {
                                       if (ec == asio::error::broken_pipe) ec = asio::error::eof;
                                       std::move(h)(ec, n);
                                   })));
}

std::size_t ChildProcess::try_read_some(ChildStream stream, asio::mutable_buffer, error_code& ec) {
    // An overlapped pipe offers no read that returns at once when empty; callers then wait.
    ec = impl_->pipes.get(stream) ? error_code(asio::error::would_block) : error_code(asio::error::bad_descriptor);
    return 0;
}

namespace {

// A wait on the process handle cannot be cancelled on its own: a caller's cancellation (a losing
// branch of an `||`) cancels every wait on the handle, as cancel_wait_exit does.
struct CancelExitWait {
    std::weak_ptr<ChildProcess::Impl> weak;

    void operator()(asio::cancellation_type_t type) const {
        if (!(type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                      asio::cancellation_type::total)))
            return;
        if (auto impl = weak.lock(); impl && impl->process) impl->process->cancel();
    }
};

} // namespace

void ChildProcess::start_wait_exit(asio::any_completion_handler<ExitSignature> handler) {
    if (impl_->exit_code) return post_exit(std::move(handler), {}, *impl_->exit_code, impl_->executor);
    if (!impl_->process) return post_exit(std::move(handler), asio::error::bad_descriptor, 0, impl_->executor);
    auto ex = asio::get_associated_executor(handler, impl_->executor);
    std::weak_ptr<Impl> weak = impl_;
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.emplace<CancelExitWait>(weak);
    impl_->process->async_wait(asio::bind_executor(ex, [weak, slot, h = std::move(handler)](error_code ec) mutable {
        // Ended: a later cancellation must not reach a wait that is no longer this one.
        if (slot.is_connected()) slot.clear();
        auto impl = weak.lock();
        if (!impl || !impl->process) ec = asio::error::operation_aborted;
        if (!ec && !impl->try_reap()) ec = error_code(static_cast<int>(GetLastError()), boost::system::system_category());
        std::int32_t code = ec ? 0 : *impl->exit_code;
        std::move(h)(ec, code);
    }));
}

void ChildProcess::cancel_wait_exit() {
    if (impl_->process) impl_->process->cancel();
}

Result<void> ChildProcess::kill() {
    if (impl_->exit_code) return {};
    if (!impl_->process) {
        Handle h(OpenProcess(PROCESS_TERMINATE, FALSE, impl_->pid));
        if (!h) return fail(Error::last_os_error());
        if (!TerminateProcess(h.get(), static_cast<UINT>(killed_exit_code))) return fail(Error::last_os_error());
        return {};
    }
    if (!TerminateProcess(impl_->process->native_handle(), static_cast<UINT>(killed_exit_code))) {
        // Already on its way out: the exit wait reports how it ended.
        if (GetLastError() == ERROR_ACCESS_DENIED && impl_->try_reap()) return {};
        return fail(Error::last_os_error());
    }
    return {};
}

Result<void> ChildProcess::kill_tree() {
    if (!impl_->job) return kill();
    if (!TerminateJobObject(impl_->job, static_cast<UINT>(killed_exit_code))) return fail(Error::last_os_error());
    return {};
}

std::optional<std::int32_t> ChildProcess::exit_code() const { return impl_->exit_code; }

std::optional<std::filesystem::path> executable_in_dir(const std::filesystem::path& dir, std::string_view name) {
    auto candidate = dir / path_from_utf8(name);
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(candidate.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(h);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    // A name with wildcards would have matched something else.
    if (name.find_first_of("*?") != std::string_view::npos) return std::nullopt;
    return dir / found.cFileName;
}

} // namespace brindle::platform
