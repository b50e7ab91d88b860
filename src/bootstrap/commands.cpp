/*
 * Runs one bootstrap at a time behind the state's lock. start_bootstrap marks a fresh record as
 * running and spawns bootstrap_task, which awaits the run and writes its outcome back into that
 * record. cancel_bootstrap and get_bootstrap_status use the same record under the same lock. Each
 * run gets a new cancel channel, stored in the record so that cancel requests reach it while it
 * runs. add_bootstrap_commands exposes the three as async commands that take and return JSON.
 */
#include "bootstrap/commands.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "log/logger.hpp"

namespace brindle::bootstrap {

namespace asio = boost::asio;

asio::awaitable<Result<void>> start_bootstrap(AppHandle& app, std::shared_ptr<BootstrapState> state,
                                              StartBootstrapArgs args, BootstrapRun run) {
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<CancelChannel> cancel;
    {
        auto guard = co_await state->lock.lock();
        // Testing and replacing the record under one lock keeps two concurrent starts from both
        // passing the running check.
        if (state->record && state->record->running) co_return fail(std::string(already_running_message));
        cancel = make_cancel_channel(ex);
        // The new record replaces any earlier one, so from here on the status reflects only this
        // run.
        state->record = BootstrapRecord{std::nullopt, std::nullopt, true, false, cancel};
    }
    // The start returns once the task is spawned; the run's result arrives later through the
    // record, and the completion handler only logs an exception that escaped the task.
    asio::co_spawn(ex, bootstrap_task(app, state, std::move(args), std::move(cancel), std::move(run)),
                   [](std::exception_ptr e) {
                       if (!e) return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                           log::error(log::target::bootstrap, "bootstrap task failed",
                                      {log::Field::debug("err", ex.what())});
                       } catch (...) {
                           log::error(log::target::bootstrap, "bootstrap task failed");
                       }
                   });
    co_return Result<void>{};
}

asio::awaitable<void> cancel_bootstrap(std::shared_ptr<BootstrapState> state) {
    auto guard = co_await state->lock.lock();
    // A full channel (a request still unread) or a closed one (the run has ended) drops this one.
    if (state->record && state->record->cancel) request_cancel(*state->record->cancel);
}

asio::awaitable<BootstrapStatus> get_bootstrap_status(std::shared_ptr<BootstrapState> state) {
    auto guard = co_await state->lock.lock();
    co_return BootstrapStatus::of(state->record);
}

asio::awaitable<void> bootstrap_task(AppHandle& app, std::shared_ptr<BootstrapState> state, StartBootstrapArgs args,
                                     std::shared_ptr<CancelChannel> cancel, BootstrapRun run) {
    Result<std::string> outcome = fail("bootstrap run ended without an outcome");
    try {
        outcome = co_await run(app, std::move(args), cancel);
    } catch (const std::exception& e) {
        // A run that throws still has to leave the record in a final state.
        outcome = failf("bootstrap run failed: {}", e.what());
    }
    // The run has let go of the receiving end: later cancel requests find the channel closed.
    cancel->close();
    cancel.reset();

    auto guard = co_await state->lock.lock();
    // With no record present, the outcome is discarded.
    if (!state->record) co_return;
    auto& record = *state->record;
    record.running = false;
    if (outcome) {
        record.completed = true;
        // On success the returned text becomes the install root and any earlier error is cleared.
        // On failure only the outermost message is kept, not the whole chain.
        record.install_root = std::move(*outcome);
        record.last_error.reset();
    } else {
        record.completed = false;
        record.last_error = outcome.error().message();
    }
}

void add_bootstrap_commands(shell::CommandTable& table, std::shared_ptr<BootstrapState> state, AppHandle& app,
                            BootstrapRun run) {
    table.add_async("start_bootstrap", [state, &app, run](shell::Json args) -> asio::awaitable<Result<shell::Json>> {
        auto it = args.find("args");
        // The command's JSON carries the real arguments under `args`; parse errors are wrapped
        // with that context.
        if (it == args.end()) co_return fail("invalid arguments: missing `args`");
        auto parsed = StartBootstrapArgs::from_json(*it);
        if (!parsed) co_return fail(std::move(parsed.error()).context("invalid `args`"));
        auto r = co_await start_bootstrap(app, state, std::move(*parsed), run);
        if (!r) co_return fail(std::move(r.error()));
        co_return shell::Json(nullptr);
    });
    table.add_async("cancel_bootstrap", [state](shell::Json) -> asio::awaitable<Result<shell::Json>> {
        co_await cancel_bootstrap(state);
        co_return shell::Json(nullptr);
    });
    table.add_async("get_bootstrap_status", [state](shell::Json) -> asio::awaitable<Result<shell::Json>> {
        auto status = co_await get_bootstrap_status(state);
        // The status is built as JSON text and parsed back into a Json value for the table.
        co_return shell::Json::parse(status.to_json());
    });
}

} // namespace brindle::bootstrap
