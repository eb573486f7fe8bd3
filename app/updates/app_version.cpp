// The one definition of the application's version: a configure value, so that making a release of
// another version recompiles this file alone and relinks.
#include "app/shell/config.h"

#ifndef CAIRN_APP_VERSION
#define CAIRN_APP_VERSION "0.6.10"
#endif

namespace cairn::shell {

const char* const kAppVersion = CAIRN_APP_VERSION;

}  // namespace cairn::shell
