/* The baseline of the desktop benchmark: a bare WebKitGTK window of the same
 * size with a one-line page and WebKit's default settings, nothing else.
 * Arguments: "software" paints without GPU compositing, as the Corvane window
 * does on a machine without a GPU render node; "paint" prints the page's time
 * origin and its first contentful paint as epoch milliseconds and ends. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kFirstPaint[] =
    "return await new Promise(r => { const f = () => { const e = performance.getEntriesByName("
    "'first-contentful-paint')[0]; e ? r([performance.timeOrigin, performance.timeOrigin + e.startTime]) : "
    "setTimeout(f, 20) }; f() })";

static void on_destroy(GtkWidget *widget, gpointer data) {
  (void)widget;
  (void)data;
  gtk_main_quit();
}

static void on_painted(GObject *view, GAsyncResult *result, gpointer data) {
  (void)data;
  JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  double origin = -1, paint = -1;
  if (value && jsc_value_is_array(value)) {
    JSCValue *first = jsc_value_object_get_property_at_index(value, 0);
    JSCValue *second = jsc_value_object_get_property_at_index(value, 1);
    origin = jsc_value_to_double(first);
    paint = jsc_value_to_double(second);
    g_object_unref(first);
    g_object_unref(second);
  }
  printf("%.0f %.0f\n", origin, paint);
  fflush(stdout);
  gtk_main_quit();
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kFirstPaint, -1, NULL, NULL, NULL, NULL, on_painted, NULL);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int software = 0, paint = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "software") == 0) software = 1;
    if (strcmp(argv[i], "paint") == 0) paint = 1;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1460, 960);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  GtkWidget *view = webkit_web_view_new();
  if (software) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (paint) g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bare</title><p>bare</p>", "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
