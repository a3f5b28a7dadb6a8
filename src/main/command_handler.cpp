/*
 * Routes page calls by name: "api" goes to the engine task, "estado_actual" reads the status cell,
 * and false leaves other names unhandled.
 */
#include "main/command_handler.h"

#include "engine/api.h"
#include "main/status.h"

namespace qvl {

bool invoke_handler(AppHandle&, PageCall& call) {
  if (call.command == "api") {
    api_command(std::move(call));
    return true;
  }
  if (call.command == "estado_actual") {
    // A broken lock answers ("", 0).
    Status current{"", 0};
    {
      auto guard = STATUS.lock();
      if (!guard.broken()) current = *guard;
    }
    call.responder->resolve(status_wire(current));
    return true;
  }
  return false;
}

}  // namespace qvl
