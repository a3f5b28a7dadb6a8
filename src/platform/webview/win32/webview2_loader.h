#pragma once
/// WebView2 for the Windows window: `Loader` finds WebView2Loader.dll beside the executable at
/// run time, and `WebView` is one web view inside a parent window, reduced to what the window
/// needs: the asset origin, scripts before a document's own, page messages with the address of
/// the document that sent them, posting back, navigation and its outcome.
///
/// Everything here runs on the window's thread, which must be a COM single-threaded apartment;
/// the results of the asynchronous steps arrive through that thread's message loop.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/webview/win32/webview2_com.h"

namespace qvl::webview2 {

/// The Microsoft page that offers the Evergreen runtime.
inline constexpr std::string_view RUNTIME_DOWNLOAD_PAGE =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
/// The redistributable bootstrapper the program carries beside its executable.
inline constexpr std::wstring_view LOADER_DLL = L"WebView2Loader.dll";
/// The web view's own data (cache, cookies) lies in this folder of the local data folder.
inline constexpr std::string_view USER_DATA_FOLDER = "WebView2";

/// What kept the window from getting its web view.
enum class Missing { LoaderFile, LoaderFunction, Runtime, Other };

/// Why the web view could not start, with the Spanish text the program shows in a message box
/// before it exits.
struct StartFailure {
  Missing what = Missing::Other;
  std::string text;
};

template <class T>
using Started = std::expected<T, StartFailure>;

/// The user-data folder for a local data folder.
std::filesystem::path user_data_folder_in(const std::filesystem::path& local_data_dir);

/// WebView2Loader.dll, loaded once and kept for the life of the process: objects it hands out
/// may call into it until the process ends.
class Loader {
 public:
  /// From the executable's own folder, never from the search path.
  static Started<Loader> load();
  static Started<Loader> load_from(const std::filesystem::path& dll);

  /// The installed runtime's version, or the failure that names the missing runtime.
  Started<std::string> runtime_version() const;

  CreateCoreWebView2EnvironmentWithOptionsFn create_environment() const { return create_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  CreateCoreWebView2EnvironmentWithOptionsFn create_ = nullptr;
  GetAvailableCoreWebView2BrowserVersionStringFn version_ = nullptr;
};

/// The failure of a WebView2 call; "no runtime" is told apart from every other cause.
StartFailure start_failure_of(HRESULT hr, std::string_view step);

/// A Spanish text for a failed navigation's status.
std::string web_error_text(COREWEBVIEW2_WEB_ERROR_STATUS status);

/// One message a page posted.
struct PageMessage {
  /// The address of the document that posted it (not the address its frame may be loading).
  std::string source;
  /// The posted value as JSON text.
  std::string json;
  /// Where an answer goes: 0 for the top document, otherwise a frame's number (see `post_json`).
  std::uint64_t frame = 0;
};

/// The answer to a request under the asset origin.
struct AssetReply {
  int status = 200;
  std::string reason = "OK";
  std::string mime;
  std::string body;
};

struct WebViewOptions {
  HWND parent = nullptr;
  std::filesystem::path user_data_folder;
  /// Run in each new document before its own scripts, in this order.
  std::vector<std::string> document_scripts;
  /// "scheme://host" whose requests `serve_asset` answers, such as "https://quorvel.localhost".
  std::string asset_origin;
  bool dev_tools = false;
};

struct WebViewCallbacks {
  /// Once: the web view is ready (the document scripts are in place) or could not start.
  std::function<void(Started<void>)> ready;
  std::function<void(const PageMessage&)> message;
  /// For an address under the asset origin; the whole address is given.
  std::function<AssetReply(const std::string& uri)> serve_asset;
  /// A top-level navigation begins; its id comes back in `navigation_completed`.
  std::function<void(std::uint64_t navigation, const std::string& uri)> navigation_starting;
  std::function<void(std::uint64_t navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)>
      navigation_completed;
};

class WebView : public std::enable_shared_from_this<WebView> {
 public:
  /// Starts making the web view; the outcome reaches `callbacks.ready`, normally from the
  /// message loop, though a step that completes at once may call it before this returns.
  /// Failing at once, it calls nothing. Dropping the returned pointer stops every callback.
  static Started<std::shared_ptr<WebView>> create(const Loader& loader, WebViewOptions options,
                                                  WebViewCallbacks callbacks);

  ~WebView() { close(); }
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  bool ready() const { return static_cast<bool>(view_); }
  Done set_bounds(RECT bounds);
  /// The parent window moved: the web view's pop-ups follow.
  Done parent_moved();
  Done set_visible(bool visible);
  /// Gives the keyboard focus to the page.
  Done focus();
  Done navigate(std::string_view url);
  /// Posts JSON to the top document (frame 0) or to one frame; a frame that is gone is an error.
  Done post_json(std::uint64_t frame, std::string_view json);
  /// Posts JSON to the top document and to every frame that still exists.
  Done post_json_to_all(std::string_view json);
  /// Runs `js` in the top document; `done` gets the result as JSON text.
  Done execute_script(std::string_view js, std::function<void(Result<std::string>)> done);
  /// Ends the web view; nothing is called after this.
  void close();

 private:
  WebView(WebViewOptions options, WebViewCallbacks callbacks);
  void environment_created(HRESULT hr, ICoreWebView2Environment* environment);
  void controller_created(HRESULT hr, ICoreWebView2Controller* controller);
  Done set_up_view();
  void add_document_script(std::size_t index);
  void finish(Started<void> outcome);
  void frame_created(ICoreWebView2FrameCreatedEventArgs* args);
  void prune_frames();

  WebViewOptions options_;
  WebViewCallbacks callbacks_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  /// Set only once the view is ready.
  Com<ICoreWebView2> view_;
  Com<ICoreWebView2> pending_view_;
  std::map<std::uint64_t, Com<ICoreWebView2Frame2>> frames_;
  std::uint64_t next_frame_ = 1;
  bool closed_ = false;
};

}  // namespace qvl::webview2
