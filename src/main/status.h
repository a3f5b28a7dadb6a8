#pragma once
/// The start-up status: one process-wide cell, published to the pages as the event "estado".
#include <cstdint>
#include <string>

#include "platform/json.h"
#include "platform/sync.h"
#include "platform/webview/app.h"

namespace qvl {

/// -2 fatal, other negative busy without percentage, 0 to 100 percent.
struct Status {
  std::string text;
  int32_t value = -1;
};

/// Starts as ("", -1); written only by `set_status`, read only by `estado_actual`.
/// Never destroyed: the engine-start thread may still report while the process exits.
extern BreakableMutex<Status>& STATUS;

/// The wire form: a two-element JSON array, text first, without spaces: ["Abriendo…",100].
Json status_wire(const Status& status);

/// Stores the pair (unless the cell's lock is broken) and emits "estado" to every page.
void set_status(AppHandle& app, const std::string& text, int32_t value);

}  // namespace qvl
