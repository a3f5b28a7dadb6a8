#include "engine/api.h"

namespace qvl {

void api_command(AppHandle, PageCall call) {
  call.responder->reject(Json("el launcher todavía está abriendo"));
}

}  // namespace qvl
