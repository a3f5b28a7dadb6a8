/*
 * Converts a SecondStart to and from a JSON object holding an "args" array of strings and a "cwd"
 * string, the text that passes between copies of the program.
 */
#include "platform/webview/second_start.h"

namespace qvl::webview {

Json second_start_json(const SecondStart& start) {
  return Json{{"args", start.args}, {"cwd", start.cwd}};
}

Result<SecondStart> parse_second_start(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  const Json& args = json_member(*parsed, "args");
  const Json& cwd = json_member(*parsed, "cwd");
  // The shape is checked before anything is copied: args must be an array and cwd a string, and
  // one non-string argument rejects the whole start.
  if (!args.is_array() || !cwd.is_string()) return fail("inicio no válido");
  SecondStart start;
  for (const Json& a : args) {
    if (!a.is_string()) return fail("inicio no válido");
    start.args.push_back(a.get<std::string>());
  }
  start.cwd = cwd.get<std::string>();
  return start;
}

}  // namespace qvl::webview
