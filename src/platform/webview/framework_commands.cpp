/*
 * Builds the framework's command manifests from a fixed table of families. Each family lists the
 * commands its default set allows and the others it also has. Each family gives one manifest named
 * "core:" plus the family name, covering all its commands. A final "core" manifest's default set
 * is made only of the families' default permissions, in a fixed order of its own.
 */
#include "platform/webview/framework_commands.h"

#include <string_view>

namespace qvl {

namespace {

using Commands = std::vector<std::string_view>;

/// One of the framework's families: every command it has, and the ones its default set allows.
struct Family {
  // The bare family name, such as "window"; the manifest name and the "core:<name>:default"
  // permission are both built from it.
  std::string_view name;
  // These are both part of the family's command list and the only commands passed as its default
  // set.
  Commands default_commands;
  // Commands the family has but its default set leaves out; empty for most families, such as
  // "event" or "tray".
  Commands other_commands;
};

// The table is a function-local static, so it is built once, on the first call, and then shared by
// every later call.
const std::vector<Family>& framework_families() {
  static const std::vector<Family> families = {
      {"app",
       {"version", "name", "app_framework_version", "identifier", "bundle_type",
        "supports_multiple_windows", "register_listener", "remove_listener"},
       {"app_show", "app_hide", "default_window_icon", "set_app_theme",
        "fetch_data_store_identifiers", "remove_data_store", "set_dock_visibility"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"},
       {}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"},
       {}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
        "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
        "set_webview_background_color", "clear_all_browsing_data", "reparent", "print",
        "set_webview_auto_resize", "webview_reload"}},
      {"window",
       {"get_all_windows",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "title",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "available_monitors",
        "cursor_position",
        "theme",
        "activity_name",
        "scene_identifier",
        "internal_toggle_maximize"},
       {"close",
        "minimize",
        "unminimize",
        "maximize",
        "unmaximize",
        "toggle_maximize",
        "start_dragging",
        "start_resize_dragging",
        "set_focus",
        "show",
        "hide",
        "center",
        "create",
        "destroy",
        "request_user_attention",
        "set_title",
        "set_size",
        "set_min_size",
        "set_max_size",
        "set_position",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_enabled",
        "set_focusable",
        "set_decorations",
        "set_shadow",
        "set_fullscreen",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_skip_taskbar",
        "set_icon",
        "set_theme",
        "set_background_color",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_cursor_grab",
        "set_ignore_cursor_events",
        "set_progress_bar",
        "set_badge_count",
        "set_badge_label",
        "set_overlay_icon",
        "set_content_protected",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "set_effects",
        "set_simple_fullscreen",
        "set_size_constraints",
        "set_traffic_light_position"}},
  };
  return families;
}

/// The order in which the core default set gathers the family default sets.
constexpr std::string_view CORE_DEFAULT_ORDER[] = {"path",  "event",     "window", "webview", "app",
                                                   "image", "resources", "menu",   "tray"};

}  // namespace

// Returns ten manifests: the nine families in table order, then "core" last.
std::vector<Manifest> framework_manifests() {
  std::vector<Manifest> out;
  for (const Family& f : framework_families()) {
    // The full list is the defaults followed by the others. For "app" that is 8 defaults plus 7
    // others, 15 commands in all.
    Commands all = f.default_commands;
    all.insert(all.end(), f.other_commands.begin(), f.other_commands.end());
    // The span views the family's own static default list, which lives as long as the table.
    out.push_back(command_manifest("core:" + std::string(f.name), std::string(f.name), all,
                                   std::span<const std::string_view>(f.default_commands)));
  }
  // "core" gets only a name and a default set; it declares no commands of its own.
  Manifest core;
  core.name = "core";
  PermissionSet set{"default", {}};
  // The permissions are written from CORE_DEFAULT_ORDER, not from the table, so
  // "core:path:default" comes first even though "app" heads the table.
  for (std::string_view family : CORE_DEFAULT_ORDER)
    set.permissions.push_back("core:" + std::string(family) + ":default");
  core.default_set = std::move(set);
  out.push_back(std::move(core));
  return out;
}

}  // namespace qvl
