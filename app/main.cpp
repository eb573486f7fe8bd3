// The desktop program's entry: `--setup` runs the headless setup and exits; anything else starts
// the window. The arguments are scanned before anything of GTK is called, so the setup needs no
// display.
#include <iostream>
#include <string>
#include <vector>

#include "app/integration/headless_setup.h"
#include "app/shell/desktop.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  cairn::integration::EntryMode mode = cairn::integration::scan_args(args);
  if (mode.setup) return cairn::integration::setup_main(mode.allow_tools, std::cout, std::cerr);
  return cairn::shell::run_desktop(argc, argv);
}
