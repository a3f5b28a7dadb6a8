// The Windows window with a stand-in for its web view, under a real display: its size, its
// missing frame, its bounds, the operations, and a drag region moving it through the system's
// move loop. The stand-in is a child window that fills the client area, as the web view does,
// and talks to the shell through the same page channel, with the asset origin's address.
#include <windows.h>
// After windows.h, whose types it uses.
#include <windowsx.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "main/capabilities.h"
#include "platform/webview/main_thread.h"
#include "platform/webview/page_bridge.h"
#include "platform/webview/win32/asset_origin_win32.h"
#include "platform/webview/win32/page_channel_win32.h"
#include "platform/webview/win32/window_win32.h"

namespace qvl::webview::win32 {
namespace {

using namespace std::chrono_literals;

/// The stand-in page marks its top band as a drag region, as the splash page's header is.
constexpr int DRAG_REGION_HEIGHT = 40;
constexpr char PAGE_URL[] = "https://quorvel.localhost/index.html";

class StandInPage;

// Host directory holding at most one window; find returns it only when the label matches.
struct Shell : HostDirectory {
  AppContext context;
  // The hub posts each flush to the main thread, so events reach the page from the window thread;
  // bridge and channel refer to members declared above them, so this order must stay.
  EventHub events{[this] { post_to_main([this] { bridge.flush_events(); }); }};
  PageBridge bridge{context, events, *this};
  PageChannel channel{bridge, nullptr};
  std::shared_ptr<Win32Window> window;
  int destroyed = 0;

  Shell() {
    auto tables = try_build_permission_tables();
    // A failure is reported, but the shell is still built with default permissions, and later
    // calls may then be refused.
    EXPECT_TRUE(tables.has_value()) << tables.error();
    if (tables) context.permissions = std::move(*tables);
  }
  std::shared_ptr<WebViewHost> find(const std::string& label) override {
    return window && window->label() == label ? window : nullptr;
  }
  std::vector<std::shared_ptr<WebViewHost>> hosts() override {
    if (!window) return {};
    return {window};
  }
};

/// What the page got back through the channel.
std::vector<std::string> g_posted;

class StandInPage : public WindowContent {
 public:
  // The window class is registered once per process; GWLP_USERDATA points back to this object so
  // that proc can find it.
  StandInPage(Shell& shell, HWND parent) : shell_(shell) {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
      wc.lpszClassName = L"QuorvelStandInPage";
      return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    hwnd_ = CreateWindowExW(0, L"QuorvelStandInPage", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                            parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~StandInPage() override {
    // Clearing the pointer sends any later message straight to DefWindowProcW instead of to a
    // destroyed object.
    if (IsWindow(hwnd_)) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  }
  void place(RECT client) override {
    MoveWindow(hwnd_, client.left, client.top, client.right - client.left,
               client.bottom - client.top, TRUE);
    placed = client;
  }
  Done navigate(const std::string& url) override {
    navigated.push_back(url);
    return {};
  }
  Done post(uint64_t frame, const std::string& json) override {
    // Each reply is kept as "frame json"; frame 0 is the main frame.
    g_posted.push_back(std::to_string(frame) + " " + json);
    return {};
  }

  /// The page's own call, as its script would make it.
  void call(const std::string& command, const std::string& args) {
    // Ids count up from 1 per page, so a test's first call gets reply id 1.
    Json message{{"kind", "invoke"}, {"id", ++next_id_}, {"cmd", command}, {"args", args}};
    shell_.channel.receive(*shell_.window, 0, PAGE_URL, write_json_compact(message));
  }

  RECT placed{};
  std::vector<std::string> navigated;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<StandInPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The drag script: a primary press on the marked region asks the shell to move the window.
    if (self && message == WM_LBUTTONDOWN && GET_Y_LPARAM(lparam) < DRAG_REGION_HEIGHT) {
      self->call("window|start_dragging", R"({"label":"main"})");
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  Shell& shell_;
  HWND hwnd_ = nullptr;
  int next_id_ = 0;
};

/// Runs the window thread's messages for `d`, or until `done` says so.
void pump_for(std::chrono::milliseconds d, const std::function<bool()>& done = nullptr) {
  // Queued messages are dispatched, `done` is checked, and the thread waits up to 10 ms for new
  // input; the deadline ends the loop even when `done` never holds.
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done && done()) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

struct Opened {
  Shell shell;
  StandInPage* page = nullptr;

  Opened() {
    // The test thread becomes the main thread before the window exists, so the window belongs to
    // the thread that pumps its messages.
    bind_main_thread();
    WindowConfig config{.label = "main",
                        .url = "index.html",
                        .title = "Quorvel Launcher",
                        .width = 1240,
                        .height = 780,
                        .min_width = 980,
                        .min_height = 640,
                        .center = true,
                        .decorations = false};
    Win32Window::Callbacks callbacks{
        .destroyed = [this](Win32Window&) { ++shell.destroyed; },
        .origin_of = [](const std::string& url) { return page_origin_of(url); },
        .resolve_url = [](const std::string& url) { return resolve_window_url(url); },
    };
    shell.window = std::make_shared<Win32Window>(config, 1, std::move(callbacks));
    // Registered under the same id 1 given to the window above.
    shell.events.add_webview(1, "main", "main");
    Done made = shell.window->create();
    EXPECT_TRUE(made.has_value()) << made.error();
    // The page is made after create() because it needs the window's handle as parent.
    auto owned = std::make_unique<StandInPage>(shell, shell.window->hwnd());
    page = owned.get();
    shell.window->set_content(std::move(owned));
    EXPECT_TRUE(shell.window->show());
    EXPECT_TRUE(shell.window->set_focus());
    // The pump lets showing, focus and placement settle; replies from that start are dropped so
    // each test begins with none.
    pump_for(500ms);
    g_posted.clear();
  }
  ~Opened() {
    // A test may have closed the window already; the pump then runs the destruction messages.
    if (shell.window->alive()) DestroyWindow(shell.window->hwnd());
    pump_for(100ms);
  }
  HWND hwnd() const { return shell.window->hwnd(); }
  RECT rect() const {
    RECT r{};
    GetWindowRect(hwnd(), &r);
    return r;
  }
};

int width(RECT r) {
  return r.right - r.left;
}
int height(RECT r) {
  return r.bottom - r.top;
}

TEST(Win32Window, OpensFramelessAtTheConfiguredSizeCentredAndBounded) {
  Opened o;
  UINT dpi = GetDpiForWindow(o.hwnd());
  RECT outer = o.rect();
  EXPECT_EQ(width(outer), scaled(1240, dpi));
  EXPECT_EQ(height(outer), scaled(780, dpi));

  // Frameless: the client area is the whole window, and there is no caption.
  RECT client{};
  GetClientRect(o.hwnd(), &client);
  EXPECT_EQ(width(client), width(outer));
  EXPECT_EQ(height(client), height(outer));
  POINT origin{0, 0};
  ClientToScreen(o.hwnd(), &origin);
  EXPECT_EQ(origin.x, outer.left);
  EXPECT_EQ(origin.y, outer.top);
  LONG style = GetWindowLongW(o.hwnd(), GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_NE(style & WS_THICKFRAME, 0);  // still resizable
  // The page fills it.
  EXPECT_EQ(width(o.page->placed), width(client));
  EXPECT_EQ(height(o.page->placed), height(client));

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(o.hwnd(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT work = monitor.rcWork;
  // Centred in the work area: the left and right gaps may differ by 1 pixel when the leftover
  // space is odd.
  EXPECT_LE(std::abs((outer.left - work.left) - (work.right - outer.right)), 1);
  EXPECT_LE(std::abs((outer.top - work.top) - (work.bottom - outer.bottom)), 1);

  // Smaller than the minimum is refused, larger is taken.
  SetWindowPos(o.hwnd(), nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
  pump_for(100ms);
  EXPECT_EQ(width(o.rect()), scaled(980, dpi));
  EXPECT_EQ(height(o.rect()), scaled(640, dpi));
  SetWindowPos(o.hwnd(), nullptr, 0, 0, 1100, 700, SWP_NOMOVE | SWP_NOZORDER);
  pump_for(100ms);
  EXPECT_EQ(width(o.rect()), 1100);
  EXPECT_EQ(height(o.rect()), 700);
}

/// Presses the primary button at `from` (screen), moves to `to`, releases.
void drag(POINT from, POINT to) {
  auto send = [](POINT p, DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    // Absolute input is normalised to 0..65535 across the primary screen: pixel 0 maps to 0, the
    // last pixel to 65535.
    in.mi.dx = MulDiv(p.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    in.mi.dy = MulDiv(p.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    in.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
    SendInput(1, &in, sizeof in);
  };
  // The pointer rests over the start before the press, and the press before the ten moves, so each
  // arrives as its own step.
  send(from, 0);
  std::this_thread::sleep_for(150ms);
  send(from, MOUSEEVENTF_LEFTDOWN);
  std::this_thread::sleep_for(300ms);
  for (int step = 1; step <= 10; ++step) {
    POINT p{from.x + (to.x - from.x) * step / 10, from.y + (to.y - from.y) * step / 10};
    send(p, 0);
    std::this_thread::sleep_for(40ms);
  }
  std::this_thread::sleep_for(200ms);
  send(to, MOUSEEVENTF_LEFTUP);
}

TEST(Win32Window, ADragRegionMovesTheWindowAndTheRestOfThePageDoesNot) {
  Opened o;
  RECT before = o.rect();
  struct Case {
    int y;  // of the press, in the window
    bool moves;
  } cases[] = {{DRAG_REGION_HEIGHT * 3, false}, {DRAG_REGION_HEIGHT / 2, true}};
  for (const Case& c : cases) {
    before = o.rect();
    POINT from{before.left + 300, before.top + c.y};
    POINT to{from.x + 120, from.y + 70};
    std::atomic<bool> done{false};
    // Input is sent from another thread because the test thread has to keep pumping messages while
    // the system moves the window.
    std::thread input([&] {
      drag(from, to);
      done = true;
    });
    pump_for(10s, [&] { return done.load(); });
    input.join();
    pump_for(300ms);
    RECT after = o.rect();
    if (c.moves) {
      EXPECT_EQ(after.left - before.left, 120);
      EXPECT_EQ(after.top - before.top, 70);
      EXPECT_EQ(width(after), width(before));
      // The page's call was answered, without error.
      ASSERT_FALSE(g_posted.empty());
      // The start_dragging reply with id 1, the page's first call; the preceding case made none.
      EXPECT_EQ(g_posted.back(), R"(0 {"id":1,"kind":"reply","ok":true,"value":"null"})");
    } else {
      EXPECT_EQ(after.left, before.left);
      EXPECT_EQ(after.top, before.top);
      // g_posted is not cleared between cases, so this case must leave it empty for the next one's
      // checks.
      EXPECT_TRUE(g_posted.empty());
    }
  }
}

TEST(Win32Window, OperationsFromThePageAndTheShell) {
  Opened o;
  // Without a press under way there is nothing to move with.
  o.page->call("window|start_dragging", R"({"label":"main"})");
  // With no press under way the call is refused with an error reply, not ignored.
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(
      g_posted[0],
      R"(0 {"id":1,"kind":"reply","ok":false,"value":"\"no hay ninguna pulsación en curso\""})");

  o.page->call("window|toggle_maximize", "{}");
  pump_for(300ms);
  EXPECT_TRUE(IsZoomed(o.hwnd()));
  o.page->call("window|toggle_maximize", "{}");
  pump_for(300ms);
  EXPECT_FALSE(IsZoomed(o.hwnd()));

  o.page->call("window|minimize", "{}");
  pump_for(300ms);
  EXPECT_TRUE(IsIconic(o.hwnd()));
  // The second copy's way back: from another thread, as the one-copy guard calls.
  std::atomic<bool> back{false};
  // Called from another thread; the test thread keeps pumping so any work those calls hand to the
  // window thread can run.
  std::thread second([&] {
    EXPECT_TRUE(o.shell.window->unminimize());
    EXPECT_TRUE(o.shell.window->show());
    EXPECT_TRUE(o.shell.window->set_focus());
    back = true;
  });
  pump_for(5s, [&] { return back.load(); });
  second.join();
  EXPECT_FALSE(IsIconic(o.hwnd()));
  EXPECT_TRUE(IsWindowVisible(o.hwnd()));

  // Navigation resolves relative addresses into the asset origin.
  std::atomic<bool> navigated{false};
  std::thread shell([&] {
    EXPECT_TRUE(o.shell.window->navigate("index.html"));
    navigated = true;
  });
  pump_for(5s, [&] { return navigated.load(); });
  shell.join();
  ASSERT_FALSE(o.page->navigated.empty());
  // The relative address reaches the page as the asset origin's full address.
  EXPECT_EQ(o.page->navigated.back(), PAGE_URL);

  g_posted.clear();
  o.page->call("window|close", "{}");
  pump_for(500ms);
  EXPECT_FALSE(o.shell.window->alive());
  EXPECT_EQ(o.shell.destroyed, 1);
  // Exactly one reply, the close call's own, posted before the window was destroyed.
  EXPECT_EQ(g_posted.size(), 1u);  // answered before the window went
  // Once destroyed, window operations fail.
  EXPECT_FALSE(o.shell.window->minimize());
}

TEST(Win32Window, PageChannelAnswersCallsCarriesEventsAndForgetsOldDocuments) {
  Opened o;
  auto receive = [&](const std::string& json) {
    o.shell.channel.receive(*o.shell.window, 0, PAGE_URL, json);
  };
  // Not channel messages: nothing is answered.
  for (const char* junk : {"no es json", "[1]", R"({"kind":"otro"})",
                           R"({"kind":"invoke","id":"x","cmd":"app|name","args":"{}"})"})
    receive(junk);
  EXPECT_TRUE(g_posted.empty());
  // A numeric id with a non-text command is answered with an error, since the reply has an id to
  // carry.
  receive(R"({"kind":"invoke","id":5,"cmd":3,"args":"{}"})");
  receive(R"({"kind":"invoke","id":6,"cmd":"event|listen","args":"{\"event\":\"estado\"}"})");
  ASSERT_EQ(g_posted.size(), 2u);
  EXPECT_EQ(g_posted[0], R"(0 {"id":5,"kind":"reply","ok":false,"value":"\"llamada no válida\""})");
  EXPECT_TRUE(g_posted[1].starts_with(R"(0 {"id":6,"kind":"reply","ok":true,"value":)"))
      << g_posted[1];

  g_posted.clear();
  ASSERT_TRUE(o.shell.events.emit({}, "estado", Json::array({"Abriendo", 1})));
  // Events are batched and flushed on the window thread, so the test pumps until the batch
  // arrives.
  pump_for(2s, [] { return !g_posted.empty(); });
  EXPECT_EQ(g_posted, std::vector<std::string>{
                          R"(0 {"batch":"[[\"estado\",[\"Abriendo\",1]]]","kind":"events"})"});

  // A new document in the frame announces itself: the old one's listeners go.
  g_posted.clear();
  // A hello from the frame drops the listeners registered above, and the next event reaches no
  // one.
  receive(R"({"kind":"hello"})");
  ASSERT_TRUE(o.shell.events.emit({}, "estado", 2));
  pump_for(500ms);
  EXPECT_TRUE(g_posted.empty());
}

TEST(Win32Window, AssetOriginAndCallingDocuments) {
  EXPECT_EQ(resolve_window_url("index.html"), PAGE_URL);
  EXPECT_EQ(resolve_window_url("http://127.0.0.1:8000/"), "http://127.0.0.1:8000/");
  // Only https on the exact host, case-insensitive, with the default port and no user part counts
  // as local; the key is the percent-decoded path, empty for "%00" or a malformed escape.
  struct Case {
    const char* url;
    bool local;
    std::optional<std::string> key;
  } cases[] = {
      {"https://quorvel.localhost/index.html", true, "/index.html"},
      {"https://QUORVEL.localhost/a%20b.png", true, "/a b.png"},
      {"https://quorvel.localhost", true, "/"},
      {"https://quorvel.localhost/%00", true, std::nullopt},
      {"https://quorvel.localhost/%zz", true, std::nullopt},
      {"http://quorvel.localhost/index.html", false, std::nullopt},
      {"https://quorvel.localhost:444/index.html", false, std::nullopt},
      {"https://u@quorvel.localhost/index.html", false, std::nullopt},
      {"https://quorvel.localhost.evil.test/index.html", false, std::nullopt},
      {"http://127.0.0.1:8123/", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_origin_of(c.url).local, c.local) << c.url;
    EXPECT_EQ(page_origin_of(c.url).url, c.url);
    EXPECT_EQ(asset_key_of(c.url), c.key) << c.url;
  }
}

}  // namespace
}  // namespace qvl::webview::win32
