// The desktop start-up: opens the database, sets up the shared state and the commands, builds the
// window "main" on the compiled-in page and runs the GTK main loop on the calling (main) thread.
//
// Start-up failures end the process: a database that cannot be opened prints "could not open the
// Cairnstone database: {error}" on standard error and exits with 101 before any window exists; a
// window that cannot be built exits with 101 too. There is no shutdown code: closing the window ends
// the loop, and the process exits with the loop's code.
#pragma once

namespace cairn::shell {

// Never returns normally to a caller that expects to go on: its result is the process's exit code.
int run_desktop(int argc, char** argv);

}  // namespace cairn::shell
