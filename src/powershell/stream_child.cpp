#include "powershell/stream_child.hpp"

#include <array>
#include <exception>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

// The supervision is a few small coroutines joined with the awaitable operators: a pump per
// pipe, and beside them the exit wait, the cancel watch and the drain deadline. A branch that
// loses an `||` is stopped through its cancellation slot: the child's reads and exit wait honour
// a terminal cancellation on both systems (platform/*/process.cpp), as does the timer; the cancel
// watch handles its own (see watch_cancel). `||` returns only once every branch has finished, so
// no operation is left pending on a buffer or a frame of ours when the call returns; and a
// branch holds no handler in state of ours, so a runtime that shuts down mid-run destroys every
// branch and with them the call.

namespace brindle::powershell {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using platform::ChildStream;

constexpr int max_chunks_at_once = 16;

// Whether the running branch was told to stop (it lost an `||`, or the caller cancelled): it
// must then return without acting on what it has just seen.
bool stopped(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

void deliver(const LineSink& sink, const LineSink* whole, std::string_view raw, std::size_t cut,
             std::string& scratch) {
    if (cut == 0 && raw.size() <= shown_line_limit) {
        auto text = decode_output_line(raw, scratch);
        if (whole) (*whole)(text);
        sink(text);
        return;
    }
    if (whole && cut == 0) (*whole)(decode_output_line(raw, scratch));
    auto shown = shown_output_line(raw, cut, scratch);
    if (whole && cut > 0) (*whole)(shown);
    sink(shown);
}

// How waiting for the exit ended.
enum class Ended { Exit, Cancel, Stopped };

class Supervision {
public:
    Supervision(platform::ChildProcess& child, const LineSink& on_stdout, const LineSink& on_stderr,
                CancelChannel* cancel, const StreamChildOptions& options)
        : child_(child), on_stdout_(on_stdout), on_stderr_(on_stderr), cancel_(cancel), options_(options) {}

    Supervision(const Supervision&) = delete;
    Supervision& operator=(const Supervision&) = delete;

    // Dropped before it returned (the runtime shut down under a run): the child and whatever it
    // started must not outlive the run that supervised them.
    ~Supervision() {
        if (!returned_) (void)child_.kill_tree();
    }
    void returned() { returned_ = true; }

    asio::awaitable<Result<StreamOutcome>> run() {
        if (!child_.has_stream(ChildStream::Stdout)) co_return fail("stdout was piped");
        if (!child_.has_stream(ChildStream::Stderr)) co_return fail("stderr was piped");

        auto first = co_await (pumps() || exit_then_drain());
        if (sink_failure_) std::rethrow_exception(sink_failure_);
        if (first.index() == 1) {
            auto& drain = std::get<1>(first);
            if (!drain) co_return failed(std::move(drain.error()));
            outcome_.gave_up = *drain;
        }
        auto exited = co_await exit_after_pipes();
        if (!exited) co_return failed(std::move(exited.error()));

        close_streams();
        if (outcome_.gave_up) {
            log::warn(options_.give_up_target, options_.give_up_notice);
            on_stderr_(options_.give_up_notice);
        }
        co_return outcome_;
    }

private:
    // Both pipes to their end. A sink that throws ends the run: the other pump is stopped and
    // the exception kept for run, which rethrows it once the branches beside have stopped too.
    asio::awaitable<void> pumps() {
        try {
            const LineSink* whole = options_.whole_stdout ? &options_.whole_stdout : nullptr;
            co_await (pump(ChildStream::Stdout, on_stdout_, whole, "stdout read error: {}") &&
                      pump(ChildStream::Stderr, on_stderr_, nullptr, "stderr read error: {}"));
        } catch (...) {
            sink_failure_ = std::current_exception();
        }
    }

    // One pipe, line by line, until its end, a read error, or until told to stop.
    asio::awaitable<void> pump(ChildStream stream, const LineSink& sink, const LineSink* whole,
                               fmt::format_string<std::string> error_message) {
        std::array<char, read_buffer_size> buffer;
        LineAssembler lines;
        std::string scratch;
        auto emit = [&](std::string_view raw, std::size_t cut) { deliver(sink, whole, raw, cut, scratch); };
        for (;;) {
            auto [ec, n] =
                co_await child_.async_read_some(stream, asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            // While reads keep filling the buffer, more is waiting in the pipe: take a few more
            // chunks at once rather than a round trip through the runtime for each.
            for (int more = 0; n > 0 && !ec; ++more) {
                lines.feed(std::string_view(buffer.data(), n), emit);
                if (n < buffer.size() || more == max_chunks_at_once) break;
                n = child_.try_read_some(stream, asio::buffer(buffer), ec);
            }
            if (!ec || ec == asio::error::would_block) {
                if (stopped(co_await asio::this_coro::cancellation_state)) co_return;
                continue;
            }
            // An aborted read is not the end of the stream: the pump was stopped.
            if (ec == asio::error::operation_aborted) co_return;
            if (ec == asio::error::eof) {
                lines.finish(emit);
            } else {
                log::warn(log::target::powershell, fmt::format(error_message, ec.message()));
            }
            child_.close_stream(stream);
            co_return;
        }
    }

    // The exit (or a cancel request, acted on at once), then the drain deadline counted from
    // it. True when the drain was given up, the deadline having passed with a pipe still open;
    // an exit-wait failure ends it with that error. Told to stop (both pipes ended), it returns
    // without acting.
    asio::awaitable<Result<bool>> exit_then_drain() {
        auto ended = co_await exit_or_cancel("waiting for child to exit");
        if (!ended) co_return fail(std::move(ended.error()));
        if (*ended == Ended::Stopped) co_return false;
        if (*ended == Ended::Cancel) act_on_cancel("cancellation received — killing child");

        auto deadline = Clock::now() + options_.drain_limit;
        if (!exit_known_) {
            // Killed: the exit is still to come during the drain, and its wait may fail.
            auto first = co_await (wait_exit("waiting for child to exit") || sleep_until(deadline));
            if (first.index() == 1) co_return std::get<1>(first);
            if (auto& exited = std::get<0>(first); !exited) co_return fail(std::move(exited.error()));
            if (stopped(co_await asio::this_coro::cancellation_state)) co_return false;
        }
        co_return co_await sleep_until(deadline);
    }

    // Both pipes have ended or the drain was given up; the exit may still be to come. Until it
    // comes, a cancel request is still acted on, unless one already was.
    asio::awaitable<Result<>> exit_after_pipes() {
        if (exit_known_) co_return Result<>{};
        if (outcome_.cancelled) co_return co_await wait_exit("waiting for child to exit");
        auto ended = co_await exit_or_cancel("waiting for child to exit");
        if (!ended) co_return fail(std::move(ended.error()));
        if (*ended != Ended::Cancel) co_return Result<>{};
        act_on_cancel("cancellation received after EOF — killing child");
        co_return co_await wait_exit("waiting for killed child to exit");
    }

    // The exit, with the cancel channel watched meanwhile (when there is one). The channel is
    // watched no longer than this: a request taken as the wait ends some other way goes back.
    asio::awaitable<Result<Ended>> exit_or_cancel(const char* context) {
        std::variant<Result<>, bool> first;
        if (cancel_)
            first = co_await (wait_exit(context) || watch_cancel());
        else
            first.emplace<0>(co_await wait_exit(context));
        bool request = first.index() == 1 && std::get<1>(first);
        if (stopped(co_await asio::this_coro::cancellation_state)) {
            // The watch won just before this branch was stopped: nobody acts on its request.
            if (request) request_cancel(*cancel_);
            co_return Ended::Stopped;
        }
        if (first.index() == 1) co_return request ? Ended::Cancel : Ended::Stopped;
        if (auto& exited = std::get<0>(first); !exited) co_return fail(std::move(exited.error()));
        co_return Ended::Exit;
    }

    asio::awaitable<Result<>> wait_exit(const char* context) {
        auto [ec, code] = co_await child_.async_wait_exit(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return fail(Error::os(std::error_code(ec)).context(context));
        exit_known_ = true;
        outcome_.exit_code = code;
        co_return Result<>{};
    }

    // True on a cancel request: any completion of a receive counts as one. Told to stop first,
    // it leaves a request it took all the same in the channel, so the caller's next check still
    // sees it; this covers a receive that completed in the same turn as the branch that won.
    asio::awaitable<bool> watch_cancel() {
        auto state = co_await asio::this_coro::cancellation_state;
        if (stopped(state)) co_return false;
        // The receive is not cancelled through the channel: Boost 1.81's channel then refuses
        // every send until someone waits on it again (its send state goes to 'block' rather than
        // back to 'buffer'), and a request sent meanwhile would be lost. A stop wakes it with a
        // request of ours instead. Requests carry nothing, so ours is as good as any: taken by
        // the receive, it only wakes it; queued behind a real request the receive took first,
        // it stands in for that one.
        bool woken = false;
        if (state.slot().is_connected())
            state.slot().emplace<WakeReceive>(cancel_, &woken);
        auto [ec] = co_await cancel_->async_receive(
            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
        if (!stopped(state)) co_return true;
        if (!ec && !woken) request_cancel(*cancel_);
        co_return false;
    }

    struct WakeReceive {
        CancelChannel* channel;
        bool* woken;
        void operator()(asio::cancellation_type_t type) const {
            if (!*woken && !!(type & asio::cancellation_type::terminal)) *woken = request_cancel(*channel);
        }
    };

    // True when the deadline passed, false when told to stop first.
    static asio::awaitable<bool> sleep_until(Clock::time_point deadline) {
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    }

    void act_on_cancel(std::string_view message) {
        log::warn(log::target::powershell, message);
        (void)child_.kill_tree();
        outcome_.cancelled = true;
    }

    std::unexpected<Error> failed(Error e) {
        close_streams();
        return fail(std::move(e));
    }

    void close_streams() {
        child_.close_stream(ChildStream::Stdout);
        child_.close_stream(ChildStream::Stderr);
    }

    platform::ChildProcess& child_;
    const LineSink& on_stdout_;
    const LineSink& on_stderr_;
    CancelChannel* cancel_;
    const StreamChildOptions& options_;

    StreamOutcome outcome_;
    bool exit_known_ = false;
    std::exception_ptr sink_failure_;
    bool returned_ = false;
};

} // namespace

std::string give_up_notice(std::string_view who, std::chrono::seconds limit) {
    return fmt::format("{} exited but a surviving descendant still holds its stdout/stderr; gave up on the last {}s "
                       "of output (#90455)",
                       who, limit.count());
}

asio::awaitable<Result<StreamOutcome>> stream_child(platform::ChildProcess& child, const LineSink& on_stdout,
                                                    const LineSink& on_stderr, CancelChannel* cancel,
                                                    StreamChildOptions options) {
    Supervision supervision(child, on_stdout, on_stderr, cancel, options);
    auto outcome = co_await supervision.run();
    // Cancelled through the caller's own cancellation slot (not the channel): the branches have
    // stopped without finishing, so this ends as a dropped run does, the tree killed.
    if (stopped(co_await asio::this_coro::cancellation_state))
        throw boost::system::system_error(asio::error::operation_aborted, "stream_child");
    supervision.returned();
    co_return outcome;
}

} // namespace brindle::powershell
