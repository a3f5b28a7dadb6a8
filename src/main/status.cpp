/*
 * Keeps the last status pair and broadcasts it. The cell is written before the emit, so a later
 * "estado_actual" sees the same pair.
 */
#include "main/status.h"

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

}  // namespace qvl
