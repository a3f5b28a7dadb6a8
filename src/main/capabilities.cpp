#include "main/capabilities.h"

namespace qvl {

PermissionTables build_permission_tables() {
  return {};
}

}  // namespace qvl
