/*
 * Supplies the framework's page-wide script text for the window code to add to pages.
 */
#include "platform/webview/global_script.h"

namespace qvl {

std::string webview_global_script() {
  return "";
}

}  // namespace qvl
