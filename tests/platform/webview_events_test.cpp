/*
 * Exercises EventHub, which routes named events with JSON payloads to the listening frames of
 * registered web views and queues them until a flush. Each test builds a Hub fixture that
 * registers two web views, then calls listen, unlisten and emit. It then reads the batches handed
 * to flush: one per listening (webview, frame) pair, holding that frame's events as a JSON array
 * of [name, payload] pairs in emission order. The wake callback given at construction counts how
 * often the hub signals that its queue stopped being empty. The tests check it alongside name
 * validation, target selection, in-process listeners and ordering across threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/webview/events.h"

namespace qvl::webview {
namespace {

using Batches = std::vector<EventHub::Batch>;

// Fixture shared by the tests: web view 1 labelled main and web view 2 labelled otra, with wakes
// counting the hub's wake callbacks.
struct Hub {
  int wakes = 0;
  // The lambda captures this and bumps wakes, so wakes must be declared before hub, since members
  // are initialized in declaration order.
  EventHub hub{[this] { ++wakes; }};
  Hub() {
    hub.add_webview(1, "main", "main");
    hub.add_webview(2, "otra", "otra");
  }
  Batches flush() {
    Batches out;
    // flush hands its batches to the callback by reference; copying them into out lets the test
    // inspect them after flush returns.
    hub.flush([&](Batches& b) { out = b; });
    return out;
  }
};

// Builds a target; the label defaults to empty for kinds such as Any and App that are used here
// without one.
EventTarget to(EventTarget::Kind kind, std::string label = "") {
  return EventTarget{kind, std::move(label)};
}

TEST(WebviewEvents, OnlyListeningFramesGetABatchInEmissionOrder) {
  Hub h;
  h.hub.listen(1, 10, "estado", {});
  h.hub.listen(1, 11, "qvl", {});
  ASSERT_TRUE(h.hub.emit({}, "estado", Json::array({"Abriendo…", 100})));
  // The payload object is built with b before a, yet the expected text has a before b, so object
  // keys come out sorted.
  ASSERT_TRUE(h.hub.emit({}, "qvl", Json{{"b", 2}, {"a", 1}}));
  // No frame listens for this name; emit still returns true and simply yields no batch.
  ASSERT_TRUE(h.hub.emit({}, "nadie", 1));
  ASSERT_TRUE(h.hub.emit({}, "estado", Json::array({"x", -2})));
  // Two batches: frame 10 collects both estado events in order, and frame 11 gets its single qvl
  // event.
  Batches b = h.flush();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].webview, 1u);
  EXPECT_EQ(b[0].frame, 10u);
  EXPECT_EQ(b[0].json, R"([["estado",["Abriendo…",100]],["estado",["x",-2]]])");
  EXPECT_EQ(b[1].frame, 11u);
  EXPECT_EQ(b[1].json, R"([["qvl",{"a":1,"b":2}]])");
  // The queue is empty afterwards.
  EXPECT_TRUE(h.flush().empty());
}

TEST(WebviewEvents, TwoListenersInOneFrameGetEachEventOnce) {
  Hub h;
  h.hub.listen(1, 10, "qvl", {});
  // A second listen for the same name on the same frame does not double delivery: the batch below
  // holds 7 once.
  h.hub.listen(1, 10, "qvl", {});
  ASSERT_TRUE(h.hub.emit({}, "qvl", 7));
  Batches b = h.flush();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].json, R"([["qvl",7]])");
}

TEST(WebviewEvents, TargetsChooseTheWebviews) {
  using K = EventTarget::Kind;
  // Each case lists the web views expected to get a batch when both listen for e. Any reaches
  // both, the label kinds reach the view whose label matches, and an unknown label or App reaches
  // none.
  struct Case {
    EventTarget target;
    std::vector<uint64_t> webviews;
  } cases[] = {
      {to(K::Any), {1, 2}},
      {to(K::AnyLabel, "main"), {1}},
      {to(K::Window, "otra"), {2}},
      {to(K::Webview, "main"), {1}},
      {to(K::WebviewWindow, "otra"), {2}},
      {to(K::AnyLabel, "ninguna"), {}},
      {to(K::App), {}},
  };
  for (const auto& c : cases) {
    Hub h;
    h.hub.listen(1, 10, "e", {});
    h.hub.listen(2, 20, "e", {});
    ASSERT_TRUE(h.hub.emit(c.target, "e", nullptr));
    std::vector<uint64_t> got;
    for (const auto& b : h.flush()) got.push_back(b.webview);
    // Casting the kind to int and printing the label identifies which case failed.
    EXPECT_EQ(got, c.webviews) << static_cast<int>(c.target.kind) << " " << c.target.label;
  }
}

TEST(WebviewEvents, ListenerTargetNarrowsWhatItAccepts) {
  using K = EventTarget::Kind;
  Hub h;
  // This listener is narrowed to Window main, yet an untargeted emit, an AnyLabel main emit and a
  // Webview main emit all reach it, in one batch in order.
  h.hub.listen(1, 10, "e", to(K::Window, "main"));
  ASSERT_TRUE(h.hub.emit({}, "e", 1));                       // to everyone: accepted
  ASSERT_TRUE(h.hub.emit(to(K::AnyLabel, "main"), "e", 2));  // to its label: accepted
  ASSERT_TRUE(h.hub.emit(to(K::Webview, "main"), "e", 3));   // same label, other kind: accepted
  Batches b = h.flush();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].json, R"([["e",1],["e",2],["e",3]])");
}

TEST(WebviewEvents, UnlistenOnlyFromTheSameFrame) {
  Hub h;
  // unlisten must match the web view, the frame and the id; the three mismatching calls below are
  // ignored, so the listener still gets event 1.
  uint64_t id = h.hub.listen(1, 10, "e", {});
  h.hub.unlisten(1, 11, id);  // another frame of the same page
  h.hub.unlisten(2, 10, id);  // another web view
  h.hub.unlisten(1, 10, id + 100);
  ASSERT_TRUE(h.hub.emit({}, "e", 1));
  EXPECT_EQ(h.flush().size(), 1u);
  h.hub.unlisten(1, 10, id);
  ASSERT_TRUE(h.hub.emit({}, "e", 2));
  EXPECT_TRUE(h.flush().empty());
}

TEST(WebviewEvents, NewDocumentsAndClosedWebviewsLoseTheirListeners) {
  Hub h;
  h.hub.listen(1, 10, "e", {});
  h.hub.listen(1, 11, "e", {});
  h.hub.listen(2, 20, "e", {});
  // forget_frame drops only frame 10's listeners and remove_webview drops all of web view 2's,
  // leaving frame 11 as the only receiver.
  h.hub.forget_frame(1, 10);
  h.hub.remove_webview(2);
  ASSERT_TRUE(h.hub.emit({}, "e", 1));
  Batches b = h.flush();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].frame, 11u);
}

TEST(WebviewEvents, InProcessListenersComeAfterThePages) {
  Hub h;
  h.hub.listen(1, 10, "e", {});
  std::vector<std::string> order;
  // The in-process listener receives the event name and payload directly; payload.dump() renders 1
  // as "1".
  h.hub.listen_in_process("e", [&](const std::string& event, const Json& payload) {
    order.push_back("in-process " + event + " " + payload.dump());
  });
  ASSERT_TRUE(h.hub.emit({}, "e", 1));
  // An App target reaches the in-process listener but no page, so payload 2 appears only in an
  // in-process entry.
  ASSERT_TRUE(h.hub.emit(to(EventTarget::Kind::App), "e", 2));
  h.hub.flush([&](Batches& b) { order.push_back("pages " + b[0].json); });
  // Page batches are handed out first, and in-process listeners run afterwards in emission order.
  EXPECT_EQ(order,
            (std::vector<std::string>{"pages [[\"e\",1]]", "in-process e 1", "in-process e 2"}));
}

TEST(WebviewEvents, NamesAreChecked) {
  // The accepted samples use ASCII letters, digits, '-', '/', ':' and '_'; empty names, spaces,
  // dots, non-ASCII letters and newlines are rejected.
  for (const char* ok : {"estado", "qvl", "a-b/c:d_e", "X1"}) EXPECT_TRUE(valid_event_name(ok));
  for (const char* bad : {"", "con espacio", "punto.", "ñ", "a\nb"})
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  Hub h;
  // A rejected name makes emit return false and queue nothing, so no wake fires.
  EXPECT_FALSE(h.hub.emit({}, "mal nombre", 1));
  EXPECT_EQ(h.wakes, 0);
}

TEST(WebviewEvents, OneWakePerQueueThatStopsBeingEmpty) {
  Hub h;
  h.hub.listen(1, 10, "e", {});
  // A hundred emits into an empty queue wake once; after flush empties it, the next emit wakes
  // again, giving 2.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(h.hub.emit({}, "e", i));
  EXPECT_EQ(h.wakes, 1);
  h.flush();
  ASSERT_TRUE(h.hub.emit({}, "e", 0));
  EXPECT_EQ(h.wakes, 2);
}

TEST(WebviewEvents, EmissionsFromManyThreadsKeepEachThreadsOrder) {
  Hub h;
  h.hub.listen(1, 10, "e", {});
  // Four threads each emit 2000 [t, i] payloads. Interleaving between threads is free, but each
  // thread's i values must arrive as 0, 1, 2 and so on.
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(h.hub.emit({}, "e", Json::array({t, i})));
    });
  for (auto& t : threads) t.join();
  Batches b = h.flush();
  ASSERT_EQ(b.size(), 1u);
  Json events = Json::parse(b[0].json);
  ASSERT_EQ(events.size(), size_t{kThreads * kEach});
  // next[t] is the index expected next from thread t; any gap or reordering within a thread fails
  // the check.
  std::vector<int> next(kThreads, 0);
  for (const Json& e : events) {
    // e[0] is the event name and e[1] the payload [t, i].
    int t = e[1][0], i = e[1][1];
    EXPECT_EQ(i, next[t]++);
  }
}

TEST(WebviewEvents, Targets) {
  // A null target means Any, a bare string means AnyLabel with that label, and an object names the
  // kind and, where needed, the label.
  EXPECT_EQ(parse_event_target(nullptr)->kind, EventTarget::Kind::Any);
  auto label = parse_event_target("main");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->kind, EventTarget::Kind::AnyLabel);
  EXPECT_EQ(label->label, "main");
  auto window = parse_event_target(Json{{"kind", "Window"}, {"label", "main"}});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->kind, EventTarget::Kind::Window);
  EXPECT_EQ(parse_event_target(Json{{"kind", "App"}})->kind, EventTarget::Kind::App);
  // Rejected inputs: a number, Window without a label, an unknown kind, and a label without a
  // kind.
  for (const Json& bad :
       {Json(3), Json{{"kind", "Window"}}, Json{{"kind", "Nada"}}, Json{{"label", "main"}}})
    EXPECT_FALSE(parse_event_target(bad)) << bad.dump();
}

}  // namespace
}  // namespace qvl::webview
