#include "lib/commands.hpp"

#include "base/text.hpp"
#include "paths/home.hpp"
#include "platform/opener.hpp"

namespace brindle {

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
    auto open_folder = deps.open_folder ? deps.open_folder : [](const std::filesystem::path& p) {
        return platform::open_folder(p);
    };
    table.add_sync("open_log_dir", [open_folder](const shell::Json&) -> Result<shell::Json> {
        if (auto r = open_folder(paths::log_dir()); !r) return fail(std::move(r.error()));
        return shell::Json(nullptr);
    });
    add_bootstrap_commands(table, state, *deps.app, std::move(deps.bootstrap_run));
    return table;
}

} // namespace brindle
