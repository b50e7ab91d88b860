/*
 * Builds the shell configuration: the product identity, the content security policy, and the main
 * window's size and behaviour. A dev server URL is set only when it was defined at build time.
 */
#include "lib/app_config.hpp"

namespace brindle::app {

shell::ShellConfig app_config() {
    shell::ShellConfig c;
    c.product_name = "Brindle Agent";
    c.version = "0.0.1";
    c.identifier = "com.brindle.agent.setup";
    c.csp_prefix = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
                   "font-src 'self' data:; connect-src 'self' ipc:";
    c.window.label = "main";
    c.window.title = "Brindle Agent Setup";
    c.window.width = 880;
    c.window.height = 620;
    c.window.min_width = 720;
    c.window.min_height = 520;
    c.window.centered = true;
    // The window is created hidden. run_window hands show_main_window to the shell's run call.
    c.window.visible = false;
    c.window.resizable = true;
    c.window.entry = "index.html";
#ifdef BRINDLE_DEV_SERVER_URL
    c.dev_url = BRINDLE_DEV_SERVER_URL;
#endif
    return c;
}

} // namespace brindle::app
