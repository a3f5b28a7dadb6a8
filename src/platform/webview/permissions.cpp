#include "platform/webview/permissions.h"

namespace qvl {

bool PermissionTables::allows(std::string_view, const PageOrigin&, std::string_view,
                              std::string_view) const {
  return false;
}

}  // namespace qvl
