/// A small program for the window tests: the real framework with the real application context
/// (splash page, permissions, global script) and the shell's status cell and command handler,
/// driven through JSON lines on standard input and reporting JSON lines on standard output.
///
/// Options: --url ADDRESS (first address of the window), --label LABEL (window label),
/// --setup-window LABEL (the window the setup hook insists on; by default the window's own),
/// --no-global-script.
/// Requests: {"id":1,"op":"status","text":"…","value":50}, {"id":2,"op":"eval","js":"return 1"}
/// (the body of an async function, run in the main frame), {"id":3,"op":"emit","event":"e",
/// "payload":…}, {"id":4,"op":"emit_many","event":"e","count":1000}, {"id":5,"op":"navigate",
/// "url":"…"}, {"id":6,"op":"navigate_watched","url":"…","first":"…"} (a load whose failure is
/// reported, optionally right after a plain one), {"id":7,"op":"focus"}, {"id":8,"op":"dirs"}.
/// Each gets {"id":…,"ok":…,"value"/"error":…}. Unasked lines: {"event":"ready"},
/// {"event":"second_instance","args":[…],"cwd":"…"},
/// {"event":"call","command":"…","args":…} (a page call that reached the command handler),
/// {"event":"load_failed","error":"…"} (a watched load failed),
/// {"event":"exit"}.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "main/app_config.h"
#include "main/command_handler.h"
#include "main/splash_assets.h"
#include "main/status.h"
#include "platform/json.h"
#include "platform/webview/testing/evaluate_script.h"

namespace {

std::mutex g_out;

void say(const qvl::Json& line) {
  std::lock_guard l(g_out);
  std::string text = qvl::write_json_compact(line);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

qvl::Json answer(const qvl::Json& id, const qvl::Result<qvl::Json>& r) {
  if (r) return {{"id", id}, {"ok", true}, {"value", *r}};
  return {{"id", id}, {"ok", false}, {"error", r.error()}};
}

qvl::Result<qvl::Json> done(const qvl::Done& d) {
  if (!d) return qvl::fail(d.error());
  return qvl::Json();
}

qvl::Result<qvl::Json> serve(qvl::AppHandle& app, const std::string& label, const qvl::Json& req) {
  std::string op = qvl::json_member(req, "op").is_string() ? req["op"].get<std::string>() : "";
  if (op == "status") {
    qvl::set_status(app, req.value("text", ""), req.value("value", 0));
    return qvl::Json();
  }
  if (op == "emit") return done(app.emit(req.value("event", ""), qvl::json_member(req, "payload")));
  if (op == "emit_many") {
    int count = req.value("count", 0);
    std::string event = req.value("event", "");
    for (int i = 0; i < count; ++i) {
      if (auto d = app.emit(event, qvl::Json(i)); !d) return qvl::fail(d.error());
    }
    return qvl::Json();
  }
  if (op == "dirs") {
    auto resources = app.resource_dir();
    auto data = app.local_data_dir();
    if (!resources || !data) return qvl::fail(!resources ? resources.error() : data.error());
    return qvl::Json{{"resource_dir", resources->string()}, {"local_data_dir", data->string()}};
  }
  auto window = app.get_window(label);
  if (!window) return qvl::fail("no hay ventana " + label);
  if (op == "eval") return qvl::evaluate_script(*window, req.value("js", ""));
  if (op == "navigate") return done(window->navigate(req.value("url", "")));
  if (op == "navigate_watched") {
    // Optionally a plain load first, so that its own events arrive after the watched request.
    if (req.contains("first")) (void)window->navigate(req.value("first", ""));
    return done(window->navigate(req.value("url", ""), [](const std::string& error) {
      say({{"event", "load_failed"}, {"error", error}});
    }));
  }
  if (op == "focus") {
    (void)window->unminimize();
    (void)window->show();
    return done(window->set_focus());
  }
  return qvl::fail("petición desconocida: " + op);
}

void read_requests(qvl::AppHandle app, std::string label) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto req = qvl::parse_json(line);
    if (!req) {
      say({{"error", req.error()}});
      continue;
    }
    // Each request on its own thread, so a slow script never holds up a status report.
    std::thread([app, label, req = *req]() mutable {
      say(answer(qvl::json_member(req, "id"), serve(app, label, req)));
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, label = "main", setup_window;
  bool global_script = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--url" && i + 1 < argc) url = argv[++i];
    if (a == "--label" && i + 1 < argc) label = argv[++i];
    if (a == "--setup-window" && i + 1 < argc) setup_window = argv[++i];
    if (a == "--no-global-script") global_script = false;
  }
  if (setup_window.empty()) setup_window = label;

  auto context = qvl::build_app_context(qvl::splash_assets());
  if (!context) {
    std::fprintf(stderr, "contexto: %s\n", context.error().c_str());
    return 101;
  }
  if (!url.empty()) context->config.windows.at(0).url = url;
  context->config.windows.at(0).label = label;
  if (!global_script) context->global_script.clear();

  qvl::AppBuilder builder;
  builder
      .single_instance([label](qvl::AppHandle& app, const std::vector<std::string>& args,
                               const std::string& cwd) {
        say({{"event", "second_instance"}, {"args", args}, {"cwd", cwd}});
        if (auto w = app.get_window(label)) {
          (void)w->unminimize();
          (void)w->show();
          (void)w->set_focus();
        }
      })
      .setup([label, setup_window](qvl::AppHandle& app) -> qvl::Done {
        if (!app.get_window(setup_window)) return qvl::fail("ventana " + setup_window);
        std::thread(read_requests, app, label).detach();
        say({{"event", "ready"}});
        return {};
      })
      .invoke_handler([](qvl::AppHandle& app, qvl::PageCall& call) {
        say({{"event", "call"}, {"command", call.command}, {"args", call.args}});
        return qvl::invoke_handler(app, call);
      });
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "no se pudo crear la app: %s\n", app.error().c_str());
    return 1;
  }
  app->run([](qvl::AppHandle&, qvl::RunEvent event) {
    if (event == qvl::RunEvent::Exit) say({{"event", "exit"}});
  });
}
