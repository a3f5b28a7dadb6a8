/*
 * Checks the permission layer from its two pattern types up to its decisions. LabelPattern and
 * UrlPattern are compiled from text first and only then matched. resolve_permission_tables uses
 * both to turn manifests plus capabilities into allowed and denied tables, keyed by
 * "family|command" or by the bare command for the application manifest. allows() then answers for
 * one command, page origin, window label and webview label, and a matching denial beats any grant.
 * The last test checks the framework's own manifests: their naming, kebab-case identifiers, paired
 * allow and deny permissions and default sets.
 */
#include "platform/webview/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvl {
namespace {

// Matching is case-sensitive and covers the whole label. '*' takes any run, including none, and
// '?' takes exactly one character, so the two-byte ñ counts once. Brackets make a class, negated
// by '!' or '^'. A ']' right after the opening bracket or its negation is a member, a trailing '-'
// is literal, and '*' or '?' inside brackets stand only for themselves.
TEST(LabelPattern, ShellStyleWildcards) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*-view", "splash-view", true},
      {"*-view", "splash-view-2", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXcYYb", false},
      {"a**b", "ab", true},
      {"*a*a*a", "aaaa", true},
      {"*a*a*a", "aab", false},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"m??n", "main", true},
      {"?", "ñ", true},  // one character, two bytes
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "winx", false},
      {"win[!0-9]", "winx", true},
      {"win[!0-9]", "win7", false},
      {"win[^0-9]", "win7", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"[?]", "?", true},
      {"[?]", "x", false},
  };
  // ASSERT rather than EXPECT, because a failed compile leaves no pattern for the next two checks
  // to dereference; text() must give the source back unchanged.
  for (const auto& c : cases) {
    auto p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    EXPECT_EQ(p->text(), c.pattern);
  }
}

// Each has an unclosed class or a reversed range. '[]' counts as unclosed because, as "[]]" above
// shows, a ']' right after '[' is a member and not the closing bracket.
TEST(LabelPattern, MalformedPatternsDoNotCompile) {
  for (const char* bad : {"[", "main[", "[abc", "[!", "[]", "[z-a]"})
    EXPECT_FALSE(LabelPattern::compile(bad).has_value()) << bad;
}

TEST(UrlPattern, EnginePagePattern) {
  auto p = UrlPattern::compile("http://127.0.0.1:*/*");
  ASSERT_TRUE(p.has_value()) << p.error();
  struct Case {
    const char* url;
    bool matches;
  } cases[] = {
      {"http://127.0.0.1:8000/index.html?bridge=1&tauri=1", true},
      {"http://127.0.0.1:1/", true},
      {"http://127.0.0.1:65535/", true},
      {"http://127.0.0.1/", true},
      {"http://127.0.0.1:80/", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8000/a/b/../c?q=1&r=2", true},
      {"http://127.0.0.1:8000/#frag", true},
      {"http://127.0.0.1:8000/index.html?x=1#y", true},
      {"http://user:pw@127.0.0.1:8000/", true},
      {"https://127.0.0.1:8000/", false},
      {"ws://127.0.0.1:8000/", false},
      {"httpx://127.0.0.1:8000/", false},
      {"http://localhost:8000/", false},
      {"http://[::1]:8000/", false},
      {"http://127.0.0.2:8000/", false},
      {"http://127.0.0.10:8000/", false},
      {"http://1127.0.0.1:8000/", false},
      {"http://127.0.0.1.evil.test:8000/", false},
      {"http://127.0.0.1@evil.test/", false},
      {"http://evil.test/#@127.0.0.1:8000/", false},
      {"http://evil.test/?next=http://127.0.0.1:8000/", false},
      {"http://127.0.0.1:99999/", false},
      {"127.0.0.1:8000/", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p->matches(c.url), c.matches) << c.url;
  // A NUL inside the address must not cut it short to something that matches.
  EXPECT_FALSE(p->matches(std::string("http://127.0.0.1\0.evil.test/", 28)));
}

// Each component is matched on its own. The port is matched as text, so '80*' accepts 8042, and
// the path as a whole string. Query and fragment are checked only when the pattern writes one, so
// a pattern without '?' leaves any query free.
TEST(UrlPattern, ComponentsTheyGive) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      // Without a port in the pattern only the scheme's default port matches.
      {"http://127.0.0.1/*", "http://127.0.0.1/x", true},
      {"http://127.0.0.1/*", "http://127.0.0.1:80/x", true},
      {"http://127.0.0.1/*", "http://127.0.0.1:8000/x", false},
      {"http://127.0.0.1:8000/*", "http://127.0.0.1:8000/x", true},
      {"http://127.0.0.1:8000/*", "http://127.0.0.1:8001/x", false},
      {"http://127.0.0.1:80*/*", "http://127.0.0.1:8042/", true},
      // The path is matched whole.
      {"http://h.test/app/*", "http://h.test/app/", true},
      {"http://h.test/app/*", "http://h.test/app/a/b", true},
      {"http://h.test/app/*", "http://h.test/other/app/", false},
      {"http://h.test/index.html", "http://h.test/index.html?x=1", true},
      {"http://h.test/index.html", "http://h.test/index.htm", false},
      // Wildcards in the host.
      {"https://*.h.test/*", "https://a.h.test/", true},
      {"https://*.h.test/*", "https://h.test/", false},
      // Scheme and host compare without case.
      {"HTTP://H.TEST/*", "http://h.test/", true},
      // A pattern that gives the query or the fragment constrains it.
      {"http://h.test/*?a=1", "http://h.test/x?a=1", true},
      {"http://h.test/*?a=1", "http://h.test/x?a=2", false},
      {"http://h.test/*?a=1", "http://h.test/x", false},
      {"http://h.test/*#top", "http://h.test/x#top", true},
      {"http://h.test/*#top", "http://h.test/x?q#top", false},
      // Escaped wildcard.
      {"http://h.test/a\\*", "http://h.test/a*", true},
      {"http://h.test/a\\*", "http://h.test/ab", false},
      // IPv6 literal.
      {"http://[::1]:*/*", "http://[::1]:8000/", true},
      {"http://[::1]:*/*", "http://127.0.0.1:8000/", false},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(c.url), c.matches) << c.pattern << " vs " << c.url;
  }
}

// Rejected: no scheme or an empty one, a missing '//' or host, an unclosed IPv6 bracket, and named
// groups, regular-expression groups, braces, modifiers or a trailing lone backslash, none of which
// this syntax supports beside '*' and its escape.
TEST(UrlPattern, UnsupportedOrMalformedPatternsDoNotCompile) {
  for (const char* bad : {"", "127.0.0.1:*/*", "http:127.0.0.1/*", "://127.0.0.1/*", "http:///*",
                          "http://[::1/*", "http://h.test/:id", "http://h.test/(\\d+)",
                          "http://h.test/{a}?", "http://h.test/a+", "http://h.test/a\\"})
    EXPECT_FALSE(UrlPattern::compile(bad).has_value()) << bad;
}

/// A small world: one family with two commands and a set, and an application manifest.
std::vector<Manifest> test_manifests() {
  // The lists name commands, not permission identifiers; resolving core:fam:default below grants
  // fam|read.
  static constexpr std::string_view fam_cmds[] = {"read", "write"};
  static constexpr std::string_view fam_default[] = {"read"};
  Manifest fam =
      command_manifest("core:fam", "fam", fam_cmds, std::span<const std::string_view>(fam_default));
  // Inside a set, a permission of the same manifest is named without the manifest prefix, so
  // "allow-read" here reaches fam|read.
  fam.permission_sets["both"] = PermissionSet{"both", {"allow-read", "allow-write"}};
  static constexpr std::string_view app_cmds[] = {"go"};
  // With an empty name and family, the application's permissions are named unprefixed ("allow-go")
  // and its command is keyed bare as "go". Having no default set, a bare "default" reference fails
  // below.
  Manifest app = command_manifest("", "", app_cmds, std::nullopt);
  // Order matters: the cycle test edits ms[1], expecting the fam manifest there.
  return {std::move(app), std::move(fam)};
}

// A local page, which local grants reach (see LabelsAndContexts).
const PageOrigin kLocal{true, "app://localhost/"};
const PageOrigin kRemote{false, "http://127.0.0.1:9/"};

// One capability has three contexts: the local page and two remote patterns. So each time a
// command is reached, it gains three entries.
TEST(PermissionResolution, EntriesPerCommandAndContext) {
  Capability cap{.identifier = "c",
                 .windows = {"main"},
                 .webviews = {},
                 .local = true,
                 .remote_urls = {"http://127.0.0.1:*/*", "https://h.test/*"},
                 .permissions = {"core:fam:default", "allow-go", "core:fam:both"}};
  auto t = resolve_permission_tables(test_manifests(), std::span(&cap, 1));
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_TRUE(t->denied.empty());
  ASSERT_EQ(t->allowed.size(), 3u);
  // Reached twice (default set and the "both" set): the entries are kept twice.
  const auto& read = t->allowed.at("fam|read");
  // 6 = 2 reaches (the default set and "both") × 3 contexts. The local entry comes first with no
  // remote pattern, then the remote patterns in capability order.
  ASSERT_EQ(read.size(), 6u);
  EXPECT_FALSE(read[0].remote.has_value());
  EXPECT_EQ(read[1].remote->text(), "http://127.0.0.1:*/*");
  EXPECT_EQ(read[2].remote->text(), "https://h.test/*");
  // write is reached only through "both", and go only through allow-go: 1 × 3 entries each.
  EXPECT_EQ(t->allowed.at("fam|write").size(), 3u);
  EXPECT_EQ(t->allowed.at("go").size(), 3u);
}

// Wraps one capability for the main window around the given references and resolves it against a
// fresh set of test manifests, unless a set is passed in.
TEST(PermissionResolution, UnknownReferencesAndCyclesFail) {
  auto resolve = [](std::vector<std::string> refs, std::vector<Manifest> ms = test_manifests()) {
    Capability cap{.identifier = "c", .windows = {"main"}, .permissions = std::move(refs)};
    return resolve_permission_tables(std::move(ms), std::span(&cap, 1));
  };
  EXPECT_TRUE(resolve({"allow-go"}).has_value());
  // In order: an unknown command, an unknown permission of a known manifest, an unknown manifest,
  // a default set the application manifest lacks, a fam permission without its prefix (so looked
  // up in the application manifest), and a bare manifest name.
  for (const char* bad : {"allow-gone", "core:fam:allow-delete", "core:nothing:default", "default",
                          "allow-read", "core:fam"})
    EXPECT_FALSE(resolve({bad}).has_value()) << bad;

  auto ms = test_manifests();
  // ms[1] is fam; the set names itself, so its expansion would never end and resolution has to
  // report it.
  ms[1].permission_sets["loop"] = PermissionSet{"loop", {"allow-read", "core:fam:loop"}};
  auto r = resolve({"core:fam:loop"}, ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("core:fam:loop"), std::string::npos) << r.error();
}

// A malformed window pattern or remote URL pattern fails the whole resolution; the expected result
// converts to false.
TEST(PermissionResolution, BadPatternsFail) {
  Capability bad_window{.identifier = "w", .windows = {"main["}, .permissions = {"allow-go"}};
  EXPECT_FALSE(resolve_permission_tables(test_manifests(), std::span(&bad_window, 1)));
  Capability bad_url{.identifier = "u",
                     .windows = {"main"},
                     .remote_urls = {"http://h.test/:id"},
                     .permissions = {"allow-go"}};
  EXPECT_FALSE(resolve_permission_tables(test_manifests(), std::span(&bad_url, 1)));
}

// Both capabilities target the main window. allows() takes the command key, the page origin, the
// window label and then the webview label.
TEST(PermissionDecision, DeniedTableWinsOverGrants) {
  Capability grant{.identifier = "g", .windows = {"main"}, .permissions = {"core:fam:both"}};
  Capability deny{.identifier = "d", .windows = {"main"}, .permissions = {"core:fam:deny-write"}};
  Capability caps[] = {grant, deny};
  auto t = resolve_permission_tables(test_manifests(), caps);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_TRUE(t->allows("fam|read", kLocal, "main", "main"));
  // write is granted through "both" and denied through deny-write; the denial decides.
  EXPECT_FALSE(t->allows("fam|write", kLocal, "main", "main"));
  // A denial that does not match this page leaves the grant in force.
  EXPECT_FALSE(t->allows("fam|write", kLocal, "other", "other"));
}

// One capability matches by webview label and only on remote pages; the other matches by window
// label and only on local pages.
TEST(PermissionDecision, LabelsAndContexts) {
  Capability by_webview{.identifier = "v",
                        .windows = {},
                        .webviews = {"panel-*"},
                        .local = false,
                        .remote_urls = {"http://127.0.0.1:*/*"},
                        .permissions = {"allow-go"}};
  Capability by_window{.identifier = "w",
                       .windows = {"tool?"},
                       .local = true,
                       .permissions = {"core:fam:allow-read"}};
  Capability caps[] = {by_webview, by_window};
  auto t = resolve_permission_tables(test_manifests(), caps);
  ASSERT_TRUE(t.has_value()) << t.error();
  // Either label list may match.
  EXPECT_TRUE(t->allows("go", kRemote, "anything", "panel-1"));
  // "panel-1" now sits in the window position, which that capability does not check, and the
  // webview "main" misses "panel-*".
  EXPECT_FALSE(t->allows("go", kRemote, "panel-1", "main"));
  // A remote-only grant does not reach local pages, and a local one not remote pages.
  EXPECT_FALSE(t->allows("go", kLocal, "anything", "panel-1"));
  EXPECT_TRUE(t->allows("fam|read", kLocal, "tool1", "x"));
  EXPECT_FALSE(t->allows("fam|read", kRemote, "tool1", "x"));
  // '?' is exactly one character, so "tool12" misses "tool?".
  EXPECT_FALSE(t->allows("fam|read", kLocal, "tool12", "x"));
  // Known to a manifest but granted to nobody, and unknown to every manifest.
  EXPECT_FALSE(t->allows("fam|write", kLocal, "tool1", "x"));
  // An unknown command is refused like any ungranted one, not reported as an error.
  EXPECT_FALSE(t->allows("fam|erase", kLocal, "tool1", "x"));
}

// The manifests come in a fixed order, with the families first and the umbrella "core" last.
TEST(FrameworkManifests, FamiliesCoreSetAndNaming) {
  auto ms = framework_manifests();
  std::vector<std::string> names;
  for (const auto& m : ms) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"core:app", "core:event", "core:image", "core:menu",
                                             "core:path", "core:resources", "core:tray",
                                             "core:webview", "core:window", "core"}));
  for (const Manifest& m : ms) {
    if (m.name == "core") {
      // core grants nothing itself. Its default set only pulls in each family's default, in an
      // order of its own that differs from the manifest order.
      EXPECT_TRUE(m.permissions.empty());
      ASSERT_TRUE(m.default_set.has_value());
      EXPECT_EQ(m.default_set->permissions,
                (std::vector<std::string>{
                    "core:path:default", "core:event:default", "core:window:default",
                    "core:webview:default", "core:app:default", "core:image:default",
                    "core:resources:default", "core:menu:default", "core:tray:default"}));
      continue;
    }
    EXPECT_EQ(m.name, "core:" + m.family);
    ASSERT_TRUE(m.default_set.has_value()) << m.name;
    // Each command has its allow and deny permission, identifiers in kebab case.
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_EQ(id.find('_'), std::string::npos) << id;
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << id;
      const std::string& cmd = p.allow.empty() ? p.deny[0] : p.allow[0];
      std::string other = (p.allow.empty() ? "allow-" : "deny-") + kebab_case(cmd);
      EXPECT_TRUE(m.permissions.contains(other)) << m.name << " " << other;
    }
    // A default set may name only permissions of its own manifest, and only ones that allow.
    for (const auto& ref : m.default_set->permissions) {
      ASSERT_TRUE(m.permissions.contains(ref)) << m.name << " " << ref;
      EXPECT_FALSE(m.permissions.at(ref).allow.empty()) << ref;
    }
  }
}

}  // namespace
}  // namespace qvl
