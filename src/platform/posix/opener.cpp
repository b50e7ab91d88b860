#include "platform/opener.hpp"

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gio/gio.h>

#include "base/text.hpp"
#include "platform/os_error.hpp"

extern char** environ;

namespace brindle::platform {

namespace {

// How long a press of the button may hold the window for the opener's answer. An opener that
// takes longer has started a file manager in the foreground: that counts as opened.
constexpr auto opener_answer_time = std::chrono::seconds(3);

Result<void> launch_default(const char* uri) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &err)) return {};
    std::string text = err ? err->message : "no handler for this target";
    if (err) g_error_free(err);
    return fail(std::move(text));
}

// Reads what the opener says until it closes its output or the time is up; true at its end.
bool read_until_closed(int fd, std::string& said, std::chrono::steady_clock::time_point deadline) {
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        if (said.size() < 64 * 1024) said.append(buf, static_cast<std::size_t>(n));
    }
}

// Runs the desktop's opener, xdg-open, and judges it by its exit status: it fails with the
// opener's own words when there is no handler for folders or the handler could not start.
// Nothing when there is no xdg-open at all.
std::optional<Result<void>> run_xdg_open(const std::filesystem::path& folder) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(Error::os(last_os_error_code(), "pipe for xdg-open"));
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    const std::string target = folder.string();
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        if (rc == ENOENT) return std::nullopt;
        return fail(Error::os(std::error_code(rc, std::generic_category()), "starting xdg-open"));
    }

    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + opener_answer_time;
    int status = 0;
    bool ended = read_until_closed(pipe_fds[0], said, deadline);
    // Its output closed; its end follows at once, unless it left a process behind that holds on.
    for (; ended; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return fail(Error::os(last_os_error_code(), "waiting for xdg-open"));
        if (std::chrono::steady_clock::now() >= deadline) ended = false;
    }
    if (!ended) {
        // Still running: a file manager in the foreground. Drained and reaped on the side, so it
        // never blocks on a full pipe or dies of a closed one.
        std::thread([fd = pipe_fds[0], pid] {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0 || (n < 0 && errno == EINTR)) continue;
                break;
            }
            ::close(fd);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return Result<void>{};
    }
    ::close(pipe_fds[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Result<void>{};
    std::string text(trim_unicode(said));
    if (!text.empty()) return fail(std::move(text));
    if (WIFEXITED(status)) return failf("xdg-open exited with status {}", WEXITSTATUS(status));
    return failf("xdg-open ended by signal {}", WTERMSIG(status));
}

} // namespace

Result<void> open_folder(const std::filesystem::path& folder) {
    const auto absolute = std::filesystem::absolute(folder);
    if (auto opened = run_xdg_open(absolute)) return std::move(*opened);
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &err);
    if (!uri) {
        std::string text = err ? err->message : "invalid folder path";
        if (err) g_error_free(err);
        return fail(std::move(text));
    }
    // The launcher looks the file's type up first, so a missing folder fails here with the
    // system's own text.
    auto r = launch_default(uri);
    g_free(uri);
    return r;
}

Result<void> open_url(std::string_view url) { return launch_default(std::string(url).c_str()); }

} // namespace brindle::platform
