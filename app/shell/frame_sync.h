// The window's frame synchronisation with a compositing window manager (X11 only).
//
// GTK asks, after every frame it draws, whether the window manager reports drawn frames
// (_NET_WM_FRAME_DRAWN). With a window manager the answer is cached; with none, GTK 3 asks the X
// server again on every frame, a synchronous round trip that holds the main thread (and with it
// every answer and response body it would hand the page) until the server has taken in the frame
// just drawn. Measured under Xvfb, which runs no window manager: one round trip after each draw of
// the view, waited out in xcb_wait_for_reply (bench/README.md, "The window's main loop after a
// draw").
//
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>

namespace cairn::shell {

// Whether a window keeps frame synchronisation: only where a window manager reports drawn frames;
// anywhere else GTK would wait for no one and only pay the question.
bool keeps_frame_sync(bool on_x11, bool manager_reports_drawn_frames);

// Once `toplevel` is realised on an X11 screen whose window manager does not report drawn frames,
// turns its frame synchronisation off. GTK 3 cannot turn it back on, so a compositor started after
// the window draws it unsynchronised, as it draws most X11 programs.
void drop_frame_sync_without_compositor(GtkWidget* toplevel);

}  // namespace cairn::shell
