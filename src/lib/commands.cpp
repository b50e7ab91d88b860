/*
 * Builds the table of commands the front end calls by name. Each handler captures by value only
 * what it needs: the shared state, the folder opener, the app pointer, or the update options. The
 * table therefore no longer depends on the `deps` struct once it is built, but `deps.app` must
 * stay valid for as long as the table is used. Sync handlers answer at once with a JSON value or a
 * failure. Async handlers run as coroutines on the executor that invokes them. The bootstrap
 * module adds its own commands to the same table.
 */
#include "lib/commands.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/text.hpp"
#include "bootstrap/desktop_launch.hpp"
#include "update/update_run.hpp"
#include "paths/home.hpp"
#include "platform/opener.hpp"

namespace brindle::app {
namespace asio = boost::asio;

shell::CommandTable make_command_table(CommandDeps deps) {
    shell::CommandTable table;
    auto state = deps.state;
    table.add_sync("get_mode", [state](const shell::Json&) -> Result<shell::Json> {
        return shell::Json(std::string(wire_form(state->mode())));
    });
    table.add_sync("get_tallow_home", [](const shell::Json&) -> Result<shell::Json> {
        return shell::Json(path_to_utf8(paths::resolve_home()));
    });
    table.add_sync("get_log_path", [](const shell::Json&) -> Result<shell::Json> {
        return shell::Json(path_to_utf8(paths::log_file_path()));
    });
    // An empty `open_folder` in the deps means the platform opener; tests set it to watch the call
    // instead.
    auto open_folder = deps.open_folder ? deps.open_folder : [](const std::filesystem::path& p) {
        return platform::open_folder(p);
    };
    table.add_sync("open_log_dir", [open_folder](const shell::Json&) -> Result<shell::Json> {
        // An opener failure becomes the command's failure; success answers JSON null.
        if (auto r = open_folder(paths::log_dir()); !r) return fail(std::move(r.error()));
        return shell::Json(nullptr);
    });
    // `deps.app` is dereferenced here, so it must not be null. `bootstrap_run` is moved out, which
    // leaves `deps.bootstrap_run` empty from here on.
    bootstrap::add_bootstrap_commands(table, bootstrap_state(state), *deps.app, std::move(deps.bootstrap_run));

    AppHandle* app = deps.app;
    update::UpdateOptions update_options;
    // The command line is moved in once and copied into the handler, so every call to start_update
    // reads the same arguments.
    update_options.args = std::move(deps.command_line);
    update_options.start_exit_watchdog = update::start_process_exit_watchdog;
    table.add_async("start_update", [app, update_options](shell::Json) -> asio::awaitable<Result<shell::Json>> {
        // The update is started on the executor running this command, and the command answers null
        // as soon as start_update returns; the update's progress is not part of the answer.
        update::start_update(*app, co_await asio::this_coro::executor, update_options);
        co_return shell::Json(nullptr);
    });
    table.add_async("launch_tallow_desktop", [app](shell::Json args) -> asio::awaitable<Result<shell::Json>> {
        // A missing, null or non-string `installRoot` fails before anything is launched; for
        // example `{"installRoot": 5}` gets the invalid-arguments error.
        auto it = args.find("installRoot");
        if (it == args.end() || !it->is_string())
            co_return fail("invalid arguments: `installRoot` must be a string");
        auto launched = co_await bootstrap::launch_desktop(*app, path_from_utf8(it->get<std::string>()));
        if (!launched) co_return fail(std::move(launched.error()));
        co_return shell::Json(nullptr);
    });
    return table;
}

} // namespace brindle::app
