/*
 * Checks each page call against the permission tables, then sends it either to the framework's own
 * "<family>|<command>" commands or to the application's handler, and answers through the call's
 * responder. Permission answers are kept per web view in decisions_ and dropped when that web
 * view's document address or label changes. Window commands act on the window a "label" argument
 * names, else on the caller's. Event commands go through the shared EventHub, and flush_events
 * drains it into one post per live web view. document_scripts gives each document its scripts in
 * order: metadata, the application's global script if there is one, then the drag script.
 */
#include "platform/webview/page_bridge.h"

#include <map>
#include <unordered_map>

#include "platform/webview/global_script.h"

namespace qvl::webview {
namespace {

/// Which window and web view the page is in, for the scripts that need to name them.
std::string metadata_script(const std::string& label) {
  // The label is written as a JSON string literal, so a quote or backslash in it stays inside the
  // script's string; the same text names both the window and the web view.
  std::string l = write_json_compact(Json(label));
  // The property is defined with only a value, so it is neither writable nor configurable, and the
  // frozen objects cannot be changed: page code cannot swap the labels.
  return "Object.defineProperty(window,'__QUORVEL_METADATA__',{value:Object.freeze({"
         "currentWindow:Object.freeze({label:" +
         l + "}),currentWebview:Object.freeze({label:" + l + "})})});";
}

// Turns a Done into the result that framework commands return: its error on failure, else a null
// Json.
Result<Json> done(const Done& d) {
  if (!d) return fail(d.error());
  return Json();
}

/// The window operations the pages reach (all but `show`, which only the shell uses), on the
/// window the call's "label" names, else on the caller's own.
using Operation = Done (*)(WebViewHost&);

// Built once, on first use, as a function-local static; the internal_toggle_maximize entry runs
// the same toggle as toggle_maximize.
const std::unordered_map<std::string, Operation>& operations() {
  using H = WebViewHost&;
  static const std::unordered_map<std::string, Operation> table = {
      {"window|minimize", [](H w) { return w.minimize(); }},
      {"window|unminimize", [](H w) { return w.unminimize(); }},
      {"window|set_focus", [](H w) { return w.set_focus(); }},
      {"window|close", [](H w) { return w.close(); }},
      {"window|start_dragging", [](H w) { return w.start_dragging(); }},
      {"window|toggle_maximize", [](H w) { return w.toggle_maximize(); }},
      // A double press on a drag region: every window the shell makes can be resized.
      {"window|internal_toggle_maximize", [](H w) { return w.toggle_maximize(); }},
  };
  return table;
}

}  // namespace

std::vector<std::string> document_scripts(const AppContext& context, const std::string& label) {
  std::vector<std::string> scripts{metadata_script(label)};
  // An empty global script adds no entry, so the list holds either two or three scripts.
  if (!context.global_script.empty()) scripts.push_back(context.global_script);
  scripts.push_back(webview_drag_script());
  return scripts;
}

void PageBridge::handle_call(WebViewHost& caller, const HostPageCall& call,
                             const std::shared_ptr<Responder>& responder, const AppCommands& app) {
  const std::string& command = call.command;
  // Judged by the address the web view reports for the calling document, never by the page's
  // word, and never by an address the frame may be loading meanwhile.
  if (!allowed(caller, call.document_url, command)) {
    // A refused call ends here, before its arguments are parsed, so a denied command never reaches
    // framework or application code.
    responder->reject(Json("el comando " + command + " no está permitido en esta página"));
    return;
  }
  // Arguments that do not parse are rejected with the parser's error before any command runs.
  auto args = parse_json(call.args_json);
  if (!args) {
    responder->reject(Json("argumentos no válidos: " + args.error()));
    return;
  }

  // Any name containing a '|' takes this path, including one no framework branch knows, so such a
  // name never reaches the application's handler.
  if (command.find('|') != std::string::npos) {
    // Exceptions from a framework command become a rejection with their text, so the responder
    // still gets an answer.
    Result<Json> result = [&]() -> Result<Json> {
      try {
        return run_framework_command(caller, call.frame, command, *args);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    if (result)
      responder->resolve(*result);
    else
      responder->reject(Json(result.error()));
    return;
  }

  // The parsed arguments move into the PageCall, and the handler gets the same responder; it must
  // answer the calls it takes.
  PageCall page_call{command, std::move(*args), responder};
  bool handled = false;
  if (app) {
    try {
      // A throw from the handler becomes a rejection carrying an internal-error prefix.
      handled = app(page_call);
    } catch (const std::exception& e) {
      responder->reject(Json(std::string("error interno: ") + e.what()));
      return;
    }
  }
  // No handler at all, and a handler that returns false, both end in the same "no existe"
  // rejection.
  if (!handled) responder->reject(Json("el comando " + command + " no existe"));
}

bool PageBridge::allowed(WebViewHost& caller, const std::string& url, const std::string& command) {
  const std::string& label = caller.config().label;
  // try_emplace creates an empty record on a web view's first call; first_call forces that record
  // to be filled even when the url and label are empty and would compare equal to it.
  auto [entry, first_call] = decisions_.try_emplace(caller.webview_id());
  DocumentDecisions& last = entry->second;
  // Any change of document address or label starts the record over, so answers given for one
  // document never serve another. For example, after a web view navigates from page A to page B,
  // B's first call clears every answer remembered for A.
  if (first_call || last.url != url || last.label != label) {
    last.url = url;
    last.label = label;
    // The origin is worked out once per document and reused by every later decision for it.
    last.origin = caller.origin_of(url);
    last.by_command.clear();
  }
  auto known = last.by_command.find(command);
  if (known != last.by_command.end()) return known->second;
  // The caller's one label serves as both the window label and the web view label. A name in
  // neither table is refused here on every call, because allows needs an allowed entry.
  bool allows = context_.permissions.allows(command, last.origin, label, label);
  // Page code picks the command names: only the tables' own are remembered.
  if (context_.permissions.allowed.contains(command) ||
      context_.permissions.denied.contains(command))
    last.by_command.emplace(command, allows);
  return allows;
}

Result<Json> PageBridge::run_framework_command(WebViewHost& caller, uint64_t frame,
                                               const std::string& command, const Json& args) {
  // Table operations are tried first; a string "label" picks the target window, and any other
  // value, or none, picks the caller's own.
  if (auto op = operations().find(command); op != operations().end()) {
    const Json& label = json_member(args, "label");
    std::shared_ptr<WebViewHost> target =
        windows_.find(label.is_string() ? label.get<std::string>() : caller.config().label);
    // A missing or dead target fails; when the caller's own window was meant, the message carries
    // an empty label.
    if (!target || !target->alive())
      return fail("no hay ninguna ventana " + (label.is_string() ? label.get<std::string>() : ""));
    return done(op->second(*target));
  }

  // The listener id that events_.listen returns is the call's answer, and the page later passes it
  // to event|unlisten.
  if (command == "event|listen") {
    const Json& event = json_member(args, "event");
    if (!event.is_string() || !valid_event_name(event.get<std::string>()))
      return fail("nombre de evento no válido");
    auto target = parse_event_target(json_member(args, "target"));
    if (!target) return fail(target.error());
    return Json(
        events_.listen(caller.webview_id(), frame, event.get<std::string>(), std::move(*target)));
  }
  if (command == "event|unlisten") {
    const Json& id = json_member(args, "eventId");
    // The id must be an unsigned JSON number; a negative or fractional value is refused.
    if (!id.is_number_unsigned()) return fail("identificador de escucha no válido");
    events_.unlisten(caller.webview_id(), frame, id.get<uint64_t>());
    return Json();
  }
  // event|emit sends to a default-constructed EventTarget; only event|emit_to parses one from
  // "target" and fails with its parse error.
  if (command == "event|emit" || command == "event|emit_to") {
    const Json& event = json_member(args, "event");
    if (!event.is_string()) return fail("nombre de evento no válido");
    EventTarget target;
    if (command == "event|emit_to") {
      auto parsed = parse_event_target(json_member(args, "target"));
      if (!parsed) return fail(parsed.error());
      target = std::move(*parsed);
    }
    return done(events_.emit(target, event.get<std::string>(), json_member(args, "payload")));
  }

  if (command == "window|get_all_windows") {
    Json labels = Json::array();
    // Labels come out in the order hosts() gives them.
    for (const auto& host : windows_.hosts()) labels.push_back(host->config().label);
    return labels;
  }
  if (command == "window|activity_name" || command == "window|scene_identifier")
    return fail("solo está disponible en sistemas móviles");

  const AppConfig& app = context_.config;
  if (command == "app|name") return Json(app.product_name);
  if (command == "app|version") return Json(app.version);
  if (command == "app|identifier") return Json(app.identifier);
  if (command == "app|app_framework_version") return Json(std::string(FRAMEWORK_VERSION));
  if (command == "app|bundle_type") return Json();  // not installed from a known package
  if (command == "app|supports_multiple_windows") return Json(true);

  // Any other framework name is offered to the caller's host; only when it gives no answer does
  // the call fail.
  if (auto answer = caller.query(command, args)) return std::move(*answer);
  return fail("el comando " + command + " no está disponible");
}

void PageBridge::flush_events() {
  // The batches are grouped by web view id, so each web view gets one post with its batches in
  // queue order, and std::map visits web views in ascending id order.
  events_.flush([this](std::vector<EventHub::Batch>& batches) {
    std::map<uint64_t, std::vector<EventHub::Batch>> per_view;
    for (auto& b : batches) per_view[b.webview].push_back(std::move(b));
    std::map<uint64_t, std::shared_ptr<WebViewHost>> hosts;
    // Only live hosts are indexed, so batches for a closed or dead web view are dropped.
    for (auto& host : windows_.hosts())
      if (host->alive()) hosts[host->webview_id()] = host;
    for (auto& [id, view_batches] : per_view) {
      auto host = hosts.find(id);
      // A window that went meanwhile has no page to reach.
      if (host != hosts.end()) host->second->post_events(view_batches);
    }
  });
}

}  // namespace qvl::webview
