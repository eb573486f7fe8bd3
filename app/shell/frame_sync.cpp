/*
 * Hooks a toplevel's realize signal so that, once it has a window on an X11 screen whose window
 * manager does not advertise _NET_WM_FRAME_DRAWN, GDK's frame synchronisation for it is switched
 * off; keeps_frame_sync holds the bare decision so tests can check it without a display.
 */
#include "app/shell/frame_sync.h"

#include <gdk/gdkx.h>

namespace cairn::shell {

namespace {

void on_realize(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  const bool on_x11 = window && GDK_IS_X11_WINDOW(window);
  const bool reports = on_x11 && gdk_x11_screen_supports_net_wm_hint(
                                     gdk_window_get_screen(window),
                                     gdk_atom_intern_static_string("_NET_WM_FRAME_DRAWN"));
  // Testing on_x11 again keeps the X11-only GDK call off windows on other backends.
  if (on_x11 && !keeps_frame_sync(on_x11, reports))
    gdk_x11_window_set_frame_sync_enabled(window, FALSE);
}

}  // namespace

bool keeps_frame_sync(bool on_x11, bool manager_reports_drawn_frames) {
  return !on_x11 || manager_reports_drawn_frames;
}

void drop_frame_sync_without_compositor(GtkWidget* toplevel) {
  g_signal_connect(toplevel, "realize", G_CALLBACK(on_realize), nullptr);
}

}  // namespace cairn::shell
