#pragma once
/// The GTK 3 + WebKitGTK side of the framework: the application core, its windows, and the
/// framework's own page commands. Only src/platform/webview sees this header; its definitions
/// are spread over the *_gtk.cpp files of this folder, one concept each.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/webview/app.h"
#include "platform/webview/events.h"
#include "platform/webview/extension_dir.h"
#include "platform/webview/host.h"
#include "platform/webview/page_bridge.h"
#include "platform/webview/single_instance.h"

namespace qvl::webview {

class GtkAppCore;

class GtkWindowCore : public WindowCore,
                      public WebViewHost,
                      public std::enable_shared_from_this<GtkWindowCore> {
 public:
  GtkWindowCore(GtkAppCore& app, WindowConfig config, uint64_t webview_id)
      : app_(app), config_(std::move(config)), webview_id_(webview_id) {}
  ~GtkWindowCore() override;

  std::string label() const override { return config_.label; }
  Done unminimize() override;
  Done show() override;
  Done set_focus() override;
  Done navigate(const std::string& url) override;
  Done navigate(const std::string& url, LoadFailed on_failure) override;

  // Main thread only.
  void create(WebKitWebContext* context);
  bool alive() const override { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  uint64_t webview_id() const override { return webview_id_; }
  const WindowConfig& config() const override { return config_; }
  PageOrigin origin_of(const std::string& document_url) const override;
  void post_events(std::span<const EventHub::Batch> batches) override;
  Done minimize() override;
  Done close() override;
  Done start_dragging() override;
  Done toggle_maximize() override;
  std::optional<Result<Json>> query(const std::string& command, const Json& args) override;

 private:
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  void set_icon();

  GtkAppCore& app_;
  const WindowConfig config_;
  const uint64_t webview_id_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  /// The last primary-button press on the page, for starting a window move from it.
  GdkEvent* last_press_ = nullptr;
  bool button_down_ = false;
  /// The failure callback of the load that `navigate` started and the address it loads, until
  /// that address's document is shown or the load fails.
  LoadFailed load_failed_;
  std::string watched_url_;
};

class GtkAppCore : public AppCore,
                   public HostDirectory,
                   public std::enable_shared_from_this<GtkAppCore> {
 public:
  GtkAppCore();

  Done emit(const std::string& event, const Json& payload) override;
  std::shared_ptr<WindowCore> window(const std::string& label) override;
  Result<std::filesystem::path> resource_dir() override;
  Result<std::filesystem::path> local_data_dir() override;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  EventHub& events() { return *events_; }
  const AppContext& context() const { return context_; }
  std::shared_ptr<GtkWindowCore> find_window(const std::string& label);
  std::vector<std::string> window_labels();
  std::shared_ptr<WebViewHost> find(const std::string& label) override {
    return find_window(label);
  }
  std::vector<std::shared_ptr<WebViewHost>> hosts() override;

  // Set by the builder and the run loop.
  AppContext context_;
  AppBuilder::SecondInstance second_instance_;
  AppBuilder::Setup setup_;
  AppBuilder::InvokeHandler invoke_handler_;
  std::function<void(AppHandle&, RunEvent)> on_event_;
  std::unique_ptr<InstanceGuard> guard_;
  std::filesystem::path webext_dir_;

  // Main thread only.
  void start();
  void deliver(RunEvent event);
  /// Leaves the run loop the way closing window "main" does; later calls change nothing.
  void request_exit();
  /// The display is gone: delivers the exit event here and now, and ends the process.
  [[noreturn]] void display_lost();
  /// Delivers the exit event once and ends the process; a second caller waits for the first.
  [[noreturn]] void finish();
  void window_destroyed(GtkWindowCore& window);
  void handle_invoke(GtkWindowCore& window, WebKitUserMessage* message);
  /// One page call, whichever way it came: the permission check, then the command.
  void handle_call(GtkWindowCore& window, uint64_t frame, const std::string& uri,
                   std::string command, std::string_view args_text,
                   std::shared_ptr<Responder> responder);
  /// Answers a web page's request for its own socket to the shell.
  void open_channel(GtkWindowCore& window, WebKitUserMessage* message);
  void flush_events();

 private:
  WebKitWebContext* web_context();

  std::unique_ptr<EventHub> events_;
  PageBridge bridge_;
  std::mutex windows_m_;
  std::map<std::string, std::shared_ptr<GtkWindowCore>> windows_;
  uint64_t next_webview_id_ = 1;
  WebKitWebContext* web_context_ = nullptr;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> finishing_{false};
};

/// One framework query from a page, on the main thread.
struct CommandScope {
  GtkAppCore& app;
  GtkWindowCore& caller;
};

/// Answers a window query only GTK can answer; none for a name it does not provide.
std::optional<Result<Json>> run_gtk_query(CommandScope& scope, const std::string& command,
                                          const Json& args);

/// Answers one request of the app's own URI scheme from the embedded assets; `app` is the
/// GtkAppCore whose context holds them.
void serve_asset(WebKitURISchemeRequest* request, gpointer app);

/// The folder of the running executable; empty when it cannot be read.
std::filesystem::path executable_dir();

/// Flushes what the program wrote before the process ends without unwinding.
void flush_output();

}  // namespace qvl::webview
