/*
 * Builds the API address from the port, POSTs the arguments as compact JSON (anything that is not
 * an array goes out as the empty array "[]"), and turns the reply into a failure or into its
 * "result" member.
 */
#include "engine/engine_call.h"

#include "engine/engine_interface.h"
#include "platform/http.h"

namespace qvl {

Result<Json> engine_api_call(const std::string& port, const std::string& name, const Json& args) {
  std::string address = engine_address(port, std::string(API_PATH_PREFIX) + name);
  auto reply = http::send_text({.method = "POST",
                                .url = address,
                                .headers = {{"Content-Type", "application/json"}},
                                .body = args.is_array() ? write_json_compact(args) : "[]",
                                .timeout = ENGINE_CALL_TIMEOUT},
                               http::StatusRule::FailFrom400);
  if (!reply) return fail(reply.error());
  if (!reply->body) return fail(reply->body.error());
  auto document = parse_json(*reply->body);
  if (!document) return fail(document.error());
  if (document->is_object()) {
    // A reply object with an "error" member fails with that text when it is a string, otherwise
    // with "error"; "result" is read only when no error is present.
    if (auto error = document->find("error"); error != document->end()) {
      return fail(error->is_string() ? error->get<std::string>() : std::string("error"));
    }
  }
  return json_member(*document, "result");
}

}  // namespace qvl
