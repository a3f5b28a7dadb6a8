#pragma once
/// The framework's scripts for pages, run in every frame before the page's own scripts.
#include <string>
#include <string_view>

namespace qvl {

/// Defines `window.__QUORVEL__`: core.invoke, event.listen/once/emit/emitTo, window and app.
std::string webview_global_script();

/// Makes marked elements move the window (and a double press toggle maximise); works whether
/// or not the global script object is there.
std::string webview_drag_script();

}  // namespace qvl
