// libFuzzer target: the reader of the browser's redirect request, which takes whatever any local
// program sends to the sign-in's loopback port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cuentas/redirect_query.h"
#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view request(reinterpret_cast<const char*>(data), size);
  qvl::RedirectQuery query = qvl::parse_redirect_query(request);
  for (const auto& [key, value] : query) {
    // Keys come from one piece between "&" and its first "="; both sides are valid UTF-8, and
    // neither grows beyond the replacement of every input byte.
    if (key.find('&') != std::string_view::npos || key.find('=') != std::string_view::npos) {
      std::abort();
    }
    if (!qvl::is_valid_utf8(key) || !qvl::is_valid_utf8(value)) std::abort();
    if (key.size() > 3 * size || value.size() > 3 * size) std::abort();
  }
  return 0;
}
