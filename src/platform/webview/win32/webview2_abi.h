/*
 * Gives the program typed access to WebView2 objects that arrive as raw COM pointers. The loader's
 * creation function hands an environment to a completion handler, the environment's
 * CreateCoreWebView2Controller hands a controller to a second handler, and the controller's
 * get_CoreWebView2 yields the view. Newer interfaces of one object (ICoreWebView2_2 to _4,
 * ICoreWebView2Frame2) are reached by QueryInterface with the static iid of the wanted struct;
 * each extends the previous one by single inheritance, so a pointer to the newest also covers
 * every earlier slot. Events run the other way: the program implements a handler struct, passes it
 * to an add_ method, keeps the EventRegistrationToken written back, and later gives that token to
 * the matching remove_ method. The interface structs carry no data members, only a vtable shape
 * and an IID.
 */
#pragma once
/// Our own declarations of the WebView2 COM interfaces that the Windows window uses: for each
/// interface its IID, its base and every method slot in vtable order, up to the last slot the
/// window calls. Slots the window never calls keep their place and name; where their parameters
/// are interfaces we do not declare, they take a bare IUnknown pointer, which is the same thing
/// to the binary interface.
///
/// Rules that keep the vtables right (GCC lays them out as COM does only under these):
/// - single inheritance, pure virtual methods only, in slot order;
/// - never a virtual destructor: GCC would add two entries and shift every later slot;
/// - no two methods of one chain with the same name (overloads may be reordered);
/// - a RECT parameter stays by value: on x64 the caller passes the address of a copy.
///
/// Without _WIN32 (the slot check on the build machine) a few stand-ins replace the Windows
/// types; they have the layout the slot check needs, nothing more.
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
// clang-format off
#include <unknwn.h>
#include <objidl.h>
#include <oaidl.h>
// clang-format on
// mingw-w64 defines EventRegistrationToken here exactly as WebView2 uses it; a second
// declaration of our own would clash with every file that also includes this header.
#include <eventtoken.h>
// Every interface method and both loader function types carry this calling convention, so the
// runtime and the program agree on how arguments are passed. Off Windows it expands to nothing;
// that changes no slot order, and slot order is all the build-machine check looks at.
#define QVL_WV2_CALL STDMETHODCALLTYPE
#else
#define QVL_WV2_CALL
#endif

namespace qvl::webview2 {

#ifndef _WIN32
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using LONG = std::int32_t;
using INT64 = std::int64_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
// HWND only ever travels as a pointer, so an incomplete struct gives it pointer size without any
// definition.
struct HWND__;
using HWND = HWND__*;
// Four 32-bit fields in this order, 16 bytes in all, the same shape Windows uses; put_Bounds and
// SetBoundsAndZoomFactor take it by value.
struct RECT {
  LONG left, top, right, bottom;
};
// 4 + 2 + 2 + 8 bytes with no padding (the largest field needs 4-byte alignment and 16 is a
// multiple of 4), so each static iid below fills 16 bytes exactly as a Windows GUID does.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
// Its three pure virtual methods take slots 0, 1 and 2 of every vtable, which is why the first
// method each interface below declares is numbered 3.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
// Declared only off Windows, where no Windows header supplies it; the value is copied as written
// and carries no meaning here beyond being compared with same_iid.
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Incomplete: IStream is only passed by pointer (response content, request content, preview
// image), so its layout is never needed.
struct IStream;
// Incomplete for the same reason: AddHostObjectToScript and AddHostObjectToScriptWithOrigins take
// it only by pointer.
struct VARIANT;
// A single 64-bit value: add_ methods write it through a pointer and remove_ methods take it back
// by value, so its size must match exactly or every later argument would shift.
struct EventRegistrationToken {
  INT64 value;
};
// HRESULT is signed, so success is 0 and any value with the top bit set is negative, which is how
// failure codes are told apart.
inline constexpr HRESULT S_OK = 0;
// The literal is an unsigned value above INT32_MAX; the cast turns it into the matching negative
// 32-bit HRESULT so comparisons with returned codes work without sign warnings.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
// Same cast as above; a QueryInterface implementation can answer with this when handed a null
// output pointer.
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
#else
using ::EventRegistrationToken;
#endif

// Compares field by field rather than byte by byte with memcmp, so it works on the Windows GUID
// and on the local struct alike, both of which name their fields Data1 to Data4. It stops at the
// first difference: two IIDs equal in Data1 to Data3 but differing in Data4[5] return false on the
// sixth pass of the loop.
inline bool same_iid(const IID& a, const IID& b) {
  // The three leading fields are checked first; most unequal IIDs already differ in Data1, so the
  // byte loop runs only for near matches and for true matches.
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  // Data4 is a plain array of 8 bytes, and arrays cannot be compared with != directly, hence the
  // loop.
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  // Reached only after all 11 fields matched, that is all 16 bytes.
  return true;
}

// Enums travel as 32-bit ints.

enum COREWEBVIEW2_MOVE_FOCUS_REASON : std::int32_t {
  // Each enumerator is given its value explicitly, so the number passed to the runtime does not
  // depend on declaration order and a new entry cannot silently renumber the ones after it.
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// Passed to AddWebResourceRequestedFilter and RemoveWebResourceRequestedFilter and read back
// through get_ResourceContext on the request arguments; the fixed std::int32_t base keeps each
// parameter 4 bytes wide.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : std::int32_t {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// Read through ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus; the runtime writes
// the value, so the program must be ready for numbers it does not list here.
enum COREWEBVIEW2_WEB_ERROR_STATUS : std::int32_t {
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
  COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
  COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
  COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
  COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
  COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED = 11,
  COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
  COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
  COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
  COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED = 18,
};

// Only the first parameter of CapturePreview uses it; its completion handler is taken as a bare
// IUnknown.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : std::int32_t {
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1,
};

// Third parameter of ICoreWebView2_3::SetVirtualHostNameToFolderMapping; the same host name passed
// to ClearVirtualHostNameToFolderMapping undoes the mapping.
enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND : std::int32_t {
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY = 0,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW = 1,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS = 2,
};

// Forward declarations let interfaces name one another before their definitions, e.g. the
// environment handler's Invoke takes ICoreWebView2Environment*, and
// ICoreWebView2Controller::get_CoreWebView2 returns ICoreWebView2, both defined further down.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Frame;
struct ICoreWebView2FrameCreatedEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceResponse;

// Environment and creation

struct ICoreWebView2EnvironmentOptions : IUnknown {
  // A static constexpr member lives outside the object, so it adds nothing to the vtable or the
  // layout; code can ask for any interface generically with T::iid.
  static constexpr IID iid = {
      0x2FDE08A8, 0x1E9A, 0x4766, {0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5}};
  // Strings come back through an LPWSTR out pointer allocated by the runtime; the matching put_
  // takes a const string the runtime reads during the call.
  virtual HRESULT QVL_WV2_CALL get_AdditionalBrowserArguments(LPWSTR* value) = 0;            // 3
  virtual HRESULT QVL_WV2_CALL put_AdditionalBrowserArguments(LPCWSTR value) = 0;            // 4
  virtual HRESULT QVL_WV2_CALL get_Language(LPWSTR* value) = 0;                              // 5
  virtual HRESULT QVL_WV2_CALL put_Language(LPCWSTR value) = 0;                              // 6
  virtual HRESULT QVL_WV2_CALL get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;        // 7
  virtual HRESULT QVL_WV2_CALL put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;        // 8
  // BOOL is a 32-bit int, not a C++ bool, so the out pointer must address 4 bytes.
  virtual HRESULT QVL_WV2_CALL get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;  // 9
  virtual HRESULT QVL_WV2_CALL put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;   // 10
};

// Implemented by the program and passed to the loader's creation function; the environment is
// reached only through this Invoke, with errorCode telling whether result may be used.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr IID iid = {
      0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
  // The error travels as an argument rather than as the return value, so Invoke must check
  // errorCode before touching result.
  virtual HRESULT QVL_WV2_CALL Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;
};

// Implemented by the program and passed to CreateCoreWebView2Controller; the controller reaches
// the program only through its Invoke.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr IID iid = {
      0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
  virtual HRESULT QVL_WV2_CALL Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  static constexpr IID iid = {
      0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
  // parentWindow is the window the web content is placed in; the method has no out parameter for
  // the controller, so the controller arrives only through handler->Invoke.
  virtual HRESULT QVL_WV2_CALL CreateCoreWebView2Controller(  // 3
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  /// `headers`: the raw header lines, separated by newlines.
  virtual HRESULT QVL_WV2_CALL CreateWebResourceResponse(  // 4
      IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) = 0;
  // Kept in place for the slot order: the add_/remove_ pair after it must stay at slots 6 and 7.
  virtual HRESULT QVL_WV2_CALL get_BrowserVersionString(LPWSTR* versionInfo) = 0;  // 5
  // The event's own handler interface is not declared here, so the parameter is a bare IUnknown.
  virtual HRESULT QVL_WV2_CALL add_NewBrowserVersionAvailable(                     // 6
      IUnknown* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_NewBrowserVersionAvailable(  // 7
      EventRegistrationToken token) = 0;
};

// Controller

struct ICoreWebView2Controller : IUnknown {
  static constexpr IID iid = {
      0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
  // Visibility, bounds and zoom come as getter/setter pairs in that order, slots 3 to 8.
  virtual HRESULT QVL_WV2_CALL get_IsVisible(BOOL* isVisible) = 0;            // 3
  virtual HRESULT QVL_WV2_CALL put_IsVisible(BOOL isVisible) = 0;             // 4
  virtual HRESULT QVL_WV2_CALL get_Bounds(RECT* bounds) = 0;                  // 5
  // Sets where the web content sits inside the parent window, in the parent's client coordinates
  // as a RECT.
  virtual HRESULT QVL_WV2_CALL put_Bounds(RECT bounds) = 0;                   // 6
  virtual HRESULT QVL_WV2_CALL get_ZoomFactor(double* zoomFactor) = 0;        // 7
  virtual HRESULT QVL_WV2_CALL put_ZoomFactor(double zoomFactor) = 0;         // 8
  virtual HRESULT QVL_WV2_CALL add_ZoomFactorChanged(IUnknown* eventHandler,  // 9
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_ZoomFactorChanged(EventRegistrationToken token) = 0;  // 10
  // Changes bounds and zoom in one call, so the content is not laid out once at the new size and
  // the old zoom.
  virtual HRESULT QVL_WV2_CALL SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;  // 11
  // Moves keyboard focus into the web content; the reason tells it whether to start at the first
  // or the last element, or neither.
  virtual HRESULT QVL_WV2_CALL MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;        // 12
  virtual HRESULT QVL_WV2_CALL add_MoveFocusRequested(IUnknown* eventHandler,               // 13
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_MoveFocusRequested(EventRegistrationToken token) = 0;  // 14
  virtual HRESULT QVL_WV2_CALL add_GotFocus(IUnknown* eventHandler,                          // 15
                                            EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_GotFocus(EventRegistrationToken token) = 0;  // 16
  virtual HRESULT QVL_WV2_CALL add_LostFocus(IUnknown* eventHandler,               // 17
                                             EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_LostFocus(EventRegistrationToken token) = 0;  // 18
  virtual HRESULT QVL_WV2_CALL add_AcceleratorKeyPressed(IUnknown* eventHandler,    // 19
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL
  remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;                   // 20
  virtual HRESULT QVL_WV2_CALL get_ParentWindow(HWND* parentWindow) = 0;            // 21
  // Lets the content be moved to another parent window after creation.
  virtual HRESULT QVL_WV2_CALL put_ParentWindow(HWND parentWindow) = 0;             // 22
  // Tells the controller its parent moved; its placement on screen depends on the parent's
  // position, which it is not told about otherwise.
  virtual HRESULT QVL_WV2_CALL NotifyParentWindowPositionChanged() = 0;             // 23
  // Ends the controller and its view; the interface pointers it handed out still need their
  // Release calls.
  virtual HRESULT QVL_WV2_CALL Close() = 0;                                         // 24
  // The last slot used here: counting IUnknown's three entries, this vtable has 26 entries, slots
  // 0 to 25, with none skipped.
  virtual HRESULT QVL_WV2_CALL get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;  // 25
};

// Settings

struct ICoreWebView2Settings : IUnknown {
  // Reached through ICoreWebView2::get_Settings; slots 3 to 20 run in getter/putter pairs, each
  // getter at an odd slot and its putter right after.
  static constexpr IID iid = {
      0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
  virtual HRESULT QVL_WV2_CALL get_IsScriptEnabled(BOOL* isScriptEnabled) = 0;          // 3
  virtual HRESULT QVL_WV2_CALL put_IsScriptEnabled(BOOL isScriptEnabled) = 0;           // 4
  virtual HRESULT QVL_WV2_CALL get_IsWebMessageEnabled(BOOL* isWebMessageEnabled) = 0;  // 5
  // Governs whether the page can post messages to the host and receive them, that is whether
  // PostWebMessageAs* and add_WebMessageReceived have any effect.
  virtual HRESULT QVL_WV2_CALL put_IsWebMessageEnabled(BOOL isWebMessageEnabled) = 0;   // 6
  virtual HRESULT QVL_WV2_CALL get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;   // 7
  virtual HRESULT QVL_WV2_CALL put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;    // 8
  virtual HRESULT QVL_WV2_CALL get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) = 0;    // 9
  virtual HRESULT QVL_WV2_CALL put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;     // 10
  virtual HRESULT QVL_WV2_CALL get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) = 0;    // 11
  virtual HRESULT QVL_WV2_CALL put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;     // 12
  virtual HRESULT QVL_WV2_CALL get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;    // 13
  virtual HRESULT QVL_WV2_CALL put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;     // 14
  virtual HRESULT QVL_WV2_CALL get_AreHostObjectsAllowed(BOOL* allowed) = 0;            // 15
  virtual HRESULT QVL_WV2_CALL put_AreHostObjectsAllowed(BOOL allowed) = 0;             // 16
  virtual HRESULT QVL_WV2_CALL get_IsZoomControlEnabled(BOOL* enabled) = 0;             // 17
  virtual HRESULT QVL_WV2_CALL put_IsZoomControlEnabled(BOOL enabled) = 0;              // 18
  virtual HRESULT QVL_WV2_CALL get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;        // 19
  virtual HRESULT QVL_WV2_CALL put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;         // 20
};

// Handlers the program implements (QueryInterface, AddRef, Release, Invoke)

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // Each handler struct has four entries: the three of IUnknown, which the program implements
  // itself, plus Invoke at slot 3.
  static constexpr IID iid = {
      0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
  // The same handler type serves add_NavigationStarting and add_FrameNavigationStarting of
  // ICoreWebView2, so one implementation can watch both.
  virtual HRESULT QVL_WV2_CALL Invoke(ICoreWebView2* sender,
                                      ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// Shared in the same way by add_NavigationCompleted and add_FrameNavigationCompleted.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr IID iid = {
      0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
  virtual HRESULT QVL_WV2_CALL Invoke(ICoreWebView2* sender,
                                      ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// Registered through AddScriptToExecuteOnDocumentCreated; the id it receives is the one
// RemoveScriptToExecuteOnDocumentCreated expects.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr IID iid = {
      0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
  /// `result`: the id of the added script.
  virtual HRESULT QVL_WV2_CALL Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};

// Passed to ExecuteScript on the view or on a frame (ICoreWebView2Frame2 slot 19); both use this
// one handler type.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr IID iid = {
      0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
  /// `result`: the script's value as JSON text.
  virtual HRESULT QVL_WV2_CALL Invoke(HRESULT errorCode, LPCWSTR result) = 0;
};

// Receives messages the page posts to the main view, through add_WebMessageReceived at slot 34 of
// ICoreWebView2.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr IID iid = {
      0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
  virtual HRESULT QVL_WV2_CALL Invoke(ICoreWebView2* sender,
                                      ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Identical to the handler above except that the sender is a frame; it has its own IID and is what
// ICoreWebView2Frame2::add_WebMessageReceived takes.
struct ICoreWebView2FrameWebMessageReceivedEventHandler : IUnknown {
  static constexpr IID iid = {
      0xE371E005, 0x6D1D, 0x4517, {0x93, 0x4B, 0xA8, 0xF1, 0x62, 0x9C, 0x62, 0xA5}};
  // Both message handlers get the same arguments type, so one message-reading routine can serve
  // the view and its frames.
  virtual HRESULT QVL_WV2_CALL Invoke(ICoreWebView2Frame* sender,
                                      ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Invoked for requests that match a filter added through AddWebResourceRequestedFilter; the
// arguments carry the request and accept a response.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr IID iid = {
      0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
  virtual HRESULT QVL_WV2_CALL Invoke(ICoreWebView2* sender,
                                      ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// Registered through ICoreWebView2_4::add_FrameCreated; the frame comes from the arguments'
// get_Frame.
struct ICoreWebView2FrameCreatedEventHandler : IUnknown {
  static constexpr IID iid = {
      0x38059770, 0x9BAA, 0x11EB, {0xA8, 0xB3, 0x02, 0x42, 0xAC, 0x13, 0x00, 0x03}};
  // get_Frame yields only ICoreWebView2Frame, so reaching the ICoreWebView2Frame2 slots needs a
  // QueryInterface with ICoreWebView2Frame2::iid.
  virtual HRESULT QVL_WV2_CALL Invoke(ICoreWebView2* sender,
                                      ICoreWebView2FrameCreatedEventArgs* args) = 0;
};

// ICoreWebView2 and its extensions up to _4

struct ICoreWebView2 : IUnknown {
  // Obtained from the controller's get_CoreWebView2; slots 3 to 60, with no gaps.
  static constexpr IID iid = {
      0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
  virtual HRESULT QVL_WV2_CALL get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT QVL_WV2_CALL get_Source(LPWSTR* uri) = 0;                         // 4
  // Starts a navigation; the outcome arrives later through the NavigationStarting and
  // NavigationCompleted handlers, not through this return value.
  virtual HRESULT QVL_WV2_CALL Navigate(LPCWSTR uri) = 0;                           // 5
  virtual HRESULT QVL_WV2_CALL NavigateToString(LPCWSTR htmlContent) = 0;           // 6
  // Writes the token into *token; keeping it is the only way to call remove_NavigationStarting
  // later.
  virtual HRESULT QVL_WV2_CALL add_NavigationStarting(                              // 7
      ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_NavigationStarting(EventRegistrationToken token) = 0;  // 8
  virtual HRESULT QVL_WV2_CALL add_ContentLoading(IUnknown* eventHandler,                    // 9
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_ContentLoading(EventRegistrationToken token) = 0;  // 10
  virtual HRESULT QVL_WV2_CALL add_SourceChanged(IUnknown* eventHandler,                 // 11
                                                 EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_SourceChanged(EventRegistrationToken token) = 0;  // 12
  virtual HRESULT QVL_WV2_CALL add_HistoryChanged(IUnknown* eventHandler,               // 13
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_HistoryChanged(EventRegistrationToken token) = 0;  // 14
  virtual HRESULT QVL_WV2_CALL add_NavigationCompleted(                                  // 15
      ICoreWebView2NavigationCompletedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_NavigationCompleted(EventRegistrationToken token) = 0;  // 16
  virtual HRESULT QVL_WV2_CALL add_FrameNavigationStarting(                                   // 17
      ICoreWebView2NavigationStartingEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_FrameNavigationStarting(  // 18
      EventRegistrationToken token) = 0;
  virtual HRESULT QVL_WV2_CALL add_FrameNavigationCompleted(  // 19
      ICoreWebView2NavigationCompletedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_FrameNavigationCompleted(  // 20
      EventRegistrationToken token) = 0;
  virtual HRESULT QVL_WV2_CALL add_ScriptDialogOpening(IUnknown* eventHandler,  // 21
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_ScriptDialogOpening(EventRegistrationToken token) = 0;  // 22
  virtual HRESULT QVL_WV2_CALL add_PermissionRequested(IUnknown* eventHandler,                // 23
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_PermissionRequested(EventRegistrationToken token) = 0;  // 24
  virtual HRESULT QVL_WV2_CALL add_ProcessFailed(IUnknown* eventHandler,                      // 25
                                                 EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_ProcessFailed(EventRegistrationToken token) = 0;  // 26
  // The script runs in each new document before its own scripts; the id comes back asynchronously
  // through the handler, not as a return value.
  virtual HRESULT QVL_WV2_CALL AddScriptToExecuteOnDocumentCreated(                     // 27
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT QVL_WV2_CALL RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;  // 28
  // The script's value arrives through the handler's Invoke, not through this return value.
  virtual HRESULT QVL_WV2_CALL ExecuteScript(                                           // 29
      LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT QVL_WV2_CALL CapturePreview(  // 30
      COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat, IStream* imageStream,
      IUnknown* handler) = 0;
  virtual HRESULT QVL_WV2_CALL Reload() = 0;                                            // 31
  // Posts to the page's main document; the page receives the JSON value as data, while
  // PostWebMessageAsString sends plain text.
  virtual HRESULT QVL_WV2_CALL PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;      // 32
  virtual HRESULT QVL_WV2_CALL PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;  // 33
  // Pairs with the arguments' get_WebMessageAsJson and TryGetWebMessageAsString on the receiving
  // side.
  virtual HRESULT QVL_WV2_CALL add_WebMessageReceived(                                  // 34
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 35
  virtual HRESULT QVL_WV2_CALL CallDevToolsProtocolMethod(                                   // 36
      LPCWSTR methodName, LPCWSTR parametersAsJson, IUnknown* handler) = 0;
  virtual HRESULT QVL_WV2_CALL get_BrowserProcessId(UINT32* value) = 0;   // 37
  virtual HRESULT QVL_WV2_CALL get_CanGoBack(BOOL* canGoBack) = 0;        // 38
  virtual HRESULT QVL_WV2_CALL get_CanGoForward(BOOL* canGoForward) = 0;  // 39
  virtual HRESULT QVL_WV2_CALL GoBack() = 0;                              // 40
  virtual HRESULT QVL_WV2_CALL GoForward() = 0;                           // 41
  virtual HRESULT QVL_WV2_CALL GetDevToolsProtocolEventReceiver(          // 42
      LPCWSTR eventName, IUnknown** receiver) = 0;
  virtual HRESULT QVL_WV2_CALL Stop() = 0;                                     // 43
  virtual HRESULT QVL_WV2_CALL add_NewWindowRequested(IUnknown* eventHandler,  // 44
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_NewWindowRequested(EventRegistrationToken token) = 0;  // 45
  virtual HRESULT QVL_WV2_CALL add_DocumentTitleChanged(IUnknown* eventHandler,              // 46
                                                        EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_DocumentTitleChanged(EventRegistrationToken token) = 0;  // 47
  virtual HRESULT QVL_WV2_CALL get_DocumentTitle(LPWSTR* title) = 0;                           // 48
  // Takes a VARIANT by pointer, so the incomplete VARIANT type is enough to keep the slot.
  virtual HRESULT QVL_WV2_CALL AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;       // 49
  virtual HRESULT QVL_WV2_CALL RemoveHostObjectFromScript(LPCWSTR name) = 0;                   // 50
  virtual HRESULT QVL_WV2_CALL OpenDevToolsWindow() = 0;                                       // 51
  virtual HRESULT QVL_WV2_CALL add_ContainsFullScreenElementChanged(                           // 52
      IUnknown* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_ContainsFullScreenElementChanged(  // 53
      EventRegistrationToken token) = 0;
  virtual HRESULT QVL_WV2_CALL get_ContainsFullScreenElement(  // 54
      BOOL* containsFullScreenElement) = 0;
  // A matching request reaches the handler, which can build a reply with
  // ICoreWebView2Environment::CreateWebResourceResponse and set it through put_Response on the
  // arguments.
  virtual HRESULT QVL_WV2_CALL add_WebResourceRequested(  // 55
      ICoreWebView2WebResourceRequestedEventHandler* eventHandler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_WebResourceRequested(EventRegistrationToken token) = 0;  // 56
  /// Fires WebResourceRequested for the main frame and its same-origin frames only.
  virtual HRESULT QVL_WV2_CALL AddWebResourceRequestedFilter(  // 57
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
  // Must be given the same uri and context as the earlier add call to remove that filter.
  virtual HRESULT QVL_WV2_CALL RemoveWebResourceRequestedFilter(  // 58
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
  virtual HRESULT QVL_WV2_CALL add_WindowCloseRequested(IUnknown* eventHandler,  // 59
                                                        EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_WindowCloseRequested(EventRegistrationToken token) = 0;  // 60
};

// Continues the ICoreWebView2 vtable at slot 61; reached by QueryInterface with this iid on the
// view.
struct ICoreWebView2_2 : ICoreWebView2 {
  static constexpr IID iid = {
      0x9E8F0CF8, 0xE670, 0x4B5E, {0xB2, 0xBC, 0x73, 0xE0, 0x61, 0xE3, 0x18, 0x4C}};
  virtual HRESULT QVL_WV2_CALL add_WebResourceResponseReceived(  // 61
      IUnknown* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_WebResourceResponseReceived(  // 62
      EventRegistrationToken token) = 0;
  // Takes a request object, so unlike Navigate it can carry a method and content.
  virtual HRESULT QVL_WV2_CALL NavigateWithWebResourceRequest(  // 63
      ICoreWebView2WebResourceRequest* request) = 0;
  virtual HRESULT QVL_WV2_CALL add_DOMContentLoaded(IUnknown* eventHandler,  // 64
                                                    EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_DOMContentLoaded(EventRegistrationToken token) = 0;    // 65
  virtual HRESULT QVL_WV2_CALL get_CookieManager(IUnknown** cookieManager) = 0;              // 66
  // Gives the environment back from the view, which lets code holding only the view reach
  // CreateWebResourceResponse.
  virtual HRESULT QVL_WV2_CALL get_Environment(ICoreWebView2Environment** environment) = 0;  // 67
};

// Slots 68 to 72 follow on directly from ICoreWebView2_2.
struct ICoreWebView2_3 : ICoreWebView2_2 {
  static constexpr IID iid = {
      0xA0D6DF20, 0x3B92, 0x416D, {0xAA, 0x0C, 0x43, 0x7A, 0x9C, 0x72, 0x78, 0x57}};
  virtual HRESULT QVL_WV2_CALL TrySuspend(IUnknown* handler) = 0;       // 68
  virtual HRESULT QVL_WV2_CALL Resume() = 0;                            // 69
  virtual HRESULT QVL_WV2_CALL get_IsSuspended(BOOL* isSuspended) = 0;  // 70
  // Lets pages load files from folderPath under hostName; accessKind decides what other origins
  // may do with them.
  virtual HRESULT QVL_WV2_CALL SetVirtualHostNameToFolderMapping(       // 71
      LPCWSTR hostName, LPCWSTR folderPath, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND accessKind) = 0;
  virtual HRESULT QVL_WV2_CALL ClearVirtualHostNameToFolderMapping(LPCWSTR hostName) = 0;  // 72
};

// The newest interface declared: through single inheritance one pointer to it covers all 77 slots,
// 0 to 76.
struct ICoreWebView2_4 : ICoreWebView2_3 {
  static constexpr IID iid = {
      0x20D02D59, 0x6DF2, 0x42DC, {0xBD, 0x06, 0xF9, 0x8A, 0x69, 0x4B, 0x13, 0x02}};
  // The only slot of this interface that takes a declared handler type; the download pair after it
  // takes a bare IUnknown.
  virtual HRESULT QVL_WV2_CALL add_FrameCreated(  // 73
      ICoreWebView2FrameCreatedEventHandler* eventHandler, EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_FrameCreated(EventRegistrationToken token) = 0;  // 74
  virtual HRESULT QVL_WV2_CALL add_DownloadStarting(IUnknown* eventHandler,            // 75
                                                    EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_DownloadStarting(EventRegistrationToken token) = 0;  // 76
};

// Frames

struct ICoreWebView2Frame : IUnknown {
  // A separate chain from IUnknown, not from ICoreWebView2, so it can reuse names such as
  // RemoveHostObjectFromScript without breaking the one-name-per-chain rule.
  static constexpr IID iid = {
      0xF1131A5E, 0x9BA9, 0x11EB, {0xA8, 0xB3, 0x02, 0x42, 0xAC, 0x13, 0x00, 0x03}};
  virtual HRESULT QVL_WV2_CALL get_Name(LPWSTR* name) = 0;              // 3
  virtual HRESULT QVL_WV2_CALL add_NameChanged(IUnknown* eventHandler,  // 4
                                               EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_NameChanged(EventRegistrationToken token) = 0;  // 5
  // originsCount is the number of strings in origins.
  virtual HRESULT QVL_WV2_CALL AddHostObjectToScriptWithOrigins(                      // 6
      LPCWSTR name, VARIANT* object, UINT32 originsCount, LPCWSTR* origins) = 0;
  virtual HRESULT QVL_WV2_CALL RemoveHostObjectFromScript(LPCWSTR name) = 0;  // 7
  virtual HRESULT QVL_WV2_CALL add_Destroyed(IUnknown* eventHandler,          // 8
                                             EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_Destroyed(EventRegistrationToken token) = 0;  // 9
  // Tells whether the frame is already gone before the program calls into it.
  virtual HRESULT QVL_WV2_CALL IsDestroyed(BOOL* destroyed) = 0;                    // 10
};

struct ICoreWebView2Frame2 : ICoreWebView2Frame {
  // Extends the frame chain from slot 11, adding the frame's own navigation, script and message
  // methods.
  static constexpr IID iid = {
      0x7A6A5834, 0xD185, 0x4DBF, {0xB6, 0x3F, 0x4A, 0x9B, 0xC4, 0x31, 0x07, 0xD4}};
  // Unlike the view's add_NavigationStarting, this one takes a bare IUnknown, since the frame
  // version of the handler is not declared here.
  virtual HRESULT QVL_WV2_CALL add_NavigationStarting(IUnknown* eventHandler,  // 11
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_NavigationStarting(EventRegistrationToken token) = 0;  // 12
  virtual HRESULT QVL_WV2_CALL add_ContentLoading(IUnknown* eventHandler,                    // 13
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_ContentLoading(EventRegistrationToken token) = 0;  // 14
  virtual HRESULT QVL_WV2_CALL add_NavigationCompleted(IUnknown* eventHandler,           // 15
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_NavigationCompleted(EventRegistrationToken token) = 0;  // 16
  virtual HRESULT QVL_WV2_CALL add_DOMContentLoaded(IUnknown* eventHandler,                   // 17
                                                    EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_DOMContentLoaded(EventRegistrationToken token) = 0;  // 18
  // Shares the handler type of ICoreWebView2::ExecuteScript.
  virtual HRESULT QVL_WV2_CALL ExecuteScript(                                              // 19
      LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  // Posts to this frame's document only, not to the main document.
  virtual HRESULT QVL_WV2_CALL PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;      // 20
  virtual HRESULT QVL_WV2_CALL PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;  // 21
  // Takes the frame handler type, not ICoreWebView2WebMessageReceivedEventHandler.
  virtual HRESULT QVL_WV2_CALL add_WebMessageReceived(                                  // 22
      ICoreWebView2FrameWebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT QVL_WV2_CALL remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 23
};

// Event arguments

struct ICoreWebView2FrameCreatedEventArgs : IUnknown {
  // Handed to ICoreWebView2FrameCreatedEventHandler::Invoke; one getter at slot 3.
  static constexpr IID iid = {
      0x4D6E7B5E, 0x9BAA, 0x11EB, {0xA8, 0xB3, 0x02, 0x42, 0xAC, 0x13, 0x00, 0x03}};
  virtual HRESULT QVL_WV2_CALL get_Frame(ICoreWebView2Frame** value) = 0;  // 3
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The same arguments type serves both message handler interfaces.
  static constexpr IID iid = {
      0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
  /// The address of the document that posted the message.
  virtual HRESULT QVL_WV2_CALL get_Source(LPWSTR* value) = 0;  // 3
  /// The posted value as JSON text (a posted string arrives quoted).
  virtual HRESULT QVL_WV2_CALL get_WebMessageAsJson(LPWSTR* value) = 0;  // 4
  /// Fails with E_INVALIDARG when the posted value is not a string.
  virtual HRESULT QVL_WV2_CALL TryGetWebMessageAsString(LPWSTR* value) = 0;  // 5
};

// Handed to the handler for NavigationStarting and FrameNavigationStarting.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr IID iid = {
      0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
  virtual HRESULT QVL_WV2_CALL get_Uri(LPWSTR* uri) = 0;                           // 3
  virtual HRESULT QVL_WV2_CALL get_IsUserInitiated(BOOL* isUserInitiated) = 0;     // 4
  virtual HRESULT QVL_WV2_CALL get_IsRedirected(BOOL* isRedirected) = 0;           // 5
  virtual HRESULT QVL_WV2_CALL get_RequestHeaders(IUnknown** requestHeaders) = 0;  // 6
  virtual HRESULT QVL_WV2_CALL get_Cancel(BOOL* cancel) = 0;                       // 7
  // The only setter among these arguments; every other slot reads the navigation.
  virtual HRESULT QVL_WV2_CALL put_Cancel(BOOL cancel) = 0;                        // 8
  // Both navigation arguments types carry a 64-bit navigation id in their last slot.
  virtual HRESULT QVL_WV2_CALL get_NavigationId(UINT64* navigationId) = 0;         // 9
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  // Handed to the handler for NavigationCompleted and FrameNavigationCompleted.
  static constexpr IID iid = {
      0x30D68B7D, 0x20D9, 0x4752, {0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1}};
  // Read first; get_WebErrorStatus says what went wrong when this is false.
  virtual HRESULT QVL_WV2_CALL get_IsSuccess(BOOL* isSuccess) = 0;  // 3
  virtual HRESULT QVL_WV2_CALL get_WebErrorStatus(                  // 4
      COREWEBVIEW2_WEB_ERROR_STATUS* webErrorStatus) = 0;
  virtual HRESULT QVL_WV2_CALL get_NavigationId(UINT64* navigationId) = 0;  // 5
};

// Web resource interception

struct ICoreWebView2WebResourceRequest : IUnknown {
  // Read from the web resource arguments through get_Request and also accepted by
  // NavigateWithWebResourceRequest.
  static constexpr IID iid = {
      0x97055CD4, 0x512C, 0x4264, {0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5}};
  virtual HRESULT QVL_WV2_CALL get_Uri(LPWSTR* uri) = 0;             // 3
  virtual HRESULT QVL_WV2_CALL put_Uri(LPCWSTR uri) = 0;             // 4
  virtual HRESULT QVL_WV2_CALL get_Method(LPWSTR* method) = 0;       // 5
  virtual HRESULT QVL_WV2_CALL put_Method(LPCWSTR method) = 0;       // 6
  virtual HRESULT QVL_WV2_CALL get_Content(IStream** content) = 0;   // 7
  virtual HRESULT QVL_WV2_CALL put_Content(IStream* content) = 0;    // 8
  // The headers interface is not declared here, so it arrives as a bare IUnknown.
  virtual HRESULT QVL_WV2_CALL get_Headers(IUnknown** headers) = 0;  // 9
};

struct ICoreWebView2WebResourceResponse : IUnknown {
  // Built by ICoreWebView2Environment::CreateWebResourceResponse and handed back through
  // put_Response.
  static constexpr IID iid = {
      0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
  virtual HRESULT QVL_WV2_CALL get_Content(IStream** content) = 0;          // 3
  virtual HRESULT QVL_WV2_CALL put_Content(IStream* content) = 0;           // 4
  virtual HRESULT QVL_WV2_CALL get_Headers(IUnknown** headers) = 0;         // 5
  // The status code is a plain int, given at creation and changeable afterwards through
  // put_StatusCode.
  virtual HRESULT QVL_WV2_CALL get_StatusCode(int* statusCode) = 0;         // 6
  virtual HRESULT QVL_WV2_CALL put_StatusCode(int statusCode) = 0;          // 7
  virtual HRESULT QVL_WV2_CALL get_ReasonPhrase(LPWSTR* reasonPhrase) = 0;  // 8
  virtual HRESULT QVL_WV2_CALL put_ReasonPhrase(LPCWSTR reasonPhrase) = 0;  // 9
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  // Passed to ICoreWebView2WebResourceRequestedEventHandler::Invoke; request, response and context
  // sit in slots 3 to 7.
  static constexpr IID iid = {
      0x453E667F, 0x12C7, 0x49D4, {0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A}};
  virtual HRESULT QVL_WV2_CALL get_Request(ICoreWebView2WebResourceRequest** request) = 0;     // 3
  virtual HRESULT QVL_WV2_CALL get_Response(ICoreWebView2WebResourceResponse** response) = 0;  // 4
  // Setting a response here makes the runtime use it instead of loading the resource itself.
  virtual HRESULT QVL_WV2_CALL put_Response(ICoreWebView2WebResourceResponse* response) = 0;   // 5
  // The deferral interface is not declared, so it arrives as a bare IUnknown.
  virtual HRESULT QVL_WV2_CALL GetDeferral(IUnknown** deferral) = 0;                           // 6
  virtual HRESULT QVL_WV2_CALL get_ResourceContext(                                            // 7
      COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};

// WebView2Loader.dll exports (plain STDAPI functions, looked up by these names)

/// Null or empty `browserExecutableFolder`: the installed runtime. `environmentOptions` may be
/// null. The environment arrives through the handler.
using CreateCoreWebView2EnvironmentWithOptionsFn = HRESULT(QVL_WV2_CALL*)(
    LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

/// The installed runtime's version (freed with CoTaskMemFree); fails with
/// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is no runtime.
using GetAvailableCoreWebView2BrowserVersionStringFn =
    HRESULT(QVL_WV2_CALL*)(LPCWSTR browserExecutableFolder, LPWSTR* versionInfo);

}  // namespace qvl::webview2
