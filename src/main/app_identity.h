#pragma once
/// The application's identity and its first page: plain constants that the engine-start thread
/// needs as well as the shell, so they sit in the shell's leaf layer beside the status cell.
#include <string_view>

namespace qvl {

inline constexpr std::string_view PRODUCT_NAME = "Quorvel Launcher";
inline constexpr std::string_view APP_VERSION = "1.21.0";
inline constexpr std::string_view APP_IDENTIFIER = "org.quorvel.launcher";
inline constexpr std::string_view MAIN_WINDOW = "main";
/// Window "main"'s first page, the embedded splash page.
inline constexpr std::string_view SPLASH_PAGE = "index.html";

}  // namespace qvl
