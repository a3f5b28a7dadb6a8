#pragma once
/// What a later copy of the program hands over to the running one, and its text form on the wire.
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace qvl::webview {

/// A later copy's argument list and working folder.
struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

Json second_start_json(const SecondStart& start);
Result<SecondStart> parse_second_start(const std::string& text);

}  // namespace qvl::webview
