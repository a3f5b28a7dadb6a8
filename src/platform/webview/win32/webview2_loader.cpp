/*
 * Loads WebView2Loader.dll from beside the executable and hosts one WebView2 view, turning each
 * failure into a StartFailure with Spanish text for the user. WebView::create starts an
 * asynchronous chain: environment creation, then controller creation, then set_up_view (settings,
 * bounds and event handlers), then document scripts added one at a time. finish reports the
 * chain's outcome through callbacks_.ready and closes the view on failure. Every COM callback
 * holds only a weak_ptr to the WebView and checks closed_, so completions that arrive after the
 * view was dropped or closed are ignored. Methods on controller_ work once the controller exists;
 * methods on view_ wait until every document script has been added.
 */
#include "platform/webview/win32/webview2_loader.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shlwapi.h>

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/win32_text.h"

namespace qvl::webview2 {
namespace {

// start_failure_of reports this code as a missing runtime, and runtime_version uses it when the
// version query succeeds but returns no text.
constexpr HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Always eight uppercase hex digits after "0x": for example, 5 prints as "0x00000005". The buffer
// of 16 holds those 10 characters and the terminator.
std::string hex_code(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Built from RUNTIME_DOWNLOAD_PAGE so that the download address is defined in one place.
std::string runtime_missing_text() {
  return "Falta Microsoft Edge WebView2 Runtime, que la ventana necesita para mostrar sus "
         "páginas. Descarga el instalador Evergreen desde " +
         std::string(RUNTIME_DOWNLOAD_PAGE) + ", instálalo y vuelve a abrir el programa.";
}

StartFailure missing(Missing what, std::string text) {
  return StartFailure{what, std::move(text)};
}

/// Takes the string a getter (HRESULT from an LPWSTR*) allocated, and frees it.
template <class Getter>
std::optional<std::string> read_string(Getter getter, HRESULT* result = nullptr) {
  // raw starts null so that a getter which fails without writing leaves nothing to free.
  LPWSTR raw = nullptr;
  HRESULT hr = getter(&raw);
  // The caller gets the HRESULT even when the returned optional is empty, which lets it tell a
  // failed call from an empty answer.
  if (result) *result = hr;
  std::optional<std::string> out;
  // A successful call that yields a null string still gives nullopt, not an empty string.
  if (SUCCEEDED(hr) && raw) out = utf8_from_wide(raw);
  // The string is freed on every path where the getter set it, including a failed HRESULT that
  // still wrote a pointer.
  if (raw) CoTaskMemFree(raw);
  return out;
}

// Empty Done on success; otherwise the text reads "WebView2: <step>: <system message> (0x...)".
Done check(HRESULT hr, std::string_view step) {
  if (SUCCEEDED(hr)) return {};
  return fail("WebView2: " + std::string(step) + ": " +
              windows_error_text(static_cast<unsigned long>(hr)) + " (" + hex_code(hr) + ")");
}

/// The text as a glob of the resource filter, which treats "*", "?" and "\" specially.
std::wstring glob_literal(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'*' || c == L'?' || c == L'\\') out += L'\\';
    out += c;
  }
  return out;
}

std::optional<PageMessage> read_message(ICoreWebView2WebMessageReceivedEventArgs* args,
                                        std::uint64_t frame) {
  // frame is 0 for the top document, or the id frame_created gave the sending frame.
  if (!args) return std::nullopt;
  auto source = read_string([&](LPWSTR* out) { return args->get_Source(out); });
  auto json = read_string([&](LPWSTR* out) { return args->get_WebMessageAsJson(out); });
  // Without the sender's address the call cannot be judged, so it is not passed on.
  if (!source || !json) return std::nullopt;
  return PageMessage{std::move(*source), std::move(*json), frame};
}

// A frame that fails to answer is treated as destroyed, so prune_frames and post_json drop it.
bool destroyed(ICoreWebView2Frame2* frame) {
  BOOL gone = FALSE;
  return FAILED(frame->IsDestroyed(&gone)) || gone;
}

}  // namespace

// USER_DATA_FOLDER is UTF-8 text, converted before it is joined under the given directory.
std::filesystem::path user_data_folder_in(const std::filesystem::path& local_data_dir) {
  return local_data_dir / path_from_utf8(USER_DATA_FOLDER);
}

// Only NO_RUNTIME becomes Missing::Runtime; every other code becomes Missing::Other, with the step
// name, the system message and the hex code.
StartFailure start_failure_of(HRESULT hr, std::string_view step) {
  if (hr == NO_RUNTIME) return missing(Missing::Runtime, runtime_missing_text());
  return missing(Missing::Other, "No se pudo iniciar WebView2 (" + std::string(step) +
                                     "): " + windows_error_text(static_cast<unsigned long>(hr)) +
                                     " (código " + hex_code(hr) + ").");
}

// -------------------------------------------------------------------------------------------
// Loader

Started<Loader> Loader::load() {
  // The DLL is looked for only in the executable's own folder.
  auto exe = current_exe();
  if (!exe) {
    return std::unexpected(missing(
        Missing::Other,
        "No se pudo saber la carpeta del programa para buscar WebView2Loader.dll: " + exe.error()));
  }
  return load_from(exe->parent_path() / LOADER_DLL);
}

Started<Loader> Loader::load_from(const std::filesystem::path& dll) {
  std::string where = path_to_utf8(dll);
  std::error_code ec;
  // The error_code overload makes a failed file check count as "not found" instead of throwing.
  if (!std::filesystem::is_regular_file(dll, ec)) {
    return std::unexpected(missing(
        Missing::LoaderFile, "No se encontró WebView2Loader.dll junto al programa (se buscó en " +
                                 where +
                                 "). Sin ese archivo la ventana no puede mostrar sus páginas: "
                                 "vuelve a instalar el programa."));
  }
  // The full path: the search path is never asked for a file of this name.
  HMODULE module = LoadLibraryW(dll.c_str());
  if (!module) {
    // Read at once, before any other call can overwrite the thread's last error.
    std::string why = last_error_text();
    return std::unexpected(
        missing(Missing::LoaderFile, "No se pudo cargar WebView2Loader.dll (" + where +
                                         "); vuelve a instalar el programa. Detalle: " + why));
  }
  // void(*)() stands between: the system's FARPROC matches no function type of ours.
  auto create =
      reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(reinterpret_cast<void (*)()>(
          GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    // Releases the module so that a failed load does not keep a DLL without the needed function.
    FreeLibrary(module);
    return std::unexpected(
        missing(Missing::LoaderFunction,
                "WebView2Loader.dll (" + where +
                    ") no tiene la función CreateCoreWebView2EnvironmentWithOptions: el archivo "
                    "está dañado o no es el correcto. Vuelve a instalar el programa."));
  }
  Loader loader;
  loader.path_ = dll;
  loader.create_ = create;
  // May stay null if the DLL lacks the export; runtime_version treats that as "no answer".
  loader.version_ =
      reinterpret_cast<GetAvailableCoreWebView2BrowserVersionStringFn>(reinterpret_cast<void (*)()>(
          GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  return loader;
}

// Three outcomes: an empty string when the loader has no version query, a failure carrying the
// query's HRESULT, and a Runtime failure when the query succeeds with no text or empty text.
Started<std::string> Loader::runtime_version() const {
  // A loader without the query leaves the answer to the environment's creation.
  if (!version_) return std::string();
  HRESULT hr = S_OK;
  // No folder is passed, and hr is captured so that a failed call is reported apart from an empty
  // answer.
  auto version = read_string([&](LPWSTR* out) { return version_(nullptr, out); }, &hr);
  if (FAILED(hr)) return std::unexpected(start_failure_of(hr, "versión del runtime"));
  if (!version || version->empty()) return std::unexpected(start_failure_of(NO_RUNTIME, ""));
  return *version;
}

// UNKNOWN, and any status without a case of its own, falls through to the generic sentence.
std::string web_error_text(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
      return "el certificado del servidor no corresponde a su nombre";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
      return "el certificado del servidor ha caducado";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
      return "el certificado de cliente tiene errores";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
      return "el certificado del servidor fue revocado";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return "el certificado del servidor no es válido";
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return "no se puede llegar al servidor";
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return "se agotó el tiempo de espera";
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return "el servidor dio una respuesta HTTP no válida";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
      return "la conexión se interrumpió";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return "la conexión se restableció";
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return "no hay conexión de red";
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return "no se pudo conectar con el servidor";
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return "no se encontró el nombre del servidor";
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return "la carga se canceló";
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
      return "la redirección falló";
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
      return "el servidor pide credenciales";
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
      return "el proxy pide credenciales";
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR:
      return "error inesperado al cargar la página";
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN:
      break;
  }
  return "la página no se pudo cargar";
}

// -------------------------------------------------------------------------------------------
// WebView

WebView::WebView(WebViewOptions options, WebViewCallbacks callbacks)
    : options_(std::move(options)), callbacks_(std::move(callbacks)) {}

// Returns as soon as environment creation has been requested; every later step reports through
// callbacks_.ready. Only the checks made before that request, and the request's own immediate
// result, come back as an error here.
Started<std::shared_ptr<WebView>> WebView::create(const Loader& loader, WebViewOptions options,
                                                  WebViewCallbacks callbacks) {
  // Kept for the life of the thread; S_FALSE says it already was.
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(co)) return std::unexpected(start_failure_of(co, "CoInitializeEx"));
  // A default Loader has no entry point, which is caught here before any COM object is made.
  if (!loader.create_environment()) {
    return std::unexpected(missing(Missing::LoaderFunction,
                                   "WebView2Loader.dll no está cargado: vuelve a instalar el "
                                   "programa."));
  }
  // The constructor is private, so make_shared cannot be used.
  std::shared_ptr<WebView> view(new WebView(std::move(options), std::move(callbacks)));
  std::weak_ptr<WebView> weak = view;
  // The handler holds only a weak reference: if the caller drops the returned view before the
  // environment is ready, the result is ignored.
  auto done = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::make(
      [weak](HRESULT hr, ICoreWebView2Environment* environment) {
        if (auto self = weak.lock()) self->environment_created(hr, environment);
        return S_OK;
      });
  std::wstring folder = view->options_.user_data_folder.wstring();
  // An empty user_data_folder is passed as null instead of an empty string.
  HRESULT hr = loader.create_environment()(nullptr, folder.empty() ? nullptr : folder.c_str(),
                                           nullptr, done.get());
  // Access denied gets its own message naming the folder that could not be created.
  if (hr == E_ACCESSDENIED) {
    return std::unexpected(missing(
        Missing::Other, "WebView2 no pudo crear su carpeta de datos en " +
                            path_to_utf8(view->options_.user_data_folder) + ": acceso denegado."));
  }
  // Only a failure returned right away lands here; a failure reported later goes to
  // environment_created.
  if (FAILED(hr)) return std::unexpected(start_failure_of(hr, "entorno"));
  return view;
}

// First completion in the chain: it stores the environment and asks for a controller hosted in
// options_.parent.
void WebView::environment_created(HRESULT hr, ICoreWebView2Environment* environment) {
  // A view closed while it waited does not go on building.
  if (closed_) return;
  if (FAILED(hr) || !environment) return finish(std::unexpected(start_failure_of(hr, "entorno")));
  // share, not adopt: the environment pointer is only lent for the length of the callback.
  environment_ = Com<ICoreWebView2Environment>::share(environment);
  std::weak_ptr<WebView> weak = weak_from_this();
  auto done = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::make(
      [weak](HRESULT result, ICoreWebView2Controller* controller) {
        if (auto self = weak.lock()) self->controller_created(result, controller);
        return S_OK;
      });
  hr = environment_->CreateCoreWebView2Controller(options_.parent, done.get());
  // Failure to start the request ends the chain; success waits for controller_created.
  if (FAILED(hr)) finish(std::unexpected(start_failure_of(hr, "controlador")));
}

// Second completion in the chain: it stores the controller, configures the view and starts adding
// document scripts.
void WebView::controller_created(HRESULT hr, ICoreWebView2Controller* controller) {
  if (closed_) return;
  if (FAILED(hr) || !controller) {
    return finish(std::unexpected(start_failure_of(hr, "controlador")));
  }
  // Stored before set_up_view, which reads controller_; once it is set, set_bounds, set_visible
  // and focus work.
  controller_ = Com<ICoreWebView2Controller>::share(controller);
  if (Done set_up = set_up_view(); !set_up) {
    // set_up_view's text was already formatted by check, so it is passed on unchanged as
    // Missing::Other.
    return finish(std::unexpected(missing(Missing::Other, set_up.error())));
  }
  // The script chain starts at index 0 and calls finish once the last script is in.
  add_document_script(0);
}

// Works on pending_view_, not view_, so navigate and the post methods keep failing until every
// document script has been added.
Done WebView::set_up_view() {
  if (auto got = check(controller_->get_CoreWebView2(pending_view_.put()), "get_CoreWebView2");
      !got)
    return got;
  // A call that succeeds but gives no view is still a failure.
  if (!pending_view_) return fail("WebView2: el controlador no dio su vista web");
  ICoreWebView2* view = pending_view_.get();

  Com<ICoreWebView2Settings> settings;
  if (auto got = check(view->get_Settings(settings.put()), "get_Settings"); !got) return got;
  if (!settings) return fail("WebView2: la vista web no dio sus ajustes");
  // The page draws its own window; the browser's menus, status bubble and error page would
  // show through it.
  const std::pair<HRESULT, const char*> applied[] = {
      {settings->put_IsScriptEnabled(TRUE), "put_IsScriptEnabled"},
      {settings->put_IsWebMessageEnabled(TRUE), "put_IsWebMessageEnabled"},
      {settings->put_AreDefaultContextMenusEnabled(FALSE), "put_AreDefaultContextMenusEnabled"},
      {settings->put_AreDevToolsEnabled(options_.dev_tools ? TRUE : FALSE),
       "put_AreDevToolsEnabled"},
      {settings->put_IsStatusBarEnabled(FALSE), "put_IsStatusBarEnabled"},
      {settings->put_IsBuiltInErrorPageEnabled(FALSE), "put_IsBuiltInErrorPageEnabled"},
  };
  // Every setter has already run while the array was being built, in the listed order; this loop
  // only reports the first one that failed.
  for (const auto& [result, step] : applied)
    if (auto ok = check(result, step); !ok) return ok;

  // Sized to the parent's client area; with no parent, or if GetClientRect fails, the bounds are
  // left as they are.
  RECT bounds{};
  if (options_.parent && GetClientRect(options_.parent, &bounds)) {
    if (auto ok = check(controller_->put_Bounds(bounds), "put_Bounds"); !ok) return ok;
  }

  std::weak_ptr<WebView> weak = weak_from_this();
  // One token variable serves every registration below, and each add_ call overwrites it.
  EventRegistrationToken token{};

  auto on_message = Handler<ICoreWebView2WebMessageReceivedEventHandler>::make(
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto self = weak.lock();
        // Top-document messages go out with frame 0, the value post_json uses to reply to the top
        // document.
        if (!self || self->closed_ || !self->callbacks_.message) return S_OK;
        if (auto message = read_message(args, 0)) self->callbacks_.message(*message);
        return S_OK;
      });
  if (auto ok =
          check(view->add_WebMessageReceived(on_message.get(), &token), "add_WebMessageReceived");
      !ok)
    return ok;

  auto on_starting = Handler<ICoreWebView2NavigationStartingEventHandler>::make(
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        auto self = weak.lock();
        if (!self || self->closed_ || !args || !self->callbacks_.navigation_starting) return S_OK;
        UINT64 id = 0;
        auto uri = read_string([&](LPWSTR* out) { return args->get_Uri(out); });
        // The callback runs only if the navigation id can be read; a URI that cannot be read is
        // passed as an empty string.
        if (SUCCEEDED(args->get_NavigationId(&id)))
          self->callbacks_.navigation_starting(id, uri.value_or(std::string()));
        return S_OK;
      });
  if (auto ok =
          check(view->add_NavigationStarting(on_starting.get(), &token), "add_NavigationStarting");
      !ok)
    return ok;

  auto on_completed = Handler<ICoreWebView2NavigationCompletedEventHandler>::make(
      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        auto self = weak.lock();
        if (!self || self->closed_ || !args || !self->callbacks_.navigation_completed) return S_OK;
        UINT64 id = 0;
        BOOL success = FALSE;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        // The event is dropped unless both the id and the success flag can be read.
        if (FAILED(args->get_NavigationId(&id)) || FAILED(args->get_IsSuccess(&success)))
          return S_OK;
        // Asked only on failure, and its result is not checked, so status stays UNKNOWN if the
        // query fails; web_error_text then gives the generic sentence.
        if (!success) args->get_WebErrorStatus(&status);
        self->callbacks_.navigation_completed(id, success != FALSE, status);
        return S_OK;
      });
  if (auto ok = check(view->add_NavigationCompleted(on_completed.get(), &token),
                      "add_NavigationCompleted");
      !ok)
    return ok;

  // With no asset origin, no resource filter or handler is installed and every request goes to the
  // network.
  if (!options_.asset_origin.empty()) {
    std::wstring filter = glob_literal(wide_from_utf8(options_.asset_origin)) + L"/*";
    if (auto ok = check(view->AddWebResourceRequestedFilter(filter.c_str(),
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                        "AddWebResourceRequestedFilter");
        !ok)
      return ok;
    auto on_request = Handler<ICoreWebView2WebResourceRequestedEventHandler>::make(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          auto self = weak.lock();
          if (!self || self->closed_ || !args || !self->callbacks_.serve_asset) return S_OK;
          Com<ICoreWebView2WebResourceRequest> request;
          if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
          auto uri = read_string([&](LPWSTR* out) { return request->get_Uri(out); });
          // The filter is a glob; the origin itself decides.
          if (!uri || !uri->starts_with(self->options_.asset_origin + "/")) return S_OK;
          // serve_asset runs synchronously inside the event, so its reply must be ready on return.
          AssetReply reply = self->callbacks_.serve_asset(*uri);
          // adopt because the created stream comes back with one reference; a null stream is
          // reported as out of memory.
          Com<IStream> body = Com<IStream>::adopt(
              SHCreateMemStream(reinterpret_cast<const BYTE*>(reply.body.data()),
                                static_cast<UINT>(reply.body.size())));
          if (!body) return E_OUTOFMEMORY;
          std::wstring reason = wide_from_utf8(reply.reason);
          // Content-Type is the only header sent.
          std::wstring headers = wide_from_utf8("Content-Type: " + reply.mime);
          Com<ICoreWebView2WebResourceResponse> response;
          HRESULT hr = self->environment_->CreateWebResourceResponse(
              body.get(), reply.status, reason.c_str(), headers.c_str(), response.put());
          // A failed response creation returns its HRESULT to the event source; put_Response's own
          // result is returned the same way.
          if (FAILED(hr) || !response) return hr;
          return args->put_Response(response.get());
        });
    if (auto ok = check(view->add_WebResourceRequested(on_request.get(), &token),
                        "add_WebResourceRequested");
        !ok)
      return ok;
  }

  // A runtime before frame events has no way for a frame's page to talk; the top document
  // still works.
  if (auto with_frames = pending_view_.query<ICoreWebView2_4>()) {
    // Registered only when the view answers for ICoreWebView2_4; without it, frames never get ids
    // or message handlers.
    auto on_frame = Handler<ICoreWebView2FrameCreatedEventHandler>::make(
        [weak](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
          auto self = weak.lock();
          if (self && !self->closed_ && args) self->frame_created(args);
          return S_OK;
        });
    if (auto ok = check(with_frames->add_FrameCreated(on_frame.get(), &token), "add_FrameCreated");
        !ok)
      return ok;
  }
  return {};
}

// Adds one script per completion and moves to index + 1 only after the previous one succeeds. When
// index reaches the count, view_ is published and finish reports success; with no scripts at all,
// that happens at once.
void WebView::add_document_script(std::size_t index) {
  if (closed_) return;
  if (index == options_.document_scripts.size()) {
    // The only place view_ is set, so it becomes non-null only after a complete, successful setup.
    view_ = pending_view_;
    return finish({});
  }
  std::weak_ptr<WebView> weak = weak_from_this();
  auto done = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::make(
      [weak, index](HRESULT hr, LPCWSTR) {
        auto self = weak.lock();
        if (!self) return S_OK;
        if (FAILED(hr)) {
          self->finish(
              std::unexpected(start_failure_of(hr, "AddScriptToExecuteOnDocumentCreated")));
        } else {
          // Recurses through the completion, not the stack, so scripts are added strictly in
          // order.
          self->add_document_script(index + 1);
        }
        return S_OK;
      });
  std::wstring script = wide_from_utf8(options_.document_scripts[index]);
  HRESULT hr = pending_view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get());
  // A call that fails at once never runs its completion, so the failure is reported here.
  if (FAILED(hr))
    finish(std::unexpected(start_failure_of(hr, "AddScriptToExecuteOnDocumentCreated")));
}

// ready is taken out by exchange so it runs at most once, even if finish is reached again. On
// failure the view is closed before ready runs, so the callback already sees it closed.
void WebView::finish(Started<void> outcome) {
  auto ready = std::exchange(callbacks_.ready, nullptr);
  if (!outcome) close();
  if (ready) ready(std::move(outcome));
}

void WebView::frame_created(ICoreWebView2FrameCreatedEventArgs* args) {
  Com<ICoreWebView2Frame> frame;
  // Frames that cannot be read, or that lack ICoreWebView2Frame2, get no id and cannot send
  // messages.
  if (FAILED(args->get_Frame(frame.put())) || !frame) return;
  auto messaging = frame.query<ICoreWebView2Frame2>();
  if (!messaging) return;
  // Drops destroyed frames first so that frames_ does not grow with every navigation.
  prune_frames();
  // Each new frame takes the next id; it is baked into its message handler and is the key
  // post_json uses.
  std::uint64_t id = next_frame_++;
  std::weak_ptr<WebView> weak = weak_from_this();
  auto on_message = Handler<ICoreWebView2FrameWebMessageReceivedEventHandler>::make(
      [weak, id](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto self = weak.lock();
        if (!self || self->closed_ || !self->callbacks_.message) return S_OK;
        if (auto message = read_message(args, id)) self->callbacks_.message(*message);
        return S_OK;
      });
  EventRegistrationToken token{};
  if (FAILED(messaging->add_WebMessageReceived(on_message.get(), &token))) return;
  // Stored only once its handler is registered, so every id in frames_ can both send and receive.
  frames_.emplace(id, std::move(messaging));
}

// Removes every frame that reports itself destroyed or cannot be asked.
void WebView::prune_frames() {
  std::erase_if(frames_, [](const auto& entry) { return destroyed(entry.second.get()); });
}

Done WebView::set_bounds(RECT bounds) {
  // Needs only controller_, so it works once the controller exists, even before the document
  // scripts are in.
  if (!controller_) return fail("la vista web todavía no existe");
  return check(controller_->put_Bounds(bounds), "put_Bounds");
}

Done WebView::parent_moved() {
  if (!controller_) return fail("la vista web todavía no existe");
  return check(controller_->NotifyParentWindowPositionChanged(),
               "NotifyParentWindowPositionChanged");
}

Done WebView::set_visible(bool visible) {
  if (!controller_) return fail("la vista web todavía no existe");
  return check(controller_->put_IsVisible(visible ? TRUE : FALSE), "put_IsVisible");
}

Done WebView::focus() {
  if (!controller_) return fail("la vista web todavía no existe");
  return check(controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "MoveFocus");
}

Done WebView::navigate(std::string_view url) {
  // view_ is null until add_document_script has finished, and again after close.
  if (!view_) return fail("la vista web todavía no está lista");
  std::wstring wide = wide_from_utf8(url);
  return check(view_->Navigate(wide.c_str()), "Navigate");
}

Done WebView::post_json(std::uint64_t frame, std::string_view json) {
  if (!view_) return fail("la vista web todavía no está lista");
  std::wstring wide = wide_from_utf8(json);
  // Frame 0 means the top document, matching the frame number that top-level messages carry.
  if (frame == 0) return check(view_->PostWebMessageAsJson(wide.c_str()), "PostWebMessageAsJson");
  auto found = frames_.find(frame);
  // A destroyed entry is erased here, so a later call finds no frame and fails the same way.
  if (found == frames_.end() || destroyed(found->second.get())) {
    if (found != frames_.end()) frames_.erase(found);
    return fail("el marco ya no existe");
  }
  return check(found->second->PostWebMessageAsJson(wide.c_str()), "PostWebMessageAsJson");
}

// Posts to the top document first, then to each live frame; every frame is still tried after a
// failure, and the first failure is the one returned.
Done WebView::post_json_to_all(std::string_view json) {
  if (!view_) return fail("la vista web todavía no está lista");
  std::wstring wide = wide_from_utf8(json);
  Done outcome = check(view_->PostWebMessageAsJson(wide.c_str()), "PostWebMessageAsJson");
  prune_frames();
  for (auto& [id, frame] : frames_) {
    Done posted = check(frame->PostWebMessageAsJson(wide.c_str()), "PostWebMessageAsJson");
    if (!posted && outcome) outcome = posted;
  }
  return outcome;
}

Done WebView::execute_script(std::string_view js, std::function<void(Result<std::string>)> done) {
  if (!view_) return fail("la vista web todavía no está lista");
  auto handler = Handler<ICoreWebView2ExecuteScriptCompletedHandler>::make(
      [done = std::move(done)](HRESULT hr, LPCWSTR result) {
        if (!done) return S_OK;
        if (FAILED(hr)) {
          // Reuses check's wording so the error text matches the other WebView2 failures.
          done(fail(check(hr, "ExecuteScript").error()));
        } else {
          done(result ? utf8_from_wide(result) : std::string("null"));
        }
        return S_OK;
      });
  std::wstring wide = wide_from_utf8(js);
  return check(view_->ExecuteScript(wide.c_str(), handler.get()), "ExecuteScript");
}

// Safe to call twice: the second call returns at once. Frames are cleared and the controller is
// closed before the references are released, views before controller and environment.
void WebView::close() {
  if (closed_) return;
  closed_ = true;
  frames_.clear();
  if (controller_) controller_->Close();
  view_.reset();
  pending_view_.reset();
  controller_.reset();
  environment_.reset();
}

}  // namespace qvl::webview2
