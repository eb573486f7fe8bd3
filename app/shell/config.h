// The application configuration, compiled in: there is no configuration file.
#pragma once

namespace cairn::shell {

inline constexpr const char* kProductName = "Cairnstone";
// The version, set at configure time (CAIRN_APP_VERSION, "0.6.10" unless a release build says
// otherwise) and defined in one source file, so a build of another version recompiles only that.
extern const char* const kAppVersion;
inline constexpr const char* kIdentifier = "app.cairnstone.desktop";
inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowPage = "index.html";
inline constexpr const char* kWindowTitle = "Cairnstone";
inline constexpr int kWindowWidth = 1240;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 920;
inline constexpr int kWindowMinHeight = 600;
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
// The product's command-line executable, installed beside this program under this name: the
// plugin bundle copies it from there and an update package must hold it. A release build takes it
// from "binaries/cairnstone" of the source tree unless told otherwise (scripts/package.sh).
inline constexpr const char* kSiblingExecutable = "cairnstone";

}  // namespace cairn::shell
