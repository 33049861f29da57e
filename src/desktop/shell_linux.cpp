// The window module on Linux: GTK 3 and WebKitGTK 4.1, loaded by the program only to open a window
// (see window.h). It reaches the program only through the WindowHost it is given.
#ifndef _WIN32

#include <fontconfig/fontconfig.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "desktop/bridge.h"
#include "desktop/downloads.h"
#include "desktop/window.h"

namespace hw::desktop {

namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr int kMinWidth = 1180;
constexpr int kMinHeight = 740;
constexpr int kCornerRadius = 8;
const GdkRGBA kBackground{243 / 255.0, 246 / 255.0, 252 / 255.0, 1.0};

// ---- This program's top-level windows, by title, for the rounded-corner task ----------------------
// The task runs on its own thread and must not touch GTK; it only reads this list and hands the
// window's number to the main loop.

struct Toplevels {
    std::mutex mu;
    std::map<unsigned, std::string> titles;  // window number -> title
    unsigned next = 1;
};

Toplevels& toplevels() {
    static auto* t = new Toplevels;  // never destroyed: the task may outlive main()
    return *t;
}

std::map<unsigned, GtkWindow*>& windowsById() {  // main thread only
    static std::map<unsigned, GtkWindow*> m;
    return m;
}

unsigned registerToplevel(GtkWindow* win, const std::string& title) {
    auto& t = toplevels();
    std::lock_guard lock(t.mu);
    unsigned id = t.next++;
    t.titles[id] = title;
    windowsById()[id] = win;
    return id;
}

void unregisterToplevel(unsigned id) {
    auto& t = toplevels();
    std::lock_guard lock(t.mu);
    t.titles.erase(id);
    windowsById().erase(id);
}

// ---- Rounded corners -----------------------------------------------------------------------------

cairo_region_t* roundedRegion(int w, int h, int r) {
    cairo_region_t* region = cairo_region_create();
    r = std::min({r, w / 2, h / 2});
    for (int y = 0; y < r; ++y) {
        double dy = r - y - 0.5;
        int inset = static_cast<int>(std::lround(r - std::sqrt(double(r) * r - dy * dy)));
        cairo_rectangle_int_t top{inset, y, w - 2 * inset, 1};
        cairo_rectangle_int_t bottom{inset, h - 1 - y, w - 2 * inset, 1};
        cairo_region_union_rectangle(region, &top);
        cairo_region_union_rectangle(region, &bottom);
    }
    cairo_rectangle_int_t middle{0, r, w, h - 2 * r};
    cairo_region_union_rectangle(region, &middle);
    return region;
}

void updateShape(GtkWidget* win) {
    GdkWindow* gdkWin = gtk_widget_get_window(win);
    if (!gdkWin) return;
    const auto square = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
    if (gdk_window_get_state(gdkWin) & square) {
        gtk_widget_shape_combine_region(win, nullptr);
        return;
    }
    cairo_region_t* region =
        roundedRegion(gtk_widget_get_allocated_width(win), gtk_widget_get_allocated_height(win), kCornerRadius);
    gtk_widget_shape_combine_region(win, region);
    cairo_region_destroy(region);
}

gboolean roundWindow(gpointer data) {
    unsigned id = GPOINTER_TO_UINT(data);
    auto it = windowsById().find(id);
    if (it == windowsById().end()) return G_SOURCE_REMOVE;
    GtkWidget* win = GTK_WIDGET(it->second);
    if (!gdk_display_supports_shapes(gtk_widget_get_display(win))) return G_SOURCE_REMOVE;
    if (g_object_get_data(G_OBJECT(win), "hw-rounded")) return G_SOURCE_REMOVE;
    g_object_set_data(G_OBJECT(win), "hw-rounded", GINT_TO_POINTER(1));
    g_signal_connect(win, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer) { updateShape(w); }),
                     nullptr);
    g_signal_connect(win, "window-state-event", G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState*, gpointer) {
                         updateShape(w);
                         return FALSE;
                     }),
                     nullptr);
    updateShape(win);
    return G_SOURCE_REMOVE;
}

// ---- The window icon: a tree in the shade on a blue tile, drawn rather than shipped --------------

GdkPixbuf* drawIcon(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / 64.0, size / 64.0);
    // Rounded tile.
    const double r = 14;
    cairo_new_sub_path(cr);
    cairo_arc(cr, 64 - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, 64 - r, 64 - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, 64 - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, 64);
    cairo_pattern_add_color_stop_rgb(fill, 0, 0.24, 0.51, 0.96);
    cairo_pattern_add_color_stop_rgb(fill, 1, 0.15, 0.36, 0.82);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
    // Canopy.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, 32, 24, 13, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_arc(cr, 21, 30, 9, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_arc(cr, 43, 30, 9, 0, 2 * G_PI);
    cairo_fill(cr);
    // Trunk and ground.
    cairo_rectangle(cr, 29.5, 32, 5, 18);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
    cairo_rectangle(cr, 14, 50, 36, 3);
    cairo_fill(cr);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

void setIcon(GtkWindow* win) {
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128}) icons = g_list_append(icons, drawIcon(size));
    gtk_window_set_icon_list(win, icons);
    g_list_free_full(icons, g_object_unref);
}

// ---- The window the bound object controls --------------------------------------------------------

// Calls fn on the main loop; directly when already there.
void onMainLoop(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkControls : public WindowControls, public std::enable_shared_from_this<GtkControls> {
public:
    explicit GtkControls(GtkWindow* win) : win_(win) {}

    void minimise() override {
        onMainLoop([self = shared_from_this()] {
            if (self->win_) gtk_window_iconify(self->win_);
        });
    }
    void toggleMaximise() override {
        onMainLoop([self = shared_from_this()] {
            if (!self->win_) return;
            if (gtk_window_is_maximized(self->win_))
                gtk_window_unmaximize(self->win_);
            else
                gtk_window_maximize(self->win_);
        });
    }
    void quit() override {
        // Later, not at once: the page's call gets its answer before the window goes.
        auto self = shared_from_this();
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) {
                auto* s = static_cast<std::shared_ptr<GtkControls>*>(data);
                if ((*s)->win_) gtk_window_close((*s)->win_);
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<GtkControls>(self),
            [](gpointer data) { delete static_cast<std::shared_ptr<GtkControls>*>(data); });
    }

    void forget() { win_ = nullptr; }  // main thread, when the window is destroyed

private:
    GtkWindow* win_;  // touched on the main loop only
};

// ---- One open window ------------------------------------------------------------------------------

struct Press {
    bool held = false;
    guint32 time = 0;
};

struct Window {
    const WindowHost* host = nullptr;
    bool shutDown = false;
    GtkWindow* win = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<GtkControls> controls;
    unsigned toplevelId = 0;
    Press press;
    gint64 lastCrash = 0;  // monotonic µs of the web process's last crash
    // Test hook (see startTestHook).
    std::string testDir;
    int nextScript = 1;
    bool scriptRunning = false;
};

void testEvent(Window* w, const char* what);

void serveAppScheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Only the app's own host is served; the path then names an embedded file.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string own = std::string(kOrigin) + "/";
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageFile file = uri && path && std::string_view(uri).substr(0, own.size()) == own
                        ? w->host->file(path)
                        : PageFile{404, "text/plain; charset=utf-8", "未找到"};
    // The embedded files live as long as the program: the stream reads them in place.
    GInputStream* stream = g_memory_input_stream_new_from_data(file.body.data(), gssize(file.body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(file.body.size()));
    webkit_uri_scheme_response_set_status(response, guint(file.status), nullptr);
    std::string mime(file.mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    std::string message;
    if (char* text = jsc_value_to_json(value, 0)) {
        message = text;
        g_free(text);
    }
    BridgeReply answer = w->host->call(message);
    if (answer.ok) {
        JSCContext* ctx = jsc_value_get_context(value);
        JSCValue* result =
            answer.value.empty() ? jsc_value_new_undefined(ctx) : jsc_value_new_from_json(ctx, answer.value.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    } else {
        webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
    }
    return TRUE;
}

void onDragMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->press.held || !w->win) return;
    // The page's message arrives a little after the movement; only drag while the button is held.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->win));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkModifierType mask{};
    double x = 0, y = 0;
    gdk_window_get_device_position_double(gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(w->win))),
                                          pointer, &x, &y, &mask);
    w->press.held = false;
    if (!(mask & GDK_BUTTON1_MASK)) return;
    gtk_window_begin_move_drag(w->win, 1, int(x), int(y), w->press.time);
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (e->button == 1 && e->type == GDK_BUTTON_PRESS) w->press = {true, e->time};
    return FALSE;
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    if (e->button == 1) static_cast<Window*>(data)->press.held = false;
    return FALSE;
}

// Only the app's own pages (and the downloads they start) may load in the window: the bridge is
// meant for them alone, and a page elsewhere would leave the window without its title bar.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    const std::string own = std::string(kOrigin) + "/";
    if (uri.rfind(own, 0) == 0 || uri.rfind("blob:", 0) == 0 || uri == "about:blank") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// ---- Downloads --------------------------------------------------------------------------------------
// Exports arrive as downloads. They are saved without asking (downloads.h chooses where) and the page
// hears where each one went, or why it failed, through the "hearthwell-download" event.

struct Download {
    Window* window;
    DownloadTarget target;
    std::string error;  // set when it failed
};

Download* downloadOf(WebKitDownload* d) {
    return static_cast<Download*>(g_object_get_data(G_OBJECT(d), "hw-download"));
}

// Dispatches the event in the page's own world; the values travel as arguments, never as script text.
void tellPage(WebKitWebView* view, const Download& d) {
    if (!view) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // Arguments may be numbers, texts and dictionaries only: the flag travels as 1 or 0.
    g_variant_builder_add(&args, "{sv}", "ok", g_variant_new_int32(d.error.empty() ? 1 : 0));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(d.target.name.c_str()));
    g_variant_builder_add(&args, "{sv}", "folder", g_variant_new_string(d.target.folder.c_str()));
    g_variant_builder_add(&args, "{sv}", "shown", g_variant_new_string(d.target.shown.c_str()));
    g_variant_builder_add(&args, "{sv}", "error", g_variant_new_string(d.error.c_str()));
    static constexpr const char* kDispatch =
        "window.dispatchEvent(new CustomEvent('hearthwell-download', "
        "{detail: Object.freeze({ok: ok === 1, name, folder, shown, error})}))";
    webkit_web_view_call_async_javascript_function(view, kDispatch, -1, g_variant_builder_end(&args), nullptr,
                                                   "hearthwell-download", nullptr, nullptr, nullptr);
}

// GVariant strings must be UTF-8; a file name the system hands back need not be.
std::string utf8(const std::string& s) {
    if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return s;
    gchar* fixed = g_utf8_make_valid(s.data(), gssize(s.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
    Download* d = downloadOf(download);
    if (!d) return FALSE;
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    auto folders = downloadFolders(special ? special : "", g_get_home_dir(), d->window->host->exportDir);
    auto target = downloadTarget(folders, suggested ? suggested : "");
    gchar* uri = target ? g_filename_to_uri(target->path.c_str(), nullptr, nullptr) : nullptr;
    if (!uri) {
        d->target.name = utf8(suggested ? suggested : "");
        d->error = "没有可以保存文件的文件夹";
        webkit_download_cancel(download);
        return TRUE;
    }
    d->target = *target;
    for (std::string* text : {&d->target.folder, &d->target.name, &d->target.shown}) *text = utf8(*text);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void onDownloadFailed(WebKitDownload*, GError* error, gpointer data) {
    auto* d = static_cast<Download*>(data);
    if (d->error.empty()) d->error = utf8(error && error->message ? error->message : "未知错误");
}

void onDownloadFinished(WebKitDownload* download, gpointer data) {
    auto* d = static_cast<Download*>(data);
    testEvent(d->window, d->error.empty() ? "downloaded" : "download-failed");
    tellPage(webkit_download_get_web_view(download), *d);
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* d = new Download{static_cast<Window*>(data), {}, {}};
    g_object_set_data_full(G_OBJECT(download), "hw-download", d, [](gpointer p) { delete static_cast<Download*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), d);
    g_signal_connect(download, "finished", G_CALLBACK(onDownloadFinished), d);
}

// ---- Closing ----------------------------------------------------------------------------------------

void finishShutdown(Window* w) {
    if (w->shutDown) return;
    w->shutDown = true;
    if (w->host->shutdown) w->host->shutdown();
}

void onDestroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->controls) w->controls->forget();
    if (w->toplevelId) unregisterToplevel(w->toplevelId);
    w->win = nullptr;
    w->view = nullptr;
    finishShutdown(w);
    gtk_main_quit();
}

gboolean closeOnSignal(gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->win) gtk_window_close(w->win);
    return G_SOURCE_CONTINUE;
}

// ---- Test hook --------------------------------------------------------------------------------------
// Only when HEARTHWELL_DESKTOP_TEST_DIR names a folder (the desktop smoke test); otherwise nothing of
// this runs. The window appends "navigating", "mapped", "loaded", and "downloaded" or "download-failed"
// with the wall clock in µs to <dir>/events, and runs <dir>/1.js, 2.js, … in turn, as the body of an async function in
// the page, writing
// {"ok":true,"value":…} or {"ok":false,"error":"…"} to <dir>/N.out.

void testEvent(Window* w, const char* what) {
    if (w->testDir.empty()) return;
    std::ofstream out(w->testDir + "/events", std::ios::app);
    out << what << ' ' << g_get_real_time() << '\n';
}

void writeTestResult(const std::string& dir, int n, const nlohmann::json& result) {
    const std::string path = dir + "/" + std::to_string(n) + ".out";
    {
        std::ofstream out(path + ".tmp");
        out << result.dump() << '\n';
    }
    std::error_code ec;
    std::filesystem::rename(path + ".tmp", path, ec);
}

void onTestScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    nlohmann::json out;
    if (!value) {
        out = {{"ok", false}, {"error", error ? error->message : "failed"}};
        g_clear_error(&error);
    } else {
        nlohmann::json v;
        if (char* text = jsc_value_to_json(value, 0)) {
            v = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
        }
        out = {{"ok", true}, {"value", v}};
        g_object_unref(value);
    }
    writeTestResult(w->testDir, w->nextScript, out);
    ++w->nextScript;
    w->scriptRunning = false;
}

gboolean pollTestScripts(gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->view) return G_SOURCE_REMOVE;
    if (w->scriptRunning) return G_SOURCE_CONTINUE;
    const std::string path = w->testDir + "/" + std::to_string(w->nextScript) + ".js";
    gchar* body = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &body, &length, nullptr)) return G_SOURCE_CONTINUE;
    w->scriptRunning = true;
    webkit_web_view_call_async_javascript_function(w->view, body, gssize(length), nullptr, nullptr, "hearthwell-test",
                                                   nullptr, onTestScriptDone, w);
    g_free(body);
    return G_SOURCE_CONTINUE;
}

void startTestHook(Window* w) {
    const char* dir = std::getenv("HEARTHWELL_DESKTOP_TEST_DIR");
    if (!dir || !*dir || !g_file_test(dir, G_FILE_TEST_IS_DIR)) return;
    w->testDir = dir;
    g_timeout_add(50, pollTestScripts, w);
}

// ---- The window --------------------------------------------------------------------------------------

std::atomic<bool> displayReady{false};

bool initDisplay(int& argc, char**& argv) {
    bool ok = gtk_init_check(&argc, &argv);
    displayReady = ok;
    return ok;
}

void applyRoundedCorners(const std::string& title) {
    if (title.find('\0') != std::string::npos) return;
    std::thread([title] {
        for (int attempt = 0; attempt < 50; ++attempt) {
            unsigned found = 0;
            {
                auto& t = toplevels();
                std::lock_guard lock(t.mu);
                for (const auto& [id, t2] : t.titles)
                    if (t2 == title) {
                        found = id;
                        break;
                    }
            }
            if (found) {
                g_idle_add(roundWindow, GUINT_TO_POINTER(found));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();
}

// The font family names this machine has, every name of every face, as a JSON array for the page
// script: the page drops the faces the machine lacks from its font lists before its first layout,
// since each one it names costs the web process a failed font lookup per size and weight drawn.
// Empty when fontconfig cannot list them; the page then keeps its lists as they are.
std::string fontFamiliesJson() {
    FcPattern* all = FcPatternCreate();
    FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = all && wanted ? FcFontList(nullptr, all, wanted) : nullptr;
    nlohmann::json names = nlohmann::json::array();
    std::vector<std::string> seen;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        for (int k = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k) {
            std::string name(reinterpret_cast<const char*>(family));
            if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(std::move(name));
        }
    }
    if (fonts) FcFontSetDestroy(fonts);
    if (wanted) FcObjectSetDestroy(wanted);
    if (all) FcPatternDestroy(all);
    if (seen.empty()) return "";
    for (auto& name : seen) names.push_back(std::move(name));
    return names.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The web view and its first navigation. Everything here is what the first frame waits for; the
// rest of the window is built while the web process starts and reads the page.
WebKitWebContext* startPage(Window* w) {
    const WindowHost& host = *w->host;
    // Web-site data (local storage) stays inside the data directory.
    std::error_code ec;
    std::filesystem::path base = std::filesystem::absolute(host.dataDir, ec) / "webview";
    const std::string dataDir = (base / "data").string(), cacheDir = (base / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", dataDir.c_str(),
                                                                     "base-cache-directory", cacheDir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Every file comes from memory and the API's answers are never reused: no cache to keep.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, serveAppScheme, w, nullptr);
    g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), w);
    // Secure and CORS-enabled so module scripts load and the loopback API admits the origin.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(onBridgeMessage), w);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
    g_signal_connect(content, (std::string("script-message-received::") + kDragHandler).c_str(),
                     G_CALLBACK(onDragMessage), w);
    webkit_user_content_manager_register_script_message_handler(content, kDragHandler);
    const std::string script = pageScript(
        std::string("(m) => window.webkit.messageHandlers.") + kBridgeHandler + ".postMessage(m)",
        std::string("(m) => window.webkit.messageHandlers.") + kDragHandler + ".postMessage(m)", fontFamiliesJson());
    WebKitUserScript* userScript =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, userScript);
    webkit_user_script_unref(userScript);

    WebKitSettings* settings =
        webkit_settings_new_with_settings("enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures",
                                          FALSE, "enable-write-console-messages-to-stdout", FALSE, nullptr);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    // The pale background shows from the first frame until the page paints its own.
    webkit_web_view_set_background_color(w->view, &kBackground);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    webkit_web_view_load_uri(w->view, (std::string(kOrigin) + "/").c_str());
    testEvent(w, "navigating");
    return context;
}

void buildWindow(Window* w) {
    g_signal_connect(
        w->view, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }),
        nullptr);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(onButtonPress), w);
    g_signal_connect(w->view, "button-release-event", G_CALLBACK(onButtonRelease), w);
    // A crashed page would leave an empty window; load it again, but not over and over when it
    // crashes right away each time.
    g_signal_connect(w->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                         auto* win = static_cast<Window*>(self);
                         const gint64 now = g_get_monotonic_time();
                         const bool again = win->lastCrash && now - win->lastCrash < 10 * G_USEC_PER_SEC;
                         win->lastCrash = now;
                         if (reason == WEBKIT_WEB_PROCESS_CRASHED && !again) webkit_web_view_reload(view);
                     }),
                     w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_FINISHED) testEvent(static_cast<Window*>(self), "loaded");
                     }),
                     w);

    // The window: frameless, its own background until the page paints.
    w->win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->win, w->host->title.c_str());
    gtk_window_set_decorated(w->win, FALSE);
    gtk_window_set_resizable(w->win, TRUE);
    gtk_window_set_default_size(w->win, kWidth, kHeight);
    GdkGeometry geometry{};
    geometry.min_width = kMinWidth;
    geometry.min_height = kMinHeight;
    gtk_window_set_geometry_hints(w->win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(w->win, GTK_WIN_POS_CENTER);
    setIcon(w->win);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(243, 246, 252); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w->win)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(w->win), GTK_WIDGET(w->view));
    g_signal_connect(w->win, "destroy", G_CALLBACK(onDestroy), w);
    g_signal_connect(w->win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                         testEvent(static_cast<Window*>(self), "mapped");
                         return FALSE;
                     }),
                     w);
}

std::string runWindow(const WindowHost& host) {
    if (!displayReady) return "没有可用的图形显示";

    auto w = std::make_unique<Window>();
    w->host = &host;

    // The session ending or a kill asks the window to close, so shutdown still runs once. The caller
    // may have blocked these signals in every thread; this thread takes them while the window is
    // open (before the web view starts its processes, which inherit the mask).
    std::vector<guint> signalSources;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) signalSources.push_back(g_unix_signal_add(sig, closeOnSignal, w.get()));
    sigset_t stopSignals, previousMask;
    sigemptyset(&stopSignals);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, sig);
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, &previousMask);

    startTestHook(w.get());
    WebKitWebContext* context = startPage(w.get());
    buildWindow(w.get());

    // The on-startup hook: the window exists, the page has not loaded yet.
    w->controls = std::make_shared<GtkControls>(w->win);
    if (host.startup) host.startup(w->controls);

    gtk_widget_realize(GTK_WIDGET(w->win));
    w->toplevelId = registerToplevel(w->win, host.title);
    gtk_widget_show_all(GTK_WIDGET(w->win));

    gtk_main();

    for (guint id : signalSources) g_source_remove(id);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    finishShutdown(w.get());
    g_object_unref(context);
    // Sources still pointing at w (the test hook) go with it.
    while (g_source_remove_by_user_data(w.get())) {
    }
    return "";
}

const WindowModule kModule{kWindowAbi, sizeof(WindowHost), initDisplay, applyRoundedCorners, runWindow};

}  // namespace

}  // namespace hw::desktop

extern "C" __attribute__((visibility("default"))) const hw::desktop::WindowModule* hearthwell_window_module() {
    return &hw::desktop::kModule;
}

#endif  // _WIN32
