#pragma once
/// The application's own permission manifest and the two capabilities of its pages, resolved
/// into the table that every page call is tested against.
#include "platform/webview/permissions.h"

namespace qvl {

PermissionTables build_permission_tables();

}  // namespace qvl
