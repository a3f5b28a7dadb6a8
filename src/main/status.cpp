#include "main/status.h"

#include "engine/api.h"

namespace qvl {

BreakableMutex<Status>& STATUS = *new BreakableMutex<Status>(Status{"", -1});

Json status_wire(const Status& status) {
  return Json::array({status.text, status.value});
}

void set_status(AppHandle& app, const std::string& text, int32_t value) {
  {
    auto guard = STATUS.lock();
    if (!guard.broken()) *guard = Status{text, value};
  }
  (void)app.emit("estado", status_wire(Status{text, value}));
}

bool invoke_handler(AppHandle& app, PageCall& call) {
  if (call.command == "api") {
    api_command(app, std::move(call));
    return true;
  }
  if (call.command == "estado_actual") {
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
