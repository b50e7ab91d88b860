// The WebKitGTK backend: a GtkWindow holding a WebKitWebView, the front end served over the
// "brindle" scheme, page messages through a script message handler.
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "base/text.hpp"
#include "log/logger.hpp"
#include "shell/backend.hpp"

namespace brindle::shell {

namespace {

// The custom scheme the embedded files are served over; create_window registers it on the context
// as secure and CORS-enabled.
constexpr const char* scheme = "brindle";
// Scheme requests are served only for this host, and navigation is allowed only within it, a
// development origin or about:blank.
constexpr const char* origin = "brindle://localhost";
// Must match both the messageHandlers name in post_function and the detail of the
// script-message-received signal connected in create_window.
constexpr const char* message_handler = "brindle";

// The page's window colour of a theme, painted by the view until the page paints its own.
GdkRGBA gdk_window_colour(Theme theme) {
    Rgb8 c = window_colour(theme);
    // Each 0–255 channel is scaled to GDK's 0.0–1.0, e.g. 248 becomes about 0.973; alpha is fully
    // opaque.
    return {c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
}

// Test drivers (WebKitWebDriver) may control the window only when this is set to exactly "1": an
// automation session can run any script in the page, so a user never gets it by accident.
bool automation_requested() {
    const char* v = g_getenv("BRINDLE_ALLOW_AUTOMATION");
    return v && std::string_view(v) == "1";
}

bool theme_name_is_dark(const char* name) {
    if (!name) return false;
    // A null name counts as light; a name ending in -dark or :dark counts as dark.
    return ascii_iends_with(name, "-dark") || ascii_iends_with(name, ":dark");
}

class GtkBackend : public Backend {
public:
    // The loop exists from construction, so quit and dispatch can be called before create_window;
    // a null context selects the default main context.
    GtkBackend() : loop_(g_main_loop_new(nullptr, FALSE)) {}
    // Destroying the window also destroys the view inside it. Handlers on the default settings are
    // disconnected because the settings outlive this object and would call back into it.
    ~GtkBackend() override {
        if (window_) gtk_widget_destroy(window_);
        if (settings_) g_signal_handlers_disconnect_by_data(settings_, this);
        if (context_) g_object_unref(context_);
        if (window_css_) g_object_unref(window_css_);
        g_main_loop_unref(loop_);
    }

    std::string post_function() const override {
        return "function (m) { window.webkit.messageHandlers.brindle.postMessage(m); }";
    }
    std::string ipc_origin() const override { return "brindle://ipc.localhost"; }
    std::string app_origin() const override { return origin; }

    Result<void> create_window(const WindowConfig& config, const std::string& url, const std::string& init_script,
                               BackendHooks hooks) override {
        hooks_ = std::move(hooks);
        label_ = config.label;
        dev_origin_ = url.starts_with(origin) ? "" : origin_of(url);

        // An ephemeral context keeps no website data on disk.
        context_ = webkit_web_context_new_ephemeral();
        // Every brindle: request reaches on_scheme_request with this backend as user data; no
        // destroy notify is given, so the backend must outlive the context.
        webkit_web_context_register_uri_scheme(context_, scheme, &GtkBackend::on_scheme_request, this, nullptr);
        auto* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        // Read once; the same flag also marks the view as controlled by automation.
        const bool automation = automation_requested();
        if (automation) {
            log::warn(log::target::lib, "automation allowed by BRINDLE_ALLOW_AUTOMATION");
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
        }

        // The manager carries both halves of the IPC: the handler that receives posts, and the
        // caller's init script.
        auto* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-received::brindle", G_CALLBACK(&GtkBackend::on_script_message),
                         this);
        webkit_user_content_manager_register_script_message_handler(content, message_handler);
        // Injected at document start in the top frame only, so it runs before the page's own
        // scripts.
        auto* script = webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);

        auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                             content, "is-controlled-by-automation", static_cast<gboolean>(automation), nullptr));
        g_object_unref(content);
        view_ = WEBKIT_WEB_VIEW(view);
        auto* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, !dev_origin_.empty());
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // Software rendering: accelerated compositing stalls animated content on displays without
        // working GL (virtual displays, remote sessions), and this page gains nothing from the GPU.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
        // A terminated web process is only logged here.
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_process_terminated), this);
        // The webview's own menu (Back, Reload, Save Image As) would let a reload drop the page
        // in the middle of a run; development builds keep it for the inspector.
        if (dev_origin_.empty())
            g_signal_connect(view, "context-menu", G_CALLBACK(&GtkBackend::on_context_menu), nullptr);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        auto* win = GTK_WINDOW(window_);
        gtk_window_set_title(win, config.title.c_str());
        gtk_window_set_default_size(win, config.width, config.height);
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        // Only the minimum size is hinted; zeros set no real minimum.
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(win, config.resizable);
        // Calls hooks_.serve, so hooks_ must already be set, as it is at the top of this function.
        set_icon_from_mark(win);
        if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(window_), view);
        gtk_widget_show(view);
        // Closing the window requests quit with code 0 instead of letting GTK destroy it.
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);
        // Once GTK has realized the window, its native window exists and can take the background
        // colour.
        g_signal_connect_after(window_, "realize", G_CALLBACK(&GtkBackend::on_realize), this);

        // theme_ starts as the theme in force now; on_theme_notify compares against it and is the
        // only place that updates it.
        settings_ = gtk_settings_get_default();
        theme_ = current_theme();
        // Painted before the page loads; the native window does not exist yet, so that part waits
        // for on_realize.
        paint_background();
        // Both properties feed current_theme, so a change to either one rechecks the theme.
        g_signal_connect(settings_, "notify::gtk-theme-name", G_CALLBACK(&GtkBackend::on_theme_notify), this);
        g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme",
                         G_CALLBACK(&GtkBackend::on_theme_notify), this);

        webkit_web_view_load_uri(view_, url.c_str());
        // Otherwise the window stays hidden until show_window presents it.
        if (config.visible) gtk_widget_show(window_);
        return {};
    }

    // There is one window; no label matches before create_window.
    bool has_window(std::string_view label) const override { return window_ && label == label_; }

    Result<void> show_window(std::string_view label) override {
        if (!has_window(label)) return failf("no window labelled {}", label);
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    }

    // A quit requested before run makes it return the stored code without entering the loop.
    int run() override {
        if (!quit_requested_.load()) g_main_loop_run(loop_);
        return exit_code_.load();
    }

    void quit(int code) override {
        // Only the first quit counts: quit(3) then quit(0) exits with 3.
        if (quit_requested_.exchange(true)) return;
        exit_code_.store(code);
        // The loop is stopped from an idle callback, so the stop happens on the UI thread in a
        // later turn, whichever thread called quit.
        dispatch([this] { g_main_loop_quit(loop_); });
    }

    // The callback is moved to the heap, runs once (G_SOURCE_REMOVE), and the destroy notify
    // deletes it afterwards, or if the source is removed before it runs.
    void dispatch(std::function<void()> f) override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(f)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    // No callback is passed, so results and script errors go unreported; before create_window
    // nothing is evaluated.
    void eval(const std::string& script) override {
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    // Reads the settings afresh rather than returning the cached theme_.
    Theme theme() const override { return current_theme(); }

private:
    static std::string origin_of(const std::string& url) {
        auto scheme_end = url.find("://");
        if (scheme_end == std::string::npos) return url;
        auto path = url.find('/', scheme_end + 3);
        return path == std::string::npos ? url : url.substr(0, path);
    }

    bool allowed_uri(std::string_view uri) const {
        auto within = [&](std::string_view o) {
            return !o.empty() && uri.starts_with(o) && (uri.size() == o.size() || uri[o.size()] == '/');
        };
        return within(origin) || within(dev_origin_) || uri == "about:blank";
    }

    Theme current_theme() const {
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &name, nullptr);
        // Either the prefer-dark flag or a dark theme name makes the theme dark.
        bool dark = prefer_dark || theme_name_is_dark(name);
        g_free(name);
        return dark ? Theme::Dark : Theme::Light;
    }

    // The product mark of the front end's files, when it has one, as the window's icon in the
    // sizes window managers and task switchers ask for. Decoding the full-size image takes tens of
    // milliseconds, so a worker does it and the window does not wait for its icon.
    void set_icon_from_mark(GtkWindow* win) {
        AssetResponse mark = hooks_.serve("/brindle-mark.png");
        // A missing mark (any status but 200) leaves the window without an icon.
        if (mark.status != 200) return;
        // The task holds a reference to the window until the icons are in.
        GTask* task = g_task_new(win, nullptr, &GtkBackend::on_icons_decoded, nullptr);
        // Embedded bytes: they outlive the task.
        g_task_set_task_data(task, new std::string_view(mark.body),
                             [](gpointer bytes) { delete static_cast<std::string_view*>(bytes); });
        g_task_run_in_thread(task, &GtkBackend::decode_icons);
        g_object_unref(task);
    }

    // The list holds one reference per pixbuf; both the references and the list are released here.
    static void free_icons(gpointer icons) { g_list_free_full(static_cast<GList*>(icons), g_object_unref); }

    // Worker thread: the mark at 128, 64 and 32 px, or nothing when it is not a readable image.
    static void decode_icons(GTask* task, gpointer, gpointer task_data, GCancellable*) {
        const auto& bytes = *static_cast<std::string_view*>(task_data);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        // Decoded straight to the largest size wanted rather than at full size and then scaled.
        g_signal_connect(loader, "size-prepared",
                         G_CALLBACK(+[](GdkPixbufLoader* l, int, int, gpointer) { gdk_pixbuf_loader_set_size(l, 128, 128); }),
                         nullptr);
        bool loaded =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
        // close runs even after a failed write, and both must succeed for the image to count.
        loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded;
        // The loader owns this pixbuf; the reference is not taken over here.
        GdkPixbuf* largest = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        GList* icons = nullptr;
        if (largest) {
            // The list goes 32, 64, then 128 px. The 128 px entry takes its own reference so that
            // it survives the loader's unref below.
            icons = g_list_append(icons, gdk_pixbuf_scale_simple(largest, 32, 32, GDK_INTERP_BILINEAR));
            icons = g_list_append(icons, gdk_pixbuf_scale_simple(largest, 64, 64, GDK_INTERP_BILINEAR));
            icons = g_list_append(icons, g_object_ref(largest));
        }
        g_object_unref(loader);
        // The list passes to the completion with free_icons as its destroy notify, in case the
        // result is never taken.
        g_task_return_pointer(task, icons, &GtkBackend::free_icons);
    }

    // UI thread.
    static void on_icons_decoded(GObject* window, GAsyncResult* result, gpointer) {
        // Propagating takes ownership of the list; GTK takes its own references to the icons
        // before the list is freed below.
        auto* icons = static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), nullptr));
        if (!icons) {
            log::debug(log::target::lib, "the product mark is not a readable image; no window icon");
            return;
        }
        gtk_window_set_icon_list(GTK_WINDOW(window), icons);
        free_icons(icons);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        std::string uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        // Only the application's own host is served; anything else is unknown.
        std::string own = std::string(origin) + "/";
        // Requests for the own host are served by their path, a bare origin as "/". Any other host
        // is served under a fixed path instead of its own, so its path is never looked up.
        AssetResponse r = self->hooks_.serve(uri.starts_with(own) || uri == origin ? (path ? path : "/")
                                                                                   : "/\x01unknown-host");
        // The stream neither copies nor frees the body, so r.body must outlive the response, as
        // static data does.
        auto* stream = g_memory_input_stream_new_from_data(r.body.data(), static_cast<gssize>(r.body.size()), nullptr);
        auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
        g_object_unref(stream);
        // Any status other than 200 is given the reason phrase Not Found.
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status),
                                              r.status == 200 ? "OK" : "Not Found");
        webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        // Content-Type is also written among the headers, after the asset's own headers.
        soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // Only strings are accepted, because the IPC script posts JSON text; anything else is
        // dropped without a log.
        if (!jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        std::string message(text);
        g_free(text);
        self->hooks_.on_message(std::move(message));
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_ptr) {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        // Every request to open a new window is refused.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Navigations outside the allowed origins are logged and ignored.
            if (!uri || !self->allowed_uri(uri)) {
                log::warn(log::target::lib, "navigation blocked", {log::Field::debug("uri", uri ? uri : "")});
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        // FALSE leaves every other decision to WebKit's default handling.
        return FALSE;
    }

    // Paints the theme colour in three places: the view, the GTK window through a CSS provider
    // created once, and the native window once it exists.
    void paint_background() {
        GdkRGBA colour = gdk_window_colour(theme_);
        webkit_web_view_set_background_color(view_, &colour);
        // The window shows before the view has drawn anything: the same colour behind it.
        if (!window_css_) {
            window_css_ = gtk_css_provider_new();
            gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(window_css_),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        gchar* rgb = gdk_rgba_to_string(&colour);
        std::string css = std::string("window { background-color: ") + rgb + "; }";
        g_free(rgb);
        // Loading the same provider again replaces its earlier rule, so repeated theme changes
        // don't add up.
        gtk_css_provider_load_from_data(window_css_, css.c_str(), -1, nullptr);
        paint_native_background();
    }

    // Before GTK draws its first frame the display server fills a newly mapped window with the
    // native window's own background (white by default): the theme's colour there too.
    void paint_native_background() {
        GdkWindow* native = gtk_widget_get_window(window_);
        // Null before the window is realized; on_realize paints it then.
        if (!native) return;
        GdkRGBA colour = gdk_window_colour(theme_);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_rgba(native, &colour);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    static void on_realize(GtkWidget*, gpointer self_ptr) { static_cast<GtkBackend*>(self_ptr)->paint_native_background(); }

    // The driver's session asks for its browsing context: it gets the one window's view.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
        log::info(log::target::lib, "automation session started");
        auto* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "brindle-setup");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_view), self_ptr);
    }

    // Every view the session asks for is this backend's existing view; no new view is created.
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self_ptr) {
        return static_cast<GtkBackend*>(self_ptr)->view_;
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        // TRUE suppresses the menu.
        return TRUE;
    }

    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        log::error(log::target::lib, "web process terminated", {log::Field("reason", static_cast<int>(reason))});
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        static_cast<GtkBackend*>(self_ptr)->quit(0);
        // TRUE stops GTK from destroying the window; the destructor destroys it instead.
        return TRUE;
    }

    static void on_theme_notify(GObject*, GParamSpec*, gpointer self_ptr) {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        Theme now = self->current_theme();
        // A notification that leaves the result unchanged, such as a switch between two light
        // themes, neither repaints nor reaches the hook.
        if (now == self->theme_) return;
        self->theme_ = now;
        self->paint_background();
        if (self->hooks_.on_theme_changed) self->hooks_.on_theme_changed(now);
    }

    GMainLoop* loop_;
    // Atomic because quit may run on any thread while run reads these on the UI thread.
    std::atomic<bool> quit_requested_{false};
    std::atomic<int> exit_code_{0};
    BackendHooks hooks_;
    std::string label_;
    // Empty when the page comes from the app origin.
    std::string dev_origin_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkSettings* settings_ = nullptr;
    GtkCssProvider* window_css_ = nullptr;
    Theme theme_ = Theme::Light;
};

} // namespace

Result<std::unique_ptr<Backend>> make_platform_backend() {
    // Fails when no display can be opened; DISPLAY is read only to word the error.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return failf("cannot open display {}", display && *display ? display : "(DISPLAY is not set)");
    }
    return std::unique_ptr<Backend>(std::make_unique<GtkBackend>());
}

} // namespace brindle::shell
