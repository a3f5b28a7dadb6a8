#pragma once
/// The framework's global script object for pages, run in every frame before the page's scripts.
#include <string>

namespace qvl {

std::string webview_global_script();

}  // namespace qvl
