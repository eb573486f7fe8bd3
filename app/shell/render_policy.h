// Whether the window's view composites with the GPU. Without a GPU, Mesa draws WebKit's GL
// compositing in software (llvmpipe): the page looks the same, but the web process keeps its layers
// as GL buffers in ordinary memory. Measured under Xvfb (bench/window_bench, bench/README.md), that
// tripled the processes' memory at rest (about 290 MiB against 130 MiB on small data, 610 against
// 190 MiB on 50,000 memories) and drew nothing faster, so the view composites on the GPU only when
// the machine has one the current user can open.
//
// The decision is a pure function of a few facts; gathering them reads the environment and
// /dev/dri and nothing else.
#pragma once

#include <filesystem>
#include <vector>

namespace cairn::shell {

struct RenderFacts {
  // CAIRNSTONE_SOFTWARE_RENDERING is set (to anything but "0" or ""): the user asks for software.
  bool software_requested = false;
  // LIBGL_ALWAYS_SOFTWARE is set: Mesa will not use the GPU even if there is one.
  bool gl_forced_software = false;
  // A DRM render node (renderD*) this user may open: a GPU that Mesa or a vendor driver can use.
  bool has_render_node = false;
};

bool composite_on_gpu(const RenderFacts& facts);

// True if `dri_dir` (normally /dev/dri) holds a render node the process can read and write.
bool has_render_node(const std::filesystem::path& dri_dir);

// The facts of this process and machine.
RenderFacts current_render_facts();

// A variable of the environment that spares a software window GL it will never use.
struct StartSetting {
  const char* name;
  const char* value;
};

// Before its first frame, GTK opens GLX to choose its visuals, and WebKit makes a GL context
// through GTK to see whether it could composite through DMA-BUF buffers, and when it starts the
// web process it looks up the GPU device to hand it through EGL; without a GPU each loads and
// starts Mesa's llvmpipe (libLLVM) in the program, for a view that draws in software anyway.
// These settings skip all three. The first two saved 206 of the 900 million instructions of the
// program's first 50 s, nearly all of them its start (bench/README.md, "The window's start without
// GL it does not use"); the third keeps Mesa out of the program altogether, about 10 MB of its
// private memory for as long as it runs. Only without a render node, where no process of this user draws on a GPU through Mesa,
// so the programs started from the window (the browser, `claude`), which inherit them, lose
// nothing either.
std::vector<StartSetting> software_start_settings(const RenderFacts& facts);

// Sets each setting in this process's environment, keeping a value the user set.
// Requires: no thread started yet (the environment is not safe to change beside readers), and
// before gtk_init.
void apply_start_settings(const std::vector<StartSetting>& settings);

}  // namespace cairn::shell
