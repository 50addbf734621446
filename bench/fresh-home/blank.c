// An empty WebKitGTK window: the floor a page's memory is judged against in the same run. Given a
// URI it shows that page instead, to measure the engine doing a page's work with nothing else.
// BLANK_WEB_PROCESS_MODULES names a folder of modules for its web process, as the program has one.
//     blank <width> <height> [uri]
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "blank");
    gtk_window_set_default_size(GTK_WINDOW(window), argc > 2 ? atoi(argv[1]) : 1280, argc > 2 ? atoi(argv[2]) : 800);
    const char* modules = getenv("BLANK_WEB_PROCESS_MODULES");
    if (modules) webkit_web_context_set_web_extensions_directory(webkit_web_context_get_default(), modules);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    if (argc > 3)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[3]);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>blank</title>", NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
