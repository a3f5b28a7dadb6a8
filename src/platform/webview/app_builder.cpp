/// The builder's settings, the same on every platform; each platform's app file builds from them.
#include "platform/webview/app.h"

namespace qvl {

AppBuilder& AppBuilder::single_instance(SecondInstance callback) {
  second_instance_ = std::move(callback);
  return *this;
}

AppBuilder& AppBuilder::setup(Setup hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

}  // namespace qvl
