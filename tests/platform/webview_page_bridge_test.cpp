// The logic above every web-view host, against fake hosts: which page calls pass, where they
// go, and which pages get which events.
#include "platform/webview/page_bridge.h"

#include <gtest/gtest.h>

#include <map>
#include <string_view>

namespace qvl::webview {
namespace {

/// A page's address in this test's own asset origin.
constexpr std::string_view OWN = "app://own/";

class FakeHost : public WebViewHost {
 public:
  FakeHost(std::string label, uint64_t id) : id_(id) { config_.label = std::move(label); }

  const WindowConfig& config() const override { return config_; }
  uint64_t webview_id() const override { return id_; }
  bool alive() const override { return alive_; }
  PageOrigin origin_of(const std::string& url) const override {
    // A URL counts as local exactly when it starts with OWN; the URL itself is kept as given.
    return PageOrigin{url.starts_with(OWN), url};
  }
  Done navigate(const std::string& url) override { return op("navigate " + url); }
  void post_events(std::span<const EventHub::Batch> batches) override {
    for (const auto& b : batches) posted.push_back({b.frame, b.json});
  }
  Done minimize() override { return op("minimize"); }
  Done unminimize() override { return op("unminimize"); }
  Done show() override { return op("show"); }
  Done set_focus() override { return op("set_focus"); }
  Done close() override { return op("close"); }
  Done start_dragging() override { return op("start_dragging"); }
  Done toggle_maximize() override { return op("toggle_maximize"); }
  // Only window|inner_size has an answer; nullopt tells the bridge that this host cannot answer,
  // which the queries test expects to surface as "no está disponible".
  std::optional<Result<Json>> query(const std::string& command, const Json&) override {
    if (command == "window|inner_size") return Json{{"width", 1240}, {"height", 780}};
    return std::nullopt;
  }

  // ops records every window operation in call order; posted records each event batch as (frame,
  // json).
  std::vector<std::string> ops;
  std::vector<std::pair<uint64_t, std::string>> posted;
  // Tests set alive_ to false to stand for a window that has gone away. While fail_with is
  // non-empty, every later operation fails with that text.
  bool alive_ = true;
  std::string fail_with;

 private:
  // The operation is recorded before the failure check, so a failing operation still appears in
  // ops.
  Done op(std::string name) {
    ops.push_back(std::move(name));
    if (!fail_with.empty()) return fail(fail_with);
    return {};
  }
  WindowConfig config_;
  uint64_t id_;
};

// Records each answer as (true, value) for resolve and (false, value) for reject; call() expects
// exactly one per call.
struct Answer : Responder {
  void resolve(const Json& v) override { got.push_back({true, v}); }
  void reject(const Json& v) override { got.push_back({false, v}); }
  std::vector<std::pair<bool, Json>> got;
};

struct Directory : HostDirectory {
  // A std::map keeps labels sorted, so hosts() yields main before otra.
  std::map<std::string, std::shared_ptr<FakeHost>> windows;
  std::shared_ptr<WebViewHost> find(const std::string& label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<WebViewHost>> hosts() override {
    std::vector<std::shared_ptr<WebViewHost>> out;
    for (auto& [label, w] : windows) out.push_back(w);
    return out;
  }
};

AppContext test_context() {
  AppContext ctx;
  ctx.config.product_name = "Quorvel Launcher";
  ctx.config.version = "1.21.0";
  ctx.config.identifier = "com.quorvel.test";
  std::vector<Manifest> manifests = framework_manifests();
  constexpr std::string_view app_commands[] = {"api", "saluda"};
  manifests.push_back(command_manifest("", "", app_commands, std::nullopt));
  std::vector<Capability> caps = {
      {.identifier = "own",
       .windows = {"main", "otra"},
       .permissions = {"core:default", "core:window:allow-minimize", "core:window:allow-close",
                       "core:window:allow-start-dragging", "core:window:allow-toggle-maximize",
                       "core:window:allow-unminimize", "core:window:allow-set-focus", "allow-api",
                       "allow-saluda"}},
      {.identifier = "engine",
       .windows = {"main"},
       .local = false,
       .remote_urls = {"http://127.0.0.1:*/*"},
       .permissions = {"allow-api", "core:event:default"}},
  };
  auto tables = resolve_permission_tables(std::move(manifests), caps);
  // If resolution fails, the test is marked failed but still gets a context with default
  // permissions.
  EXPECT_TRUE(tables.has_value()) << tables.error();
  if (tables) ctx.permissions = std::move(*tables);
  // document_scripts is expected to return this text as its second script.
  ctx.global_script = "/* global */";
  return ctx;
}

// Member order matters: wakes precedes events because its callback captures this, and context,
// events and dir precede bridge, which is built from them.
struct Bridge {
  AppContext context = test_context();
  int wakes = 0;
  EventHub events{[this] { ++wakes; }};
  Directory dir;
  PageBridge bridge{context, events, dir};
  std::vector<PageCall> app_calls;
  /// What the application's handler does with a call it is given.
  std::function<bool(PageCall&)> app = [this](PageCall& c) {
    app_calls.push_back(c);
    if (c.command == "saluda") throw std::runtime_error("sin saludo");
    if (c.command != "api") return false;
    c.responder->resolve(Json("hecho"));
    return true;
  };

  Bridge() {
    // Each window is registered in dir by label and in events under the same id, so the bridge's
    // label lookups and the hub's web-view ids agree.
    for (auto [label, id] : {std::pair{"main", 1}, std::pair{"otra", 2}}) {
      dir.windows[label] = std::make_shared<FakeHost>(label, id);
      events.add_webview(id, label, label);
    }
  }
  FakeHost& host(const std::string& label) { return *dir.windows.at(label); }

  /// One call from `label`'s window; its one answer: resolved?, value.
  std::pair<bool, Json> call(const std::string& label, const std::string& url,
                             const std::string& command, const std::string& args = "{}",
                             uint64_t frame = 0) {
    auto answer = std::make_shared<Answer>();
    // url is the address of the document the call claims to come from, which the bridge judges;
    // frame defaults to 0, the top frame.
    bridge.handle_call(host(label), HostPageCall{frame, url, command, args}, answer, app);
    EXPECT_EQ(answer->got.size(), 1u) << command << " from " << url;
    if (answer->got.empty()) return {false, Json()};
    return answer->got.front();
  }
  std::vector<std::pair<uint64_t, std::string>> flush(const std::string& label) {
    bridge.flush_events();
    // std::exchange empties posted, so the next flush sees only new posts.
    return std::exchange(host(label).posted, {});
  }
};

// The exact rejection text expected for a command the calling page may not use.
const Json refused(const std::string& command) {
  return Json("el comando " + command + " no está permitido en esta página");
}

TEST(PageBridge, CallsAreJudgedByTheCallingDocumentAndTheCallersWindow) {
  struct Case {
    const char* window;
    const char* document;
    const char* command;
    bool passes;
  } cases[] = {
      {"main", "app://own/index.html", "api", true},
      {"otra", "app://own/index.html", "api", true},
      {"main", "http://127.0.0.1:8123/page", "api", true},
      // The engine page's grant is for window "main" only, and holds no window operation.
      {"otra", "http://127.0.0.1:8123/page", "api", false},
      {"main", "http://127.0.0.1:8123/page", "window|minimize", false},
      {"main", "https://127.0.0.1.evil.test/page", "api", false},
      {"main", "http://localhost:8123/page", "api", false},
      {"main", "app://own/index.html", "nunca", false},
      {"main", "app://own/index.html", "window|set_title", false},
  };
  for (const Case& c : cases) {
    Bridge b;
    auto [ok, value] = b.call(c.window, c.document, c.command);
    if (c.passes) {
      EXPECT_TRUE(ok) << c.command << " from " << c.document << ": " << value;
    } else {
      EXPECT_FALSE(ok) << c.command << " from " << c.document;
      EXPECT_EQ(value, refused(c.command));
      // A refused call must reach neither the application handler nor any window operation.
      EXPECT_TRUE(b.app_calls.empty());
      EXPECT_TRUE(b.host("main").ops.empty());
    }
  }
}

TEST(PageBridge, EachCallIsJudgedByTheAddressItsDocumentHasThen) {
  // One bridge, so that what it learnt of one document meets the next one from the same window.
  struct Step {
    const char* window;
    const char* document;
    const char* command;
    bool passes;
  } steps[] = {
      {"main", "http://127.0.0.1:8123/page", "api", true},
      {"main", "http://127.0.0.1:8123/page", "window|minimize", false},
      {"main", "https://127.0.0.1:8123/page", "api", false},
      {"main", "http://127.0.0.1:8123/page", "api", true},
      {"main", "app://own/index.html", "window|minimize", true},
      {"main", "http://localhost:8123/page", "window|minimize", false},
      {"main", "http://localhost:8123/page", "api", false},
      {"otra", "http://127.0.0.1:8123/page", "api", false},
      {"main", "http://127.0.0.1:8123/page", "nunca", false},
      {"main", "http://127.0.0.1:8123/page", "api", true},
      {"main", "app://own/index.html", "api", true},
  };
  Bridge b;
  for (const Step& s : steps) {
    auto [ok, value] = b.call(s.window, s.document, s.command);
    EXPECT_EQ(ok, s.passes) << s.command << " from " << s.document << " in " << s.window;
    if (!s.passes) {
      EXPECT_EQ(value, refused(s.command));
    }
  }
}

TEST(PageBridge, ApplicationCommandsReachTheHandlerWithTheirArguments) {
  Bridge b;
  // The args text is parsed before reaching the handler, so the recorded args compare equal to a
  // Json object.
  EXPECT_EQ(b.call("main", "app://own/index.html", "api", R"({"ruta":"/x","n":[1,2]})"),
            std::pair(true, Json("hecho")));
  ASSERT_EQ(b.app_calls.size(), 1u);
  EXPECT_EQ(b.app_calls[0].command, "api");
  EXPECT_EQ(b.app_calls[0].args, (Json{{"ruta", "/x"}, {"n", {1, 2}}}));

  struct Case {
    const char* command;
    const char* args;
    Json answer;
  } failures[] = {
      {"api", "{no json", Json()},  // the text comes from the parser
      {"saluda", "{}", Json("error interno: sin saludo")},
  };
  // Unparsable args are rejected with "argumentos no válidos: " followed by the parser's text, and
  // an exception from the handler becomes "error interno: " plus its message.
  for (const Case& c : failures) {
    auto [ok, value] = b.call("main", "app://own/index.html", c.command, c.args);
    EXPECT_FALSE(ok) << c.command;
    if (c.answer.is_null())
      EXPECT_TRUE(value.get<std::string>().starts_with("argumentos no válidos: ")) << value;
    else
      EXPECT_EQ(value, c.answer);
  }

  // A handler that does not take the call, or none at all.
  b.app = [](PageCall&) { return false; };
  // A handler that declines the call and no handler at all give the same "no existe" answer.
  EXPECT_EQ(b.call("main", "app://own/index.html", "api"),
            std::pair(false, Json("el comando api no existe")));
  b.app = nullptr;
  EXPECT_EQ(b.call("main", "app://own/index.html", "api"),
            std::pair(false, Json("el comando api no existe")));
}

TEST(PageBridge, WindowOperationsActOnTheNamedWindowElseOnTheCaller) {
  struct Case {
    const char* command;
    const char* args;
    const char* window;  // whose operation runs
    const char* op;
  } cases[] = {
      {"window|minimize", "{}", "main", "minimize"},
      {"window|minimize", R"({"label":"otra"})", "otra", "minimize"},
      {"window|close", R"({"label":"main"})", "main", "close"},
      {"window|start_dragging", R"({"label":"main"})", "main", "start_dragging"},
      {"window|toggle_maximize", "{}", "main", "toggle_maximize"},
      {"window|internal_toggle_maximize", R"({"label":"main"})", "main", "toggle_maximize"},
      {"window|unminimize", R"({"label":"otra"})", "otra", "unminimize"},
      {"window|set_focus", "{}", "main", "set_focus"},
  };
  for (const Case& c : cases) {
    Bridge b;
    // A successful operation resolves with a null Json.
    EXPECT_EQ(b.call("main", "app://own/index.html", c.command, c.args), std::pair(true, Json()))
        << c.command;
    // The other window must have recorded nothing.
    for (const char* label : {"main", "otra"})
      EXPECT_EQ(b.host(label).ops, label == std::string_view(c.window)
                                       ? std::vector<std::string>{c.op}
                                       : std::vector<std::string>{})
          << c.command << " " << label;
  }

  Bridge b;
  // An unknown label is rejected with a message that names it.
  EXPECT_EQ(b.call("main", "app://own/index.html", "window|minimize", R"({"label":"nadie"})"),
            std::pair(false, Json("no hay ninguna ventana nadie")));
  // A window that is no longer alive counts as missing, and its close never runs, as the empty ops
  // below confirm.
  b.host("otra").alive_ = false;
  EXPECT_EQ(b.call("main", "app://own/index.html", "window|close", R"({"label":"otra"})"),
            std::pair(false, Json("no hay ninguna ventana otra")));
  EXPECT_TRUE(b.host("otra").ops.empty());
  // A host's failure text is passed through unchanged as the rejection.
  b.host("main").fail_with = "no hay ninguna pulsación en curso";
  EXPECT_EQ(b.call("main", "app://own/index.html", "window|start_dragging"),
            std::pair(false, Json("no hay ninguna pulsación en curso")));
}

TEST(PageBridge, FrameworkQueriesAreSharedOrTheHostsOrNotAvailable) {
  Bridge b;
  struct Case {
    const char* command;
    bool ok;
    Json answer;
  } cases[] = {
      {"app|name", true, Json("Quorvel Launcher")},
      {"app|version", true, Json("1.21.0")},
      {"app|identifier", true, Json("com.quorvel.test")},
      {"app|app_framework_version", true, Json(std::string(FRAMEWORK_VERSION))},
      {"app|bundle_type", true, Json()},
      {"app|supports_multiple_windows", true, Json(true)},
      {"window|get_all_windows", true, Json::array({"main", "otra"})},
      {"window|inner_size", true, Json{{"width", 1240}, {"height", 780}}},
      {"window|title", false, Json("el comando window|title no está disponible")},
      {"window|activity_name", false, Json("solo está disponible en sistemas móviles")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(b.call("main", "app://own/index.html", c.command), std::pair(c.ok, c.answer))
        << c.command;
}

TEST(PageBridge, EventsReachTheListeningFramesOfLiveWindowsOnly) {
  Bridge b;
  const std::string own = "app://own/index.html";
  // Listens from the given frame of window's own page; the resolved value is the listener id, used
  // later to unlisten.
  auto listen = [&](const std::string& window, uint64_t frame, const char* event) {
    auto [ok, id] =
        b.call(window, own, "event|listen", R"({"event":")" + std::string(event) + "\"}", frame);
    EXPECT_TRUE(ok) << id;
    return id;
  };
  listen("main", 0, "estado");
  Json in_frame = listen("main", 7, "estado");
  listen("otra", 0, "otro");

  EXPECT_EQ(b.call("main", own, "event|emit", R"({"event":"estado","payload":[1]})"),
            std::pair(true, Json()));
  // The page emit queued events into an empty queue, so exactly one wake fired.
  EXPECT_EQ(b.wakes, 1);
  using Posts = std::vector<std::pair<uint64_t, std::string>>;
  // Both listening frames of main get the estado event; otra listens only for otro and gets
  // nothing.
  EXPECT_EQ(b.flush("main"), (Posts{{0, R"([["estado",[1]]])"}, {7, R"([["estado",[1]]])"}}));
  EXPECT_TRUE(b.host("otra").posted.empty());

  // Unlistening is per frame: another frame cannot drop frame 7's listener.
  EXPECT_TRUE(
      b.call("main", own, "event|unlisten", R"({"eventId":)" + in_frame.dump() + "}", 0).first);
  // The unlisten above came from frame 0 with frame 7's id; it resolved, yet frame 7 still
  // receives this emit, while frame 0 keeps its own listener.
  ASSERT_TRUE(b.events.emit({}, "estado", 2));
  EXPECT_EQ(b.flush("main"), (Posts{{0, R"([["estado",2]])"}, {7, R"([["estado",2]])"}}));

  // A frame showing a new document has no listeners; a window that went gets nothing.
  b.bridge.frame_reset(b.host("main"), 7);
  // frame_reset has dropped frame 7's listeners, and otra, though it listens for otro, is not
  // alive and gets no posts.
  b.host("otra").alive_ = false;
  ASSERT_TRUE(b.events.emit({}, "estado", 3));
  ASSERT_TRUE(b.events.emit({}, "otro", 3));
  EXPECT_EQ(b.flush("main"), (Posts{{0, R"([["estado",3]])"}}));
  EXPECT_TRUE(b.host("otra").posted.empty());

  // Emitting to one window's label.
  b.host("otra").alive_ = true;
  EXPECT_TRUE(b.call("main", own, "event|emit_to",
                     R"({"target":{"kind":"Window","label":"otra"},"event":"otro","payload":4})")
                  .first);
  b.bridge.flush_events();
  // Only payload 4 arrives: the otro event emitted while otra was not alive was not kept for
  // later.
  EXPECT_EQ(b.host("otra").posted, (Posts{{0, R"([["otro",4]])"}}));
  EXPECT_TRUE(b.host("main").posted.empty());

  // A name that fails validation, a non-string name and a missing name all get the same rejection.
  for (const char* bad : {R"({"event":"no vale"})", R"({"event":3})", R"({})"})
    EXPECT_EQ(b.call("main", own, "event|listen", bad),
              std::pair(false, Json("nombre de evento no válido")))
        << bad;
}

TEST(PageBridge, DocumentScriptsNameTheWindowAndComeBeforeTheDragRegions) {
  AppContext ctx = test_context();
  // Expected order: a metadata script naming the window label, then the global script, then the
  // drag-region script. An empty global script is left out, leaving two scripts.
  auto scripts = document_scripts(ctx, "main");
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_NE(scripts[0].find("__QUORVEL_METADATA__"), std::string::npos);
  EXPECT_NE(scripts[0].find(R"(label:"main")"), std::string::npos);
  EXPECT_EQ(scripts[1], "/* global */");
  EXPECT_NE(scripts[2].find("data-quorvel-drag-region"), std::string::npos);
  ctx.global_script.clear();
  EXPECT_EQ(document_scripts(ctx, "main").size(), 2u);
}

}  // namespace
}  // namespace qvl::webview
