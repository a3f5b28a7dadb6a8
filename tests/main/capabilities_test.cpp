/*
 * Builds the permission tables once per suite and checks them against the command lists written
 * out here. The lists give each command's expected number of local and remote grant entries: 100
 * commands, 136 local entries and 40 remote ones. The tests check the manifest and permission
 * counts, the application manifest's four permissions and the resolved table entry by entry. A
 * matrix of page origins and window and web view labels is checked against every known and several
 * near-miss command names, requiring allows() to grant exactly the local set, the remote set or
 * nothing.
 */
#include "main/capabilities.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qvl {
namespace {

using Names = std::vector<std::string>;

// Qualifies each bare name by its family. The tests rely on the result being spelled
// "family|command", as kInternalToggle and the literals below are.
Names qualified(const std::string& family, const Names& commands) {
  Names out;
  for (const auto& c : commands) out.push_back(framework_command(family, c));
  return out;
}

const Names& app_commands() {
  // Built on the first call and kept, so the references handed out stay valid for the whole run;
  // the other lists do the same.
  static const Names v =
      qualified("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                        "supports_multiple_windows", "version", "app_framework_version"});
  return v;
}
const Names& event_commands() {
  static const Names v = qualified("event", {"emit", "emit_to", "listen", "unlisten"});
  return v;
}
const Names& image_commands() {
  static const Names v = qualified("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  return v;
}
const Names& menu_commands() {
  static const Names v = qualified("menu", {"append",
                                            "create_default",
                                            "get",
                                            "insert",
                                            "is_checked",
                                            "is_enabled",
                                            "items",
                                            "new",
                                            "popup",
                                            "prepend",
                                            "remove",
                                            "remove_at",
                                            "set_accelerator",
                                            "set_as_app_menu",
                                            "set_as_help_menu_for_nsapp",
                                            "set_as_window_menu",
                                            "set_as_windows_menu_for_nsapp",
                                            "set_checked",
                                            "set_enabled",
                                            "set_icon",
                                            "set_text",
                                            "text"});
  return v;
}
const Names& path_commands() {
  static const Names v = qualified("path", {"basename", "dirname", "extname", "is_absolute", "join",
                                            "normalize", "resolve", "resolve_directory"});
  return v;
}
const Names& resources_commands() {
  static const Names v = qualified("resources", {"close"});
  return v;
}
const Names& tray_commands() {
  static const Names v =
      qualified("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  return v;
}
const Names& webview_commands() {
  static const Names v = qualified("webview", {"get_all_webviews", "internal_toggle_devtools",
                                               "webview_position", "webview_size"});
  return v;
}
/// The window default set without internal_toggle_maximize.
const Names& window_queries() {
  static const Names v = qualified("window", {"activity_name",
                                              "available_monitors",
                                              "current_monitor",
                                              "cursor_position",
                                              "get_all_windows",
                                              "inner_position",
                                              "inner_size",
                                              "is_always_on_top",
                                              "is_closable",
                                              "is_decorated",
                                              "is_enabled",
                                              "is_focused",
                                              "is_fullscreen",
                                              "is_maximizable",
                                              "is_maximized",
                                              "is_minimizable",
                                              "is_minimized",
                                              "is_resizable",
                                              "is_visible",
                                              "monitor_from_point",
                                              "outer_position",
                                              "outer_size",
                                              "primary_monitor",
                                              "scale_factor",
                                              "scene_identifier",
                                              "theme",
                                              "title"});
  return v;
}
// Kept apart from the window queries because it resolves to three local and two remote entries,
// unlike any other command.
const std::string kInternalToggle = "window|internal_toggle_maximize";
const Names& window_ops_both() {
  static const Names v = qualified("window", {"close", "minimize", "start_dragging"});
  return v;
}
// Window operations granted once locally and once to the engine page.
const Names& window_ops_engine() {
  static const Names v = qualified("window", {"set_focus", "toggle_maximize", "unminimize"});
  return v;
}

/// Command -> {local entries, remote entries}, as the two capabilities resolve.
std::map<std::string, std::pair<int, int>> expected_counts() {
  // Worked totals: api {1,1}, estado_actual {1,0}, the seven local-only families 60 commands at
  // {1,0}, events 4 and window queries 27 and shared ops 3 at {2,1}, the toggle {3,2}, engine ops
  // 3 at {1,1}. That gives 100 commands, 136 local entries and 40 remote ones.
  std::map<std::string, std::pair<int, int>> m;
  m["api"] = {1, 1};
  m["estado_actual"] = {1, 0};
  for (const Names* group : {&app_commands(), &image_commands(), &menu_commands(), &path_commands(),
                             &resources_commands(), &tray_commands(), &webview_commands()})
    for (const auto& c : *group) m[c] = {1, 0};
  for (const auto& c : event_commands()) m[c] = {2, 1};
  for (const auto& c : window_queries()) m[c] = {2, 1};
  for (const auto& c : window_ops_both()) m[c] = {2, 1};
  m[kInternalToggle] = {3, 2};
  for (const auto& c : window_ops_engine()) m[c] = {1, 1};
  return m;
}

std::set<std::string> remote_commands() {
  // The 39 names with a nonzero remote count in expected_counts: api, the toggle, 4 event, 27
  // query, 3 shared and 3 engine commands.
  std::set<std::string> s = {"api", kInternalToggle};
  for (const Names* group :
       {&event_commands(), &window_queries(), &window_ops_both(), &window_ops_engine()})
    s.insert(group->begin(), group->end());
  return s;
}

/// Every command name that any manifest knows, plus names that none knows.
std::set<std::string> every_command_name(const PermissionTables& t) {
  // Names from both allow and deny lists of every manifest. An empty family, as in the application
  // manifest, leaves names bare, like "api".
  std::set<std::string> all;
  for (const Manifest& m : t.manifests)
    for (const auto& [id, p] : m.permissions)
      for (const auto* list : {&p.allow, &p.deny})
        for (const auto& c : *list)
          all.insert(m.family.empty() ? c : framework_command(m.family, c));
  // Near misses: wrong case, a trailing space, other separators, extra prefixes and half names.
  // The matrix test requires all of them to be refused on every page.
  for (const char* unknown : {"", "apis", "API", "estado", "tercer_comando", "window|fly",
                              "minimize", "window|minimize ", "Window|minimize", "window:minimize",
                              "plugin:window|minimize", "core:window|minimize", "|api", "event|"})
    all.insert(unknown);
  return all;
}

class PermissionTablesTest : public ::testing::Test {
 protected:
  // Built once for the whole suite; a failed build stops setup with the builder's error.
  static void SetUpTestSuite() {
    auto t = try_build_permission_tables();
    ASSERT_TRUE(t.has_value()) << t.error();
    tables_ = new PermissionTables(std::move(*t));
  }
  static void TearDownTestSuite() {
    delete tables_;
    tables_ = nullptr;
  }
  static const PermissionTables& tables() { return *tables_; }
  static PermissionTables* tables_;
};
PermissionTables* PermissionTablesTest::tables_ = nullptr;

TEST_F(PermissionTablesTest, ApplicationManifestHoldsExactlyFourPermissions) {
  Manifest m = application_manifest();
  // No default set and no permission sets: the manifest holds only the four allow and deny
  // entries.
  EXPECT_FALSE(m.default_set.has_value());
  EXPECT_TRUE(m.permission_sets.empty());
  ASSERT_EQ(m.permissions.size(), 4u);
  struct Case {
    const char* id;
    Names allow, deny;
  } cases[] = {
      {"allow-api", {"api"}, {}},
      {"allow-estado-actual", {"estado_actual"}, {}},
      {"deny-api", {}, {"api"}},
      {"deny-estado-actual", {}, {"estado_actual"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(m.permissions.contains(c.id)) << c.id;
    EXPECT_EQ(m.permissions.at(c.id).allow, c.allow) << c.id;
    EXPECT_EQ(m.permissions.at(c.id).deny, c.deny) << c.id;
  }
}

TEST_F(PermissionTablesTest, ElevenManifestsWith334Permissions) {
  size_t permissions = 0;
  for (const Manifest& m : tables().manifests) permissions += m.permissions.size();
  EXPECT_EQ(tables().manifests.size(), 11u);
  // Summed over the 11 manifests, including the application manifest's 4.
  EXPECT_EQ(permissions, 334u);
}

TEST_F(PermissionTablesTest, ResolvedTableMatchesTheGrantsCommandByCommand) {
  // No command is denied outright, so every grant in this setup comes from the allow side.
  EXPECT_TRUE(tables().denied.empty());
  auto expected = expected_counts();
  ASSERT_EQ(expected.size(), 100u);
  EXPECT_EQ(tables().allowed.size(), 100u);

  size_t local = 0, remote = 0;
  for (const auto& [command, entries] : tables().allowed) {
    int l = 0, r = 0;
    for (const PermissionEntry& e : entries) {
      (e.remote ? r : l)++;
      // Every entry is bound to the window labelled main alone, with no web view or scope
      // restriction.
      ASSERT_EQ(e.windows.size(), 1u) << command;
      EXPECT_EQ(e.windows[0].text(), "main") << command;
      EXPECT_TRUE(e.webviews.empty()) << command;
      EXPECT_FALSE(e.scope.has_value()) << command;
      if (e.remote) {
        EXPECT_EQ(e.remote->text(), "http://127.0.0.1:*/*") << command;
      }
    }
    local += l;
    remote += r;
    auto it = expected.find(command);
    ASSERT_NE(it, expected.end()) << "unexpected command " << command;
    EXPECT_EQ(std::make_pair(l, r), it->second) << command;
  }
  // The reverse check: every expected command must be present, not only the present ones expected.
  for (const auto& [command, counts] : expected)
    EXPECT_TRUE(tables().allowed.contains(command)) << "missing " << command;
  EXPECT_EQ(local, 136u);
  EXPECT_EQ(remote, 40u);
  EXPECT_EQ(local + remote, 176u);
}

TEST_F(PermissionTablesTest, WindowFamilyHasCommandsThatNoPageGets) {
  // These names appear in some manifest, as the first check shows, yet none is granted, so the
  // page can call none of them.
  for (const char* cmd : {"maximize", "unmaximize", "hide", "show", "set_title", "set_size",
                          "set_position", "set_fullscreen", "set_decorations", "destroy"}) {
    std::string name = framework_command("window", cmd);
    EXPECT_TRUE(every_command_name(tables()).contains(name)) << name;
    EXPECT_FALSE(tables().allowed.contains(name)) << name;
  }
}

struct Page {
  const char* what;
  PageOrigin origin;
  const char* window;
  const char* webview;
  /// 0: no command; 1: the local grants; 2: the engine page's grants.
  int grants;
};

TEST_F(PermissionTablesTest, EachPageMayCallExactlyItsCommands) {
  // The remote pattern accepts any port, the default port, no path, a query and fragment, and an
  // upper-case scheme. It rejects other schemes, localhost, IPv6 and other loopback addresses, and
  // hosts that only mention 127.0.0.1. The window label must be exactly main; for the splash page,
  // the web view label is free.
  const Page pages[] = {
      {"splash page", {true, "quorvel://localhost/index.html"}, "main", "main", 1},
      {"splash page, other web view label", {true, "quorvel://localhost/"}, "main", "x", 1},
      {"engine page",
       {false, "http://127.0.0.1:51234/index.html?bridge=1&tauri=1"},
       "main",
       "main",
       2},
      {"engine page, port 1", {false, "http://127.0.0.1:1/"}, "main", "main", 2},
      {"engine page, port 65535", {false, "http://127.0.0.1:65535/a/b/c.js"}, "main", "main", 2},
      {"engine page, default port", {false, "http://127.0.0.1/"}, "main", "main", 2},
      {"engine page, no path", {false, "http://127.0.0.1:8000"}, "main", "main", 2},
      {"engine page, query and fragment",
       {false, "http://127.0.0.1:8000/index.html?bridge=1&tauri=1#cuentas"},
       "main",
       "main",
       2},
      {"engine page, upper-case scheme", {false, "HTTP://127.0.0.1:8000/"}, "main", "main", 2},
      {"https", {false, "https://127.0.0.1:8000/index.html"}, "main", "main", 0},
      {"localhost", {false, "http://localhost:8000/index.html"}, "main", "main", 0},
      {"IPv6 loopback", {false, "http://[::1]:8000/index.html"}, "main", "main", 0},
      {"other loopback address", {false, "http://127.0.0.2:8000/"}, "main", "main", 0},
      {"look-alike host", {false, "http://127.0.0.1.example.com:8000/"}, "main", "main", 0},
      {"user information naming 127.0.0.1",
       {false, "http://127.0.0.1@example.com/"},
       "main",
       "main",
       0},
      {"127.0.0.1 in the fragment",
       {false, "http://example.com/#@127.0.0.1:1/"},
       "main",
       "main",
       0},
      {"127.0.0.1 in the query",
       {false, "http://example.com/?u=http://127.0.0.1:1/"},
       "main",
       "main",
       0},
      {"other host", {false, "http://example.com/"}, "main", "main", 0},
      {"ws", {false, "ws://127.0.0.1:8000/"}, "main", "main", 0},
      {"file", {false, "file:///index.html"}, "main", "main", 0},
      {"remote page without an address", {false, ""}, "main", "main", 0},
      {"not a URL", {false, "127.0.0.1:8000/index.html"}, "main", "main", 0},
      {"splash address seen as remote",
       {false, "quorvel://localhost/index.html"},
       "main",
       "main",
       0},
      {"local page in another window", {true, "quorvel://localhost/"}, "other", "other", 0},
      {"local page, window label Main", {true, "quorvel://localhost/"}, "Main", "main", 0},
      {"local page, window label main2", {true, "quorvel://localhost/"}, "main2", "main", 0},
      {"local page, empty window label", {true, "quorvel://localhost/"}, "", "main", 0},
      {"engine page in another window", {false, "http://127.0.0.1:8000/"}, "other", "main", 0},
  };
  const auto local = expected_counts();
  const auto remote = remote_commands();
  const auto all = every_command_name(tables());
  for (const Page& page : pages) {
    for (const std::string& cmd : all) {
      // A local page may call every one of the 100 commands, since each has at least one local
      // entry. An engine page may call only the remote set. Grants of 0 allow nothing, not even
      // the near-miss names.
      bool want = page.grants == 1 ? local.contains(cmd) : page.grants == 2 && remote.contains(cmd);
      EXPECT_EQ(tables().allows(cmd, page.origin, page.window, page.webview), want)
          << page.what << ": " << cmd;
    }
  }
}

TEST_F(PermissionTablesTest, SplashAndEnginePageCallsTheShellRelyOn) {
  // Spot checks of the exact calls the splash and engine pages make, and of commands each must be
  // refused.
  PageOrigin splash{true, "quorvel://localhost/index.html"};
  PageOrigin engine{false, "http://127.0.0.1:49152/index.html?bridge=1&tauri=1"};
  for (const char* cmd : {"estado_actual", "api", "event|listen", "window|minimize", "window|close",
                          "window|start_dragging", "window|internal_toggle_maximize"})
    EXPECT_TRUE(tables().allows(cmd, splash, "main", "main")) << cmd;
  for (const char* cmd : {"api", "event|listen", "event|emit", "event|unlisten", "event|emit_to",
                          "window|toggle_maximize", "window|is_maximized"})
    EXPECT_TRUE(tables().allows(cmd, engine, "main", "main")) << cmd;
  for (const char* cmd : {"estado_actual", "app|version", "path|join", "webview|webview_size"})
    EXPECT_FALSE(tables().allows(cmd, engine, "main", "main")) << cmd;
  for (const char* cmd :
       {"window|maximize", "window|hide", "window|show", "window|set_title", "window|set_size"}) {
    EXPECT_FALSE(tables().allows(cmd, splash, "main", "main")) << cmd;
    EXPECT_FALSE(tables().allows(cmd, engine, "main", "main")) << cmd;
  }
}

}  // namespace
}  // namespace qvl
