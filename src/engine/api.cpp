#include "engine/api.h"

#include <atomic>
#include <exception>

#include "cuentas/dispatcher.h"
#include "engine/engine_call.h"
#include "engine/engine_port.h"
#include "platform/http.h"
#include "platform/text.h"

namespace qvl {
namespace {

/// Numbers the api tasks, so that the failure of one names it.
std::atomic<uint64_t> next_task_id{1};

/// The call's "name" and "args", or the argument-error text that names the key.
Result<std::pair<std::string, Json>> decode_api_args(const Json& args) {
  constexpr std::string_view prefix = "argumento no válido para el comando api: ";
  // Without an object the first key, "name", cannot be read: the text names it, like the others.
  if (!args.is_object()) {
    return fail(std::string(prefix) + "falta la clave name: los argumentos no son un objeto JSON");
  }
  auto name = args.find("name");
  if (name == args.end()) return fail(std::string(prefix) + "falta la clave name");
  if (!name->is_string()) return fail(std::string(prefix) + "la clave name no es texto");
  auto call_args = args.find("args");
  if (call_args == args.end()) return fail(std::string(prefix) + "falta la clave args");
  return std::pair{name->get<std::string>(), *call_args};
}

/// Everything after the argument decoding and the two checks, with the task's own copies.
Result<Json> run_api_job(uint64_t task, std::string port, std::string name, Json args,
                         const AccountsDispatch& dispatch) {
  try {
    return api_blocking_call(std::move(port), std::move(name), std::move(args), dispatch);
  } catch (const std::exception& e) {
    return fail("la tarea " + std::to_string(task) + " falló: " + e.what());
  } catch (...) {
    return fail("la tarea " + std::to_string(task) + " falló");
  }
}

void answer(Responder& responder, const Result<Json>& outcome) {
  if (outcome) {
    responder.resolve(*outcome);
  } else {
    responder.reject(Json(outcome.error()));
  }
}

/// The accounts subsystem as the running program has it.
AccountsDispatch accounts_dispatcher() {
  return [](std::string_view name, const Json& args, std::string_view port) {
    return accounts_dispatch(accounts_env(), name, args, port);
  };
}

}  // namespace

bool valid_function_name(const std::string& name) {
  if (name.empty() || name.front() == '_') return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

void api_command(PageCall call) {
  api_command(std::move(call), accounts_dispatcher());
}

void api_command(PageCall call, AccountsDispatch dispatch) {
  const uint64_t task = next_task_id.fetch_add(1);
  // The checks are answered here on the calling side, so that a pool busy with long calls
  // (sign-ins wait for minutes) never holds back their answer; only the call takes a pool thread.
  auto decoded = decode_api_args(call.args);
  if (!decoded) return answer(*call.responder, fail(decoded.error()));
  auto port = ENGINE_PORT.get();
  if (!port) return answer(*call.responder, fail("el launcher todavía está abriendo"));
  if (!valid_function_name(decoded->first)) {
    return answer(*call.responder, fail("función no válida"));
  }
  spawn_blocking([task, responder = std::move(call.responder), port = std::move(*port),
                  name = std::move(decoded->first), args = std::move(decoded->second),
                  dispatch = std::move(dispatch)]() mutable {
    http::DeferredClose close_after;  // the answer does not wait for the engine connection's close
    answer(*responder,
           run_api_job(task, std::move(port), std::move(name), std::move(args), dispatch));
  });
}

Result<Json> api_blocking_call(std::string port, std::string name, Json args) {
  return api_blocking_call(std::move(port), std::move(name), std::move(args),
                           accounts_dispatcher());
}

Result<Json> api_blocking_call(std::string port, std::string name, Json args,
                               const AccountsDispatch& dispatch) {
  DispatchOutcome outcome = dispatch(name, args, port);
  switch (outcome.kind) {
    case DispatchOutcome::Kind::Ok:
      return std::move(outcome.value);
    case DispatchOutcome::Kind::Err:
      return fail(std::move(outcome.error));
    case DispatchOutcome::Kind::Declined:
      break;
  }
  return engine_api_call(port, name, args);
}

}  // namespace qvl
