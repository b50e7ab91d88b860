#include "powershell/stream_child.hpp"

#include <array>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>


namespace brindle::powershell {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using platform::ChildStream;

struct Reader {
    ChildStream stream;
    std::array<char, read_buffer_size> buffer;
    bool open = false;
    bool reading = false;
    std::optional<std::pair<error_code, std::size_t>> done;
    LineAssembler lines;

    explicit Reader(ChildStream s) : stream(s) {}
};

// Wakes the loop when a completion has filled a slot: a channel holding at most one wake-up.
// A plain timer would do, but arming and cancelling it costs system calls on every chunk read.
// The waiting coroutine's handler must stay with the runtime, never with state the coroutine
// owns: the runtime destroys what it holds when it shuts down, which drops the coroutine (and
// runs its guards); a handler kept in our own state would keep the frame alive for ever.
using Waker = asio::experimental::channel<void(error_code)>;

// Everything the completion handlers touch. Handlers hold it by shared pointer: a read that
// completes after the loop has returned still has its buffer and its slot.
struct LoopState {
    Reader out{ChildStream::Stdout};
    Reader err{ChildStream::Stderr};
    bool exit_waiting = false;
    std::optional<std::pair<error_code, std::int32_t>> exit_done;
    bool cancel_waiting = false;
    std::optional<error_code> cancel_done;
    Waker waker;
    asio::steady_timer deadline;

    explicit LoopState(const asio::any_io_executor& ex) : waker(ex, 1), deadline(ex) {}

    void wake() { waker.try_send(error_code{}); }
};

constexpr int max_chunks_at_once = 16;

enum class Phase { Running, AfterEof, Draining, WaitExit, Finished };

class Loop {
public:
    Loop(platform::ChildProcess& child, const LineSink& on_stdout, const LineSink& on_stderr, CancelChannel* cancel,
         const asio::any_io_executor& ex)
        : child_(child), on_stdout_(on_stdout), on_stderr_(on_stderr), cancel_(cancel), ex_(ex),
          st_(std::make_shared<LoopState>(ex)) {}

    // Dropped before it returned (the runtime shut down under a run): the child and whatever it
    // started must not outlive the run that supervised them.
    ~Loop() {
        if (!returned_) (void)child_.kill_tree();
    }
    void returned() { returned_ = true; }

    asio::awaitable<Result<StreamOutcome>> run(const StreamChildOptions& options) {
        if (!child_.has_stream(ChildStream::Stdout)) co_return fail("stdout was piped");
        if (!child_.has_stream(ChildStream::Stderr)) co_return fail("stderr was piped");
        if (options.whole_stdout) whole_stdout_ = &options.whole_stdout;
        st_->out.open = st_->err.open = true;
        start_exit_wait();
        if (cancel_) start_cancel_wait();
        cancel_watched_ = cancel_ != nullptr;

        for (;;) {
            settle_phase();
            if (phase_ == Phase::Finished) break;
            if (phase_ == Phase::Running || phase_ == Phase::Draining) {
                start_read(st_->out);
                start_read(st_->err);
            }
            auto event = next_event();
            if (!event) {
                co_await wait_wake();
                continue;
            }
            if (auto handled = handle(*event); !handled) {
                close_streams();
                co_await stop_watching_cancel();
                co_return fail(std::move(handled.error()));
            }
            if (stop_cancel_pending_) {
                stop_cancel_pending_ = false;
                co_await stop_watching_cancel();
            }
        }

        close_streams();
        co_await stop_watching_cancel();
        if (outcome_.gave_up) {
            log::warn(options.give_up_target, options.give_up_notice);
            on_stderr_(options.give_up_notice);
        }
        co_return outcome_;
    }

private:
    enum class Event { Stdout, Stderr, Exit, Cancel, Deadline };

    // One ready event, if any. When several are ready, the checks start at a different one each
    // time, so no source can starve the others.
    std::optional<Event> next_event() {
        constexpr int sources = 5;
        int first = static_cast<int>(rotation_++ % sources);
        for (int k = 0; k < sources; ++k) {
            auto e = static_cast<Event>((first + k) % sources);
            if (is_ready(e)) return e;
        }
        return std::nullopt;
    }

    bool is_ready(Event e) const {
        switch (e) {
        case Event::Stdout: return st_->out.done.has_value();
        case Event::Stderr: return st_->err.done.has_value();
        case Event::Exit: return st_->exit_done.has_value();
        case Event::Cancel: return cancel_watched_ && st_->cancel_done.has_value();
        case Event::Deadline: return phase_ == Phase::Draining && Clock::now() >= deadline_;
        }
        return false;
    }

    // Acts on one event; an error ends the run.
    Result<> handle(Event e) {
        switch (e) {
        case Event::Stdout: on_read(st_->out, on_stdout_, whole_stdout_, "stdout read error: {}"); break;
        case Event::Stderr: on_read(st_->err, on_stderr_, nullptr, "stderr read error: {}"); break;
        case Event::Exit: return on_exit();
        case Event::Cancel: on_cancel(); break;
        case Event::Deadline:
            outcome_.gave_up = true;
            phase_ = exit_known_ ? Phase::Finished : Phase::WaitExit;
            break;
        }
        return {};
    }

    // Moves on where no event is needed: both streams closed.
    void settle_phase() {
        bool both_closed = !st_->out.open && !st_->err.open;
        if (phase_ == Phase::Running && both_closed) phase_ = Phase::AfterEof;
        if (phase_ == Phase::Draining && both_closed) phase_ = exit_known_ ? Phase::Finished : Phase::WaitExit;
        if ((phase_ == Phase::AfterEof || phase_ == Phase::WaitExit) && exit_known_) phase_ = Phase::Finished;
    }

    void on_read(Reader& r, const LineSink& sink, const LineSink* whole,
                 fmt::format_string<std::string> error_message) {
        auto emit = [&](std::string_view raw, std::size_t cut) { deliver(sink, whole, raw, cut); };
        auto [ec, n] = *r.done;
        r.done.reset();
        // While reads keep filling the buffer, more is waiting in the pipe: take a few more
        // chunks at once rather than a round trip through the runtime for each.
        for (int more = 0; n > 0 && !ec; ++more) {
            r.lines.feed(std::string_view(r.buffer.data(), n), emit);
            if (n < r.buffer.size() || more == max_chunks_at_once) return;
            n = child_.try_read_some(r.stream, asio::buffer(r.buffer), ec);
            if (ec == asio::error::would_block) return;
        }
        // An aborted read is not the end of the stream; only close_streams aborts them.
        if (ec == asio::error::operation_aborted) return;
        if (ec == asio::error::eof) {
            r.lines.finish(emit);
        } else if (ec) {
            log::warn(log::target::powershell, fmt::format(error_message, ec.message()));
        }
        r.open = false;
        child_.close_stream(r.stream);
    }

    void deliver(const LineSink& sink, const LineSink* whole, std::string_view raw, std::size_t cut) {
        if (cut == 0 && raw.size() <= shown_line_limit) {
            auto text = decode_output_line(raw, scratch_);
            if (whole) (*whole)(text);
            sink(text);
            return;
        }
        if (whole && cut == 0) (*whole)(decode_output_line(raw, scratch_));
        auto shown = shown_output_line(raw, cut, scratch_);
        if (whole && cut > 0) (*whole)(shown);
        sink(shown);
    }

    Result<> on_exit() {
        auto [ec, code] = *st_->exit_done;
        st_->exit_done.reset();
        if (ec) {
            const char* context = phase_ == Phase::WaitExit && killed_after_eof_ ? "waiting for killed child to exit"
                                                                                 : "waiting for child to exit";
            return fail(Error::os(std::error_code(ec)).context(context));
        }
        exit_known_ = true;
        outcome_.exit_code = code;
        if (phase_ == Phase::Running) enter_drain();
        return {};
    }

    void on_cancel() {
        st_->cancel_done.reset();
        cancel_watched_ = false;
        outcome_.cancelled = true;
        if (phase_ == Phase::Running) {
            log::warn(log::target::powershell, "cancellation received — killing child");
            (void)child_.kill_tree();
            enter_drain();
        } else {
            log::warn(log::target::powershell, "cancellation received after EOF — killing child");
            (void)child_.kill_tree();
            killed_after_eof_ = true;
            phase_ = Phase::WaitExit;
        }
    }

    void enter_drain() {
        phase_ = Phase::Draining;
        deadline_ = Clock::now() + drain_limit_;
        auto st = st_;
        st_->deadline.expires_at(deadline_);
        st_->deadline.async_wait(asio::bind_executor(ex_, [st](error_code ec) {
            if (!ec) st->wake();
        }));
        stop_cancel_pending_ = cancel_watched_;
        cancel_watched_ = false;
    }

    void start_read(Reader& r) {
        if (!r.open || r.reading || r.done) return;
        r.reading = true;
        auto st = st_;
        Reader* rp = &r;
        child_.async_read_some(r.stream, asio::buffer(r.buffer),
                               asio::bind_executor(ex_, [st, rp](error_code ec, std::size_t n) {
                                   rp->reading = false;
                                   rp->done.emplace(ec, n);
                                   st->wake();
                               }));
    }

    void start_exit_wait() {
        st_->exit_waiting = true;
        auto st = st_;
        child_.async_wait_exit(asio::bind_executor(ex_, [st](error_code ec, std::int32_t code) {
            st->exit_waiting = false;
            st->exit_done.emplace(ec, code);
            st->wake();
        }));
    }

    void start_cancel_wait() {
        st_->cancel_waiting = true;
        auto st = st_;
        cancel_->async_receive(asio::bind_executor(ex_, [st](error_code ec) {
            st->cancel_waiting = false;
            st->cancel_done = ec;
            st->wake();
        }));
    }

    // Ends our wait on the cancel channel. A request it took without our acting on it goes
    // back into the channel, so the next check point still sees it.
    asio::awaitable<void> stop_watching_cancel() {
        cancel_watched_ = false;
        if (!cancel_) co_return;
        if (st_->cancel_waiting) {
            cancel_->cancel();
            while (st_->cancel_waiting) co_await wait_wake();
        }
        if (st_->cancel_done && !*st_->cancel_done) request_cancel(*cancel_);
        st_->cancel_done.reset();
    }

    asio::awaitable<void> wait_wake() { (void)co_await st_->waker.async_receive(asio::as_tuple(asio::use_awaitable)); }

    void close_streams() {
        child_.close_stream(ChildStream::Stdout);
        child_.close_stream(ChildStream::Stderr);
        st_->out.open = st_->err.open = false;
        if (st_->exit_waiting) child_.cancel_wait_exit();
        st_->deadline.cancel();
    }

public:
    std::chrono::steady_clock::duration drain_limit_ = drain_limit;

private:
    platform::ChildProcess& child_;
    const LineSink& on_stdout_;
    const LineSink& on_stderr_;
    CancelChannel* cancel_;
    const LineSink* whole_stdout_ = nullptr;
    asio::any_io_executor ex_;
    std::shared_ptr<LoopState> st_;
    std::string scratch_;

    Phase phase_ = Phase::Running;
    StreamOutcome outcome_;
    bool exit_known_ = false;
    bool cancel_watched_ = false;
    bool stop_cancel_pending_ = false;
    bool killed_after_eof_ = false;
    bool returned_ = false;
    Clock::time_point deadline_{};
    unsigned rotation_ = 0;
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
    auto ex = co_await asio::this_coro::executor;
    Loop loop(child, on_stdout, on_stderr, cancel, ex);
    loop.drain_limit_ = options.drain_limit;
    auto outcome = co_await loop.run(options);
    loop.returned();
    co_return outcome;
}

} // namespace brindle::powershell
