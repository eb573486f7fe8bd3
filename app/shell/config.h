// The application configuration, compiled in: there is no configuration file.
#pragma once

namespace cairn::shell {

inline constexpr const char* kProductName = "Cairnstone";
inline constexpr const char* kAppVersion = "0.6.10";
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
// The product's command-line executable, installed beside the program.
inline constexpr const char* kSiblingExecutable = "binaries/cairnstone";

}  // namespace cairn::shell
