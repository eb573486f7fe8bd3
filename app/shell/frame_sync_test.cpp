#include "app/shell/frame_sync.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Last: Xlib defines macros (Status, None, Bool) that would change the headers above.
#include <gdk/gdkx.h>

namespace {

// Reads of the root window's _NET_SUPPORTING_WM_CHECK: how GDK asks the X server whether a window
// manager runs, each one a round trip. The test program's definition of XGetWindowProperty comes
// before libX11's for GDK's calls; it counts and hands on.
Atom g_wm_check = 0;
int g_wm_checks = 0;

}  // namespace

extern "C" int XGetWindowProperty(Display* display, Window window, Atom property, long offset,
                                  long length, Bool remove, Atom wanted, Atom* type, int* format,
                                  unsigned long* items, unsigned long* after,
                                  unsigned char** data) {
  using Real = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                       unsigned long*, unsigned char**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XGetWindowProperty"));
  if (g_wm_check != 0 && property == g_wm_check) ++g_wm_checks;
  return real(display, window, property, offset, length, remove, wanted, type, format, items, after,
              data);
}

namespace cairn::shell {
namespace {

TEST(FrameSync, KeptOnlyWhereTheWindowManagerReportsDrawnFrames) {
  struct Case {
    const char* name;
    bool on_x11;
    bool reports;
    bool kept;
  };
  const Case cases[] = {
      {"X11, a compositor that reports drawn frames", true, true, true},
      {"X11, no window manager or one that does not report them", true, false, false},
      {"Wayland (GDK's X11 frame sync does not apply)", false, false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(keeps_frame_sync(c.on_x11, c.reports), c.kept) << c.name;
}

// Shows `window`, then draws `frames` frames of it and returns how often GDK asked the X server
// for the window manager meanwhile.
int wm_checks_while_drawing(GtkWidget* window, int frames) {
  int drawn = 0;
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) {
                     ++*static_cast<int*>(count);
                     return FALSE;
                   }),
                   &drawn);
  gtk_widget_show_all(window);
  while (drawn == 0) g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_wm_checks = 0;
  for (int i = 0; i < frames; ++i) {
    const int before = drawn;
    gtk_widget_queue_draw(window);
    while (drawn == before) g_main_context_iteration(nullptr, TRUE);
  }
  return g_wm_checks;
}

// Without a window manager, GTK 3 asks the X server for one after every frame and waits for the
// answer; a window set up here does not ask at all.
TEST(FrameSync, WindowWithoutAWindowManagerDrawsWithoutAskingForOne) {
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr) ||
      !GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    GTEST_SKIP() << "needs an X11 display";
  GdkDisplay* display = gdk_display_get_default();
  if (gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                          gdk_atom_intern_static_string("_NET_WM_FRAME_DRAWN")))
    GTEST_SKIP() << "this display runs a compositor that reports drawn frames";
  g_wm_check = gdk_x11_get_xatom_by_name_for_display(display, "_NET_SUPPORTING_WM_CHECK");
  constexpr int kFrames = 5;

  GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  EXPECT_GE(wm_checks_while_drawing(plain, kFrames), kFrames)
      << "GTK no longer asks after each frame: the set-up below may have become unnecessary";
  gtk_widget_destroy(plain);

  GtkWidget* ours = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  drop_frame_sync_without_compositor(ours);
  EXPECT_EQ(wm_checks_while_drawing(ours, kFrames), 0);
  gtk_widget_destroy(ours);
}

}  // namespace
}  // namespace cairn::shell
