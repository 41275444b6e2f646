/* The floor for the window's page load: the smallest WebKitGTK program that
 * opens a window like the program's (frameless, 750 x 550, transparent, an
 * ephemeral context, one script message handler, developer extras and
 * script-opened windows off) and loads the same page files from a folder
 * on disk. It prints "peer: loaded" on standard error when the load has
 * finished and then quits, so bench/window.sh can time it the way it times
 * the window probe.
 *
 *   window_peer FOLDER   (FOLDER holds index.html and assets/, with the
 *                         page's root-relative addresses made relative)
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer window) {
    (void)view;
    if (event != WEBKIT_LOAD_FINISHED) return;
    gtk_widget_show_all(GTK_WIDGET(window));
    fprintf(stderr, "peer: loaded %s\n", webkit_web_view_get_uri(view));
    gtk_main_quit();
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: window_peer FOLDER\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebContext *context = webkit_web_context_new_ephemeral();
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "quillomar");
    WebKitWebView *view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    WebKitSettings *settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 750, 550);
    gtk_widget_set_size_request(GTK_WIDGET(view), 750, 550);
    GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (rgba) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    char *folder = g_canonicalize_filename(argv[1], NULL);
    char *path = g_build_filename(folder, "index.html", NULL);
    char *uri = g_filename_to_uri(path, NULL, NULL);
    webkit_web_view_load_uri(view, uri);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_main();
    g_free(uri);
    g_free(path);
    g_free(folder);
    return 0;
}
