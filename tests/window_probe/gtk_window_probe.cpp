// quillomar-window-probe: the GTK window of quillomar-window, built from the
// same shell, with an observer that reports what the window does and acts
// as a user would. Only the GUI tests and bench/window.sh run it. Its
// arguments are words:
//   snapshot=PATH          save the rendered page as a PNG
//   links                  click test links inside the page (see kLinkClicks)
//   drag                   press on the page's title bar (see drag_then_finish)
//   press-main             click the page's main button when done (a user's click)
//   watch                  report the page's text, and the main button's label,
//                          disabled flag and stage, whenever they change (0.5 s
//                          and 0.1 s)
//   reload-on-usr2         reload the page when SIGUSR2 arrives (F5 at a moment
//                          the test picks)
//   close                  close the window through the page when done
//   close-when-presented   close it after a second start has presented it
//   close-on-usr1          close it through the page when SIGUSR1 arrives (a
//                          user closing the window at a moment the test picks)
// Every fact goes to stderr as one "probe: …" line; "probe: ready" ends the
// reports of a loaded page.
#include <cairo.h>
#include <gdk/gdk.h>
#include <glib-unix.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/settings_env.hpp"

namespace quill::gtk {

namespace {

// The words of the command line (an argument may hold several).
std::set<std::string> g_options;

const std::set<std::string>& probe_options() { return g_options; }

void probe_line(const std::string& text) {
    std::fprintf(stderr, "probe: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string option_value(const std::string& key) {
    for (const auto& w : probe_options())
        if (w.rfind(key + "=", 0) == 0) return w.substr(key.size() + 1);
    return {};
}

using JsDone = std::function<void(bool ok, std::string text)>;

void js_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<JsDone> done(static_cast<JsDone*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        (*done)(false, error ? error->message : "?");
        g_clear_error(&error);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    (*done)(true, text ? text : "");
    g_free(text);
    g_object_unref(value);
}

// Runs an async function body in the page and hands its result (as text) on.
void run_js(WebKitWebView* view, const char* body, JsDone done) {
    webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, js_finished,
                                                   new JsDone(std::move(done)));
}

// A command through the page's own bridge module (the one the page itself
// uses), answered through the fixed dispatcher call the shell makes: the
// whole bridge, both ways.
constexpr const char* kRoundTrip = R"JS(
const { invoke } = await import("/assets/bridge.js");
const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error("no reply within 20 s")), 20000));
const value = await Promise.race([invoke("check_kestrune_status"), timeout]);
return JSON.stringify({ok: true, value});)JS";

constexpr const char* kPageFacts = R"JS(
const images = [...document.images];
return JSON.stringify({
  href: location.href, title: document.title, width: innerWidth, height: innerHeight,
  styleSheets: document.styleSheets.length,
  imagesLoaded: images.filter(i => i.complete && i.naturalWidth > 0).length, images: images.length,
  receiver: typeof window.__quillomarReceive,
  text: document.body ? document.body.innerText.replace(/\s+/g, " ").slice(0, 400) : ""
});)JS";

// Links as a user clicks them: one link at a time, placed over the page at
// a known spot and clicked there with a mouse event handed to GTK (which the
// engine treats like a user's click). Loopback addresses on a port nothing
// listens on. The page handles most link clicks itself (its link opener); a
// link inside a shadow root is out of the opener's sight, so those clicks
// test the shell's own navigation rule.
struct LinkClick {
    const char* href;
    const char* target;
    guint button;
    GdkModifierType modifiers;
    bool shadow;
};
constexpr LinkClick kLinkClicks[] = {
    {"http://127.0.0.1:65001/blank", "_blank", 1, GdkModifierType(0), false},
    {"https://127.0.0.1:65001/ctrl", "", 1, GDK_CONTROL_MASK, false},
    {"http://127.0.0.1:65001/shift", "", 1, GDK_SHIFT_MASK, false},
    {"http://127.0.0.1:65001/shell-blank", "_blank", 1, GdkModifierType(0), true},
    {"http://127.0.0.1:65001/shell-ctrl", "", 1, GDK_CONTROL_MASK, true},
    {"http://127.0.0.1:65001/plain", "", 1, GdkModifierType(0), false},
    {"http://127.0.0.1:65001/shell-plain", "", 1, GdkModifierType(0), true},
    {"file:///etc/hostname", "_blank", 1, GdkModifierType(0), false},
    {"file:///etc/hostname", "_blank", 1, GdkModifierType(0), true},
    {"http://127.0.0.1:65001/alt", "_blank", 1, GDK_MOD1_MASK, false},
    {"http://127.0.0.1:65001/shell-alt", "_blank", 1, GDK_MOD1_MASK, true},
    {"http://127.0.0.1:65001/middle", "_blank", 2, GdkModifierType(0), false},
};
constexpr int kLinkX = 40, kLinkY = 40;

// `href`, `target` and `shadow` are the function's arguments.
constexpr const char* kPlaceLink = R"JS(
document.getElementById("probe-link-host")?.remove();
const host = document.createElement("div");
host.id = "probe-link-host";
host.style.cssText = "position:fixed;left:0;top:0;width:80px;height:80px;z-index:2147483647";
const a = document.createElement("a");
a.href = href;
a.target = target;
a.textContent = "link";
a.style.cssText = "display:block;width:80px;height:80px;background:#f0f";
(shadow ? host.attachShadow({mode: "open"}) : host).appendChild(a);
document.body.appendChild(host);
return location.href;)JS";

void click_links(Shell& shell, std::size_t index, std::function<void()> done);

// One button event at (x, y) of the view, handed to GTK as the X server's
// would be.
void send_button(Shell& shell, int x, int y, guint button, GdkModifierType modifiers, GdkEventType type) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(shell.view()));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(w));
    int ox = 0, oy = 0;
    gdk_window_get_origin(w, &ox, &oy);
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(w));
    e->button.send_event = FALSE;
    e->button.time = static_cast<guint32>(g_get_monotonic_time() / 1000);
    e->button.x = x;
    e->button.y = y;
    e->button.x_root = ox + x;
    e->button.y_root = oy + y;
    e->button.button = button;
    e->button.state = modifiers | (type == GDK_BUTTON_RELEASE ? (GDK_BUTTON1_MASK << (button - 1)) : 0);
    gdk_event_set_device(e, gdk_seat_get_pointer(seat));
    gtk_main_do_event(e);
    gdk_event_free(e);
}

// Runs `next` after `ms` on the UI thread, giving the engine and the page
// time to act on what came before.
void after(guint ms, std::function<void()> next) {
    g_timeout_add(ms, [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
        (*f)();
        return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(next)));
}

void click_link_at(Shell& shell, std::size_t index, std::function<void()> done) {
    const LinkClick& c = kLinkClicks[index];
    send_button(shell, kLinkX, kLinkY, c.button, c.modifiers, GDK_BUTTON_PRESS);
    send_button(shell, kLinkX, kLinkY, c.button, c.modifiers, GDK_BUTTON_RELEASE);
    after(400, [&shell, index, done = std::move(done)] { click_links(shell, index + 1, done); });
}

void click_links(Shell& shell, std::size_t index, std::function<void()> done) {
    if (index == std::size(kLinkClicks)) return done();
    const LinkClick& c = kLinkClicks[index];
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "href", g_variant_new_string(c.href));
    g_variant_builder_add(&args, "{sv}", "target", g_variant_new_string(c.target));
    // Booleans are not among the argument types the engine takes.
    g_variant_builder_add(&args, "{sv}", "shadow", g_variant_new_string(c.shadow ? "yes" : ""));
    webkit_web_view_call_async_javascript_function(
        shell.view(), kPlaceLink, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr, js_finished,
        new JsDone([&shell, index, done = std::move(done)](bool ok, std::string text) {
            if (!ok) {
                probe_line("link placing failed: " + text);
                return done();
            }
            click_link_at(shell, index, done);
        }));
}

constexpr const char* kClose = R"JS(
const { invoke } = await import("/assets/bridge.js");
invoke("window_close");
return "sent";)JS";

void report_geometry(Shell& shell) {
    GtkWindow* w = shell.window();
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    if (gw) gdk_window_get_origin(gw, &x, &y);
    GdkRectangle area{};
    if (gw) gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw), &area);
    const GtkAllocation view = [&] {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(shell.view()), &a);
        return a;
    }();
    std::ostringstream line;
    line << "window " << width << "x" << height << " at " << x << "," << y << " on " << area.width << "x"
         << area.height << " view " << view.width << "x" << view.height
         << " decorated=" << (gtk_window_get_decorated(w) ? 1 : 0)
         << " resizable=" << (gtk_window_get_resizable(w) ? 1 : 0)
         << " depth=" << gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(w)))
         << " title=" << gtk_window_get_title(w);
    probe_line(line.str());
}

void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> next(static_cast<std::function<void()>*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) {
        probe_line(std::string("snapshot failed: ") + (error ? error->message : "?"));
        g_clear_error(&error);
        (*next)();
        return;
    }
    const std::string path = option_value("snapshot");
    const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    // How much of the window the page covers, and whether it drew more than
    // a flat fill.
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data_ = cairo_image_surface_get_data(surface);
    long opaque = 0;
    std::set<std::uint32_t> colours;
    for (int row = 0; row < h; ++row) {
        const auto* px = reinterpret_cast<const std::uint32_t*>(data_ + row * stride);
        for (int col = 0; col < w; ++col) {
            if ((px[col] >> 24) == 0xFF) ++opaque;
            if (colours.size() < 5000) colours.insert(px[col]);
        }
    }
    std::ostringstream line;
    line << "snapshot " << w << "x" << h << " saved=" << (saved ? 1 : 0) << " opaque="
         << (w && h ? opaque * 100 / (static_cast<long>(w) * h) : 0) << "% colours=" << colours.size();
    probe_line(line.str());
    cairo_surface_destroy(surface);
    (*next)();
}

constexpr const char* kMainButtonCentre = R"JS(
const r = document.getElementById("main-btn").getBoundingClientRect();
return JSON.stringify([Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]);)JS";

constexpr const char* kPageText = R"JS(
return document.body.innerText.replace(/\s+/g, " ").trim().slice(0, 1000);)JS";

constexpr const char* kButtonState = R"JS(
const b = document.getElementById("main-btn");
return [document.getElementById("main-btn-label").textContent, b.disabled ? 1 : 0, b.dataset.stage ?? ""].join("|");)JS";

// Reports what `script` returns each time it changes, reading it again every
// `period_ms` for as long as the window lives.
void watch_page(Shell& shell, const char* script, const char* label, unsigned period_ms,
                std::shared_ptr<std::string> last) {
    run_js(shell.view(), script, [&shell, script, label, period_ms, last](bool ok, std::string value) {
        if (ok && value != *last) {
            probe_line(std::string(label) + " " + value);
            *last = value;
        }
        after(period_ms, [&shell, script, label, period_ms, last] { watch_page(shell, script, label, period_ms, last); });
    });
}

constexpr const char* kMainButtonLabel = R"JS(
return document.getElementById("main-btn-label").textContent;)JS";

constexpr const char* kMainButtonEnabled = R"JS(
return String(!document.getElementById("main-btn").disabled);)JS";

// A user's click on the main button. On a loaded machine a synthetic press
// that reaches the view while its web process is still busy with the first
// layout is sometimes lost; a user would click again, and so does this, while
// the button still shows the label it had (a second click once the run has
// begun is ignored by the page anyway).
void press_enabled_main(Shell& shell, int attempt);

// The button is greyed until the page has heard what is installed and
// whether a run is under way; a user waits for it, and so does this (for up to
// a minute), so that no press lands on a button that cannot take it.
void press_main(Shell& shell, int attempt, int waited = 0) {
    run_js(shell.view(), kMainButtonEnabled, [&shell, attempt, waited](bool, const std::string& enabled) {
        if (enabled != "true" && waited < 600) {
            after(100, [&shell, attempt, waited] { press_main(shell, attempt, waited + 1); });
            return;
        }
        press_enabled_main(shell, attempt);
    });
}

void press_enabled_main(Shell& shell, int attempt) {
    run_js(shell.view(), kMainButtonLabel, [&shell, attempt](bool, std::string before) {
        run_js(shell.view(), kMainButtonCentre, [&shell, attempt, before](bool ok, std::string at) {
            int x = 0, y = 0;
            if (!ok || std::sscanf(at.c_str(), "[%d,%d]", &x, &y) != 2) return probe_line("main button not found: " + at);
            probe_line("press main button at " + at);
            send_button(shell, x, y, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
            send_button(shell, x, y, 1, GdkModifierType(0), GDK_BUTTON_RELEASE);
            if (attempt >= 3) return;
            after(5000, [&shell, attempt, before] {
                run_js(shell.view(), kMainButtonLabel, [&shell, attempt, before](bool, const std::string& now) {
                    if (now == before) press_main(shell, attempt + 1);
                });
            });
        });
    });
}

// What the watchers last reported. A reloaded page starts with nothing
// reported: it may come back to the state the old page showed before a
// reading catches anything in between, and must still say it.
std::shared_ptr<std::string> g_text_seen = std::make_shared<std::string>();
std::shared_ptr<std::string> g_button_seen = std::make_shared<std::string>();

void finish(Shell& shell) {
    probe_line("ready");
    const auto options = probe_options();
    if (options.count("watch")) {
        watch_page(shell, kPageText, "text", 500, g_text_seen);
        watch_page(shell, kButtonState, "button", 100, g_button_seen);
    }
    if (options.count("reload-on-usr2"))
        g_unix_signal_add(
            SIGUSR2,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Shell*>(data);
                probe_line("reload requested");
                if (s->view()) webkit_web_view_reload(s->view());
                return G_SOURCE_CONTINUE;
            },
            &shell);
    if (options.count("press-main")) press_main(shell, 1);
    if (options.count("close"))
        run_js(shell.view(), kClose, [](bool, std::string) {});
    if (options.count("close-on-usr1"))
        g_unix_signal_add(
            SIGUSR1,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Shell*>(data);
                probe_line("close requested");
                if (s->view()) run_js(s->view(), kClose, [](bool, std::string) {});
                return G_SOURCE_REMOVE;
            },
            &shell);
}

// Presses on an empty spot of the page's title bar: the secondary button
// must not move the window, the primary one must (the page asks the shell,
// which needs the press still held). Released afterwards.
constexpr int kDragX = 420, kDragY = 22;

void drag_then_finish(Shell& shell) {
    if (!probe_options().count("drag")) return finish(shell);
    probe_line("drag secondary press");
    send_button(shell, kDragX, kDragY, 3, GdkModifierType(0), GDK_BUTTON_PRESS);
    send_button(shell, kDragX, kDragY, 3, GdkModifierType(0), GDK_BUTTON_RELEASE);
    after(300, [&shell] {
        probe_line("drag press");
        send_button(shell, kDragX, kDragY, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
        after(400, [&shell] {
            send_button(shell, kDragX, kDragY, 1, GdkModifierType(0), GDK_BUTTON_RELEASE);
            finish(shell);
        });
    });
}

void links_then_finish(Shell& shell) {
    if (!probe_options().count("links")) return drag_then_finish(shell);
    click_links(shell, 0, [&shell] {
        run_js(shell.view(), "document.getElementById('probe-link-host')?.remove(); return location.href;",
               [&shell](bool ok, std::string text) {
                   probe_line((ok ? "location " : "location failed: ") + text);
                   drag_then_finish(shell);
               });
    });
}

void probe_page_loaded(Shell& shell) {
    static bool once = false;  // a reload (web process restart) is not probed again
    if (once) {
        // Only readings of the new page can come from now on.
        g_text_seen->clear();
        g_button_seen->clear();
        return;
    }
    once = true;
    probe_line("loaded " + std::string(webkit_web_view_get_uri(shell.view())));
    run_js(shell.view(), kRoundTrip, [&shell](bool ok, std::string text) {
        probe_line((ok ? "bridge reply " : "bridge failed: ") + text);
        report_geometry(shell);
        run_js(shell.view(), kPageFacts, [&shell](bool ok2, std::string facts) {
            probe_line((ok2 ? "page " : "page facts failed: ") + facts);
            if (option_value("snapshot").empty()) return links_then_finish(shell);
            webkit_web_view_get_snapshot(shell.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                         WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, snapshot_done,
                                         new std::function<void()>([&shell] { links_then_finish(shell); }));
        });
    });
}

void probe_presented(Shell& shell) {
    probe_line("presented");
    if (probe_options().count("close-when-presented"))
        run_js(shell.view(), kClose, [](bool, std::string) {});
}

class Probe final : public ShellObserver {
public:
    void view_created(Shell& shell) noexcept override {
        // The page's console messages, for a failing test's log.
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(shell.view()), TRUE);
    }
    void window_shown(Shell&) noexcept override { probe_line("window shown"); }
    void page_loaded(Shell& shell) noexcept override { probe_page_loaded(shell); }
    void presented(Shell& shell) noexcept override { probe_presented(shell); }
    void drag_requested(Shell&, bool held) noexcept override {
        probe_line(std::string("start-drag held=") + (held ? "1" : "0"));
    }
    void navigation(Shell&, NavigationVerdict verdict, std::string_view url) noexcept override {
        static constexpr const char* names[] = {"load", "open-outside", "refuse"};
        probe_line(std::string("navigation ") + names[static_cast<int>(verdict)] + " " + std::string(url));
    }
    void delivered(Shell&, const std::string& text) noexcept override { probe_line("post " + text); }
};

}  // namespace

}  // namespace quill::gtk

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::istringstream in(argv[i]);
        for (std::string w; in >> w;) quill::gtk::g_options.insert(w);
    }
    static quill::gtk::Probe probe;  // outlives the window: the process ends inside run_gtk_window
    return quill::gtk::run_gtk_window(quill::load_settings(), &probe);
}
