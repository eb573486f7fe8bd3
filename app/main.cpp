// The desktop program's entry.
#include "app/shell/desktop.h"

int main(int argc, char** argv) { return cairn::shell::run_desktop(argc, argv); }
