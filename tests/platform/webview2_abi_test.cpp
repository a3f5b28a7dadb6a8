// The WebView2 declarations against the binary interface: every declared method must go through
// the vtable slot our table gives it, every interface must have its table's IID, base and vtable
// size, and our COM handler must count its references as COM expects. A fake object whose vtable
// entry N records N shows which slot a call really uses. The expected slots, sizes and IIDs are
// written out here apart from the header, from the same published facts, so that a slip in one
// shows against the other.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/webview/win32/webview2_com.h"

namespace qvl::webview2 {
namespace {

// Written by whichever fake vtable entry a call lands in.
int called_slot = -1;

// Entry N of the fake vtable. It ignores its object pointer, records N and returns S_OK, so a call
// of any declared method returns normally whichever slot it uses.
template <std::size_t N>
HRESULT QVL_WV2_CALL record_slot(void*) {
  called_slot = static_cast<int>(N);
  return S_OK;
}

using Entry = HRESULT(QVL_WV2_CALL*)(void*);
// More than the longest vtable declared (ICoreWebView2_4, 77 entries).
constexpr std::size_t kFakeSlots = 96;

// Expands the index sequence into record_slot<0>, record_slot<1> and so on up to record_slot<N−1>,
// so array entry i records i.
template <std::size_t... N>
constexpr std::array<Entry, sizeof...(N)> recording_vtable(std::index_sequence<N...>) {
  return {&record_slot<N>...};
}
// Built once; every fake object points at this same table.
const std::array<Entry, kFakeSlots> kRecordingVtable =
    recording_vtable(std::make_index_sequence<kFakeSlots>{});

// Laid out as C++ sees a COM object: one vtable pointer at offset zero, with nothing behind it.
struct FakeObject {
  const Entry* vtable;
};

/// The fake as a `C*`, its origin hidden from the optimizer, which would otherwise reason about
/// an object of type C that was never made.
template <class C>
C* as_interface(FakeObject* fake) {
  // Goes through void* so that the later static_cast to C* is a plain conversion from void*.
  void* object = fake;
  // The "+r" constraint tells the compiler the register may have been rewritten, and the memory
  // clobber that memory may have changed. So it cannot know what the pointer refers to, and the
  // virtual call has to load the vtable pointer and index it.
  asm volatile("" : "+r"(object) : : "memory");
  return static_cast<C*>(object);
}

/// The slot that a call of `method` goes through. The callee ignores the arguments: on x64 the
/// caller alone places and removes them. The sanitizer's check of the object's dynamic type
/// stays out: the fake has no C++ type behind its vtable, which is the point.
template <class R, class C, class... A>
__attribute__((no_sanitize("vptr"))) int slot_of(R (QVL_WV2_CALL C::*method)(A...)) {
  // A fresh fake for each call. Each argument of the call is value-initialised from its type with
  // references and const removed, so REFIID becomes an IID{} temporary and pointers become null;
  // the recording entry never reads them.
  FakeObject fake{kRecordingVtable.data()};
  // Cleared first, so a value left by the previous call cannot pass for this one, and a call that
  // reaches no entry shows as -1.
  called_slot = -1;
  (as_interface<C>(&fake)->*method)(std::remove_cvref_t<A>{}...);
  // The index of the slot the call went through.
  return called_slot;
}

/// An interface one method longer than `I`: its method's slot is the size of I's vtable.
template <class I>
struct OneMore : I {
  // Declared after all of I's methods, so the ABI gives it the next free slot, which is the number
  // of entries in I's vtable. It is pure virtual because only its member pointer is ever used.
  virtual HRESULT QVL_WV2_CALL one_more() = 0;
};

// For ICoreWebView2Controller, whose last method takes slot 25, one_more lands in slot 26, the
// size.
template <class I>
int vtable_size() {
  return slot_of(&OneMore<I>::one_more);
}

// Formats a GUID as upper-case hex text in the 8-4-4-4-12 form without braces. The 36 characters
// plus the terminator fit in the 40-byte buffer. Data1 is cast to unsigned long to match %08lX
// whatever type the platform gives it.
std::string iid_text(const IID& iid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0],
                iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6],
                iid.Data4[7]);
  return text;
}

// One row: the method's name, the slot written out here, and the slot slot_of measured.
struct SlotCase {
  const char* method;
  int expected;
  int actual;
};

// Turns interface and method names into text for the failure message and measures the slot while
// the case list is built.
#define SLOT(I, M, N) (SlotCase{#I "::" #M, N, slot_of(&I::M)})

// IUnknown takes slots 0 to 2, so each interface's own methods start at 3. An interface derived
// from another continues where its base ends: ICoreWebView2_2 at 61, ICoreWebView2_3 at 68,
// ICoreWebView2_4 at 73 and ICoreWebView2Frame2 at 11.
TEST(WebView2Abi, EveryDeclaredMethodUsesItsSlot) {
  using Unknown = IUnknown;
  // The static_cast to the (REFIID, void**) signature picks that form if the name is overloaded,
  // so the member pointer is unambiguous.
  const std::vector<SlotCase> cases = {
      {"IUnknown::QueryInterface", 0,
       slot_of(static_cast<HRESULT (QVL_WV2_CALL Unknown::*)(REFIID, void**)>(
           &Unknown::QueryInterface))},
      SLOT(Unknown, AddRef, 1),
      SLOT(Unknown, Release, 2),
      SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
      SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
      SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
      SLOT(ICoreWebView2EnvironmentOptions, put_Language, 6),
      SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
      SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
      SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
      SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),
      SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
      SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
      SLOT(ICoreWebView2Environment, get_BrowserVersionString, 5),
      SLOT(ICoreWebView2Environment, add_NewBrowserVersionAvailable, 6),
      SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7),
      SLOT(ICoreWebView2Controller, get_IsVisible, 3),
      SLOT(ICoreWebView2Controller, put_IsVisible, 4),
      SLOT(ICoreWebView2Controller, get_Bounds, 5),
      SLOT(ICoreWebView2Controller, put_Bounds, 6),
      SLOT(ICoreWebView2Controller, get_ZoomFactor, 7),
      SLOT(ICoreWebView2Controller, put_ZoomFactor, 8),
      SLOT(ICoreWebView2Controller, add_ZoomFactorChanged, 9),
      SLOT(ICoreWebView2Controller, remove_ZoomFactorChanged, 10),
      SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor, 11),
      SLOT(ICoreWebView2Controller, MoveFocus, 12),
      SLOT(ICoreWebView2Controller, add_MoveFocusRequested, 13),
      SLOT(ICoreWebView2Controller, remove_MoveFocusRequested, 14),
      SLOT(ICoreWebView2Controller, add_GotFocus, 15),
      SLOT(ICoreWebView2Controller, remove_GotFocus, 16),
      SLOT(ICoreWebView2Controller, add_LostFocus, 17),
      SLOT(ICoreWebView2Controller, remove_LostFocus, 18),
      SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed, 19),
      SLOT(ICoreWebView2Controller, remove_AcceleratorKeyPressed, 20),
      SLOT(ICoreWebView2Controller, get_ParentWindow, 21),
      SLOT(ICoreWebView2Controller, put_ParentWindow, 22),
      SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
      SLOT(ICoreWebView2Controller, Close, 24),
      SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
      SLOT(ICoreWebView2Settings, get_IsScriptEnabled, 3),
      SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
      SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled, 5),
      SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
      SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled, 7),
      SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8),
      SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled, 9),
      SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
      SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled, 11),
      SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
      SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled, 13),
      SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
      SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed, 15),
      SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16),
      SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled, 17),
      SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
      SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled, 19),
      SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),
      SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2FrameWebMessageReceivedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2FrameCreatedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2, get_Settings, 3),
      SLOT(ICoreWebView2, get_Source, 4),
      SLOT(ICoreWebView2, Navigate, 5),
      SLOT(ICoreWebView2, NavigateToString, 6),
      SLOT(ICoreWebView2, add_NavigationStarting, 7),
      SLOT(ICoreWebView2, remove_NavigationStarting, 8),
      SLOT(ICoreWebView2, add_ContentLoading, 9),
      SLOT(ICoreWebView2, remove_ContentLoading, 10),
      SLOT(ICoreWebView2, add_SourceChanged, 11),
      SLOT(ICoreWebView2, remove_SourceChanged, 12),
      SLOT(ICoreWebView2, add_HistoryChanged, 13),
      SLOT(ICoreWebView2, remove_HistoryChanged, 14),
      SLOT(ICoreWebView2, add_NavigationCompleted, 15),
      SLOT(ICoreWebView2, remove_NavigationCompleted, 16),
      SLOT(ICoreWebView2, add_FrameNavigationStarting, 17),
      SLOT(ICoreWebView2, remove_FrameNavigationStarting, 18),
      SLOT(ICoreWebView2, add_FrameNavigationCompleted, 19),
      SLOT(ICoreWebView2, remove_FrameNavigationCompleted, 20),
      SLOT(ICoreWebView2, add_ScriptDialogOpening, 21),
      SLOT(ICoreWebView2, remove_ScriptDialogOpening, 22),
      SLOT(ICoreWebView2, add_PermissionRequested, 23),
      SLOT(ICoreWebView2, remove_PermissionRequested, 24),
      SLOT(ICoreWebView2, add_ProcessFailed, 25),
      SLOT(ICoreWebView2, remove_ProcessFailed, 26),
      SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
      SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated, 28),
      SLOT(ICoreWebView2, ExecuteScript, 29),
      SLOT(ICoreWebView2, CapturePreview, 30),
      SLOT(ICoreWebView2, Reload, 31),
      SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
      SLOT(ICoreWebView2, PostWebMessageAsString, 33),
      SLOT(ICoreWebView2, add_WebMessageReceived, 34),
      SLOT(ICoreWebView2, remove_WebMessageReceived, 35),
      SLOT(ICoreWebView2, CallDevToolsProtocolMethod, 36),
      SLOT(ICoreWebView2, get_BrowserProcessId, 37),
      SLOT(ICoreWebView2, get_CanGoBack, 38),
      SLOT(ICoreWebView2, get_CanGoForward, 39),
      SLOT(ICoreWebView2, GoBack, 40),
      SLOT(ICoreWebView2, GoForward, 41),
      SLOT(ICoreWebView2, GetDevToolsProtocolEventReceiver, 42),
      SLOT(ICoreWebView2, Stop, 43),
      SLOT(ICoreWebView2, add_NewWindowRequested, 44),
      SLOT(ICoreWebView2, remove_NewWindowRequested, 45),
      SLOT(ICoreWebView2, add_DocumentTitleChanged, 46),
      SLOT(ICoreWebView2, remove_DocumentTitleChanged, 47),
      SLOT(ICoreWebView2, get_DocumentTitle, 48),
      SLOT(ICoreWebView2, AddHostObjectToScript, 49),
      SLOT(ICoreWebView2, RemoveHostObjectFromScript, 50),
      SLOT(ICoreWebView2, OpenDevToolsWindow, 51),
      SLOT(ICoreWebView2, add_ContainsFullScreenElementChanged, 52),
      SLOT(ICoreWebView2, remove_ContainsFullScreenElementChanged, 53),
      SLOT(ICoreWebView2, get_ContainsFullScreenElement, 54),
      SLOT(ICoreWebView2, add_WebResourceRequested, 55),
      SLOT(ICoreWebView2, remove_WebResourceRequested, 56),
      SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
      SLOT(ICoreWebView2, RemoveWebResourceRequestedFilter, 58),
      SLOT(ICoreWebView2, add_WindowCloseRequested, 59),
      SLOT(ICoreWebView2, remove_WindowCloseRequested, 60),
      SLOT(ICoreWebView2_2, add_WebResourceResponseReceived, 61),
      SLOT(ICoreWebView2_2, remove_WebResourceResponseReceived, 62),
      SLOT(ICoreWebView2_2, NavigateWithWebResourceRequest, 63),
      SLOT(ICoreWebView2_2, add_DOMContentLoaded, 64),
      SLOT(ICoreWebView2_2, remove_DOMContentLoaded, 65),
      SLOT(ICoreWebView2_2, get_CookieManager, 66),
      SLOT(ICoreWebView2_2, get_Environment, 67),
      SLOT(ICoreWebView2_3, TrySuspend, 68),
      SLOT(ICoreWebView2_3, Resume, 69),
      SLOT(ICoreWebView2_3, get_IsSuspended, 70),
      SLOT(ICoreWebView2_3, SetVirtualHostNameToFolderMapping, 71),
      SLOT(ICoreWebView2_3, ClearVirtualHostNameToFolderMapping, 72),
      SLOT(ICoreWebView2_4, add_FrameCreated, 73),
      SLOT(ICoreWebView2_4, remove_FrameCreated, 74),
      SLOT(ICoreWebView2_4, add_DownloadStarting, 75),
      SLOT(ICoreWebView2_4, remove_DownloadStarting, 76),
      SLOT(ICoreWebView2Frame, get_Name, 3),
      SLOT(ICoreWebView2Frame, add_NameChanged, 4),
      SLOT(ICoreWebView2Frame, remove_NameChanged, 5),
      SLOT(ICoreWebView2Frame, AddHostObjectToScriptWithOrigins, 6),
      SLOT(ICoreWebView2Frame, RemoveHostObjectFromScript, 7),
      SLOT(ICoreWebView2Frame, add_Destroyed, 8),
      SLOT(ICoreWebView2Frame, remove_Destroyed, 9),
      SLOT(ICoreWebView2Frame, IsDestroyed, 10),
      SLOT(ICoreWebView2Frame2, add_NavigationStarting, 11),
      SLOT(ICoreWebView2Frame2, remove_NavigationStarting, 12),
      SLOT(ICoreWebView2Frame2, add_ContentLoading, 13),
      SLOT(ICoreWebView2Frame2, remove_ContentLoading, 14),
      SLOT(ICoreWebView2Frame2, add_NavigationCompleted, 15),
      SLOT(ICoreWebView2Frame2, remove_NavigationCompleted, 16),
      SLOT(ICoreWebView2Frame2, add_DOMContentLoaded, 17),
      SLOT(ICoreWebView2Frame2, remove_DOMContentLoaded, 18),
      SLOT(ICoreWebView2Frame2, ExecuteScript, 19),
      SLOT(ICoreWebView2Frame2, PostWebMessageAsJson, 20),
      SLOT(ICoreWebView2Frame2, PostWebMessageAsString, 21),
      SLOT(ICoreWebView2Frame2, add_WebMessageReceived, 22),
      SLOT(ICoreWebView2Frame2, remove_WebMessageReceived, 23),
      SLOT(ICoreWebView2FrameCreatedEventArgs, get_Frame, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected, 5),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders, 6),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel, 7),
      SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9),
      SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3),
      SLOT(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus, 4),
      SLOT(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId, 5),
      SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
      SLOT(ICoreWebView2WebResourceRequest, put_Uri, 4),
      SLOT(ICoreWebView2WebResourceRequest, get_Method, 5),
      SLOT(ICoreWebView2WebResourceRequest, put_Method, 6),
      SLOT(ICoreWebView2WebResourceRequest, get_Content, 7),
      SLOT(ICoreWebView2WebResourceRequest, put_Content, 8),
      SLOT(ICoreWebView2WebResourceRequest, get_Headers, 9),
      SLOT(ICoreWebView2WebResourceResponse, get_Content, 3),
      SLOT(ICoreWebView2WebResourceResponse, put_Content, 4),
      SLOT(ICoreWebView2WebResourceResponse, get_Headers, 5),
      SLOT(ICoreWebView2WebResourceResponse, get_StatusCode, 6),
      SLOT(ICoreWebView2WebResourceResponse, put_StatusCode, 7),
      SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase, 8),
      SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase, 9),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response, 4),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext, 7),
  };
  // EXPECT rather than ASSERT, so one run reports every wrong slot.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.method;
}

// One row of the size table, laid out like SlotCase.
struct SizeCase {
  const char* name;
  int expected;
  int actual;
};

// Sizes count vtable entries, including IUnknown's three.
#define SIZE_CASE(I, N) (SizeCase{#I, N, vtable_size<I>()})

// Each size is the last slot listed above plus one. So a method declared after the listed ones, or
// one missing at the end, shows here even when every listed slot is right. The size of a base is
// also the first slot of the interface that extends it.
TEST(WebView2Abi, EveryInterfaceEndsWhereItsTableEnds) {
  const std::vector<SizeCase> cases = {
      SIZE_CASE(ICoreWebView2EnvironmentOptions, 11),
      SIZE_CASE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 4),
      SIZE_CASE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 4),
      SIZE_CASE(ICoreWebView2Environment, 8),
      SIZE_CASE(ICoreWebView2Controller, 26),
      SIZE_CASE(ICoreWebView2Settings, 21),
      SIZE_CASE(ICoreWebView2NavigationStartingEventHandler, 4),
      SIZE_CASE(ICoreWebView2NavigationCompletedEventHandler, 4),
      SIZE_CASE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 4),
      SIZE_CASE(ICoreWebView2ExecuteScriptCompletedHandler, 4),
      SIZE_CASE(ICoreWebView2WebMessageReceivedEventHandler, 4),
      SIZE_CASE(ICoreWebView2FrameWebMessageReceivedEventHandler, 4),
      SIZE_CASE(ICoreWebView2WebResourceRequestedEventHandler, 4),
      SIZE_CASE(ICoreWebView2FrameCreatedEventHandler, 4),
      SIZE_CASE(ICoreWebView2, 61),
      SIZE_CASE(ICoreWebView2_2, 68),
      SIZE_CASE(ICoreWebView2_3, 73),
      SIZE_CASE(ICoreWebView2_4, 77),
      SIZE_CASE(ICoreWebView2Frame, 11),
      SIZE_CASE(ICoreWebView2Frame2, 24),
      SIZE_CASE(ICoreWebView2FrameCreatedEventArgs, 4),
      SIZE_CASE(ICoreWebView2WebMessageReceivedEventArgs, 6),
      SIZE_CASE(ICoreWebView2NavigationStartingEventArgs, 10),
      SIZE_CASE(ICoreWebView2NavigationCompletedEventArgs, 6),
      SIZE_CASE(ICoreWebView2WebResourceRequest, 10),
      SIZE_CASE(ICoreWebView2WebResourceResponse, 10),
      SIZE_CASE(ICoreWebView2WebResourceRequestedEventArgs, 8),
  };
  // Every interface is reported, not only the first one that differs.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// One row: the IID text expected and the text made from the header's I::iid.
struct IidCase {
  const char* name;
  std::string expected;
  std::string actual;
};

// Reads the static iid member each interface declares and formats it for comparison.
#define IID_CASE(I, TEXT) (IidCase{#I, TEXT, iid_text(I::iid)})

// Compared as text, so a failure prints both IIDs in a readable form. IUnknown's IID is read from
// IID_IUnknown rather than from an iid member.
TEST(WebView2Abi, EveryInterfaceHasItsIid) {
  const std::vector<IidCase> cases = {
      {"IUnknown", "00000000-0000-0000-C000-000000000046", iid_text(IID_IUnknown)},
      IID_CASE(ICoreWebView2EnvironmentOptions, "2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5"),
      IID_CASE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D"),
      IID_CASE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               "6C4819F3-C9B7-4260-8127-C9F5BDE7F68C"),
      IID_CASE(ICoreWebView2Environment, "B96D755E-0319-4E92-A296-23436F46A1FC"),
      IID_CASE(ICoreWebView2Controller, "4D00C0D1-9434-4EB6-8078-8697A560334F"),
      IID_CASE(ICoreWebView2Settings, "E562E4F0-D7FA-43AC-8D71-C05150499F00"),
      IID_CASE(ICoreWebView2NavigationStartingEventHandler, "9ADBE429-F36D-432B-9DDC-F8881FBD76E3"),
      IID_CASE(ICoreWebView2NavigationCompletedEventHandler,
               "D33A35BF-1C49-4F98-93AB-006E0533FE1C"),
      IID_CASE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
               "B99369F3-9B11-47B5-BC6F-8E7895FCEA17"),
      IID_CASE(ICoreWebView2ExecuteScriptCompletedHandler, "49511172-CC67-4BCA-9923-137112F4C4CC"),
      IID_CASE(ICoreWebView2WebMessageReceivedEventHandler, "57213F19-00E6-49FA-8E07-898EA01ECBD2"),
      IID_CASE(ICoreWebView2FrameWebMessageReceivedEventHandler,
               "E371E005-6D1D-4517-934B-A8F1629C62A5"),
      IID_CASE(ICoreWebView2WebResourceRequestedEventHandler,
               "AB00B74C-15F1-4646-80E8-E76341D25D71"),
      IID_CASE(ICoreWebView2FrameCreatedEventHandler, "38059770-9BAA-11EB-A8B3-0242AC130003"),
      IID_CASE(ICoreWebView2, "76ECEACB-0462-4D94-AC83-423A6793775E"),
      IID_CASE(ICoreWebView2_2, "9E8F0CF8-E670-4B5E-B2BC-73E061E3184C"),
      IID_CASE(ICoreWebView2_3, "A0D6DF20-3B92-416D-AA0C-437A9C727857"),
      IID_CASE(ICoreWebView2_4, "20D02D59-6DF2-42DC-BD06-F98A694B1302"),
      IID_CASE(ICoreWebView2Frame, "F1131A5E-9BA9-11EB-A8B3-0242AC130003"),
      IID_CASE(ICoreWebView2Frame2, "7A6A5834-D185-4DBF-B63F-4A9BC43107D4"),
      IID_CASE(ICoreWebView2FrameCreatedEventArgs, "4D6E7B5E-9BAA-11EB-A8B3-0242AC130003"),
      IID_CASE(ICoreWebView2WebMessageReceivedEventArgs, "0F99A40C-E962-4207-9E92-E3D542EFF849"),
      IID_CASE(ICoreWebView2NavigationStartingEventArgs, "5B495469-E119-438A-9B18-7604F25F2E49"),
      IID_CASE(ICoreWebView2NavigationCompletedEventArgs, "30D68B7D-20D9-4752-A9CA-EC8448FBB5C1"),
      IID_CASE(ICoreWebView2WebResourceRequest, "97055CD4-512C-4264-8B5F-E3F446CEA6A5"),
      IID_CASE(ICoreWebView2WebResourceResponse, "AAFCC94F-FA27-48FD-97DF-830EF75AAEC9"),
      IID_CASE(ICoreWebView2WebResourceRequestedEventArgs, "453E667F-12C7-49D4-BE6D-DDBE7956F57A"),
  };
  // Every interface's IID is checked even after one differs.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Checked at compile time. A wrong base shifts every slot of the derived interface, so this check
// says which base each one must have.
#define BASE_CASE(I, B) static_assert(std::is_base_of_v<B, I>, #I " must extend " #B)
BASE_CASE(ICoreWebView2EnvironmentOptions, IUnknown);
BASE_CASE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, IUnknown);
BASE_CASE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, IUnknown);
BASE_CASE(ICoreWebView2Environment, IUnknown);
BASE_CASE(ICoreWebView2Controller, IUnknown);
BASE_CASE(ICoreWebView2Settings, IUnknown);
BASE_CASE(ICoreWebView2NavigationStartingEventHandler, IUnknown);
BASE_CASE(ICoreWebView2NavigationCompletedEventHandler, IUnknown);
BASE_CASE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, IUnknown);
BASE_CASE(ICoreWebView2ExecuteScriptCompletedHandler, IUnknown);
BASE_CASE(ICoreWebView2WebMessageReceivedEventHandler, IUnknown);
BASE_CASE(ICoreWebView2FrameWebMessageReceivedEventHandler, IUnknown);
BASE_CASE(ICoreWebView2WebResourceRequestedEventHandler, IUnknown);
BASE_CASE(ICoreWebView2FrameCreatedEventHandler, IUnknown);
BASE_CASE(ICoreWebView2, IUnknown);
// The versioned web view interfaces form a chain, each extending the previous one, which is why
// their slots follow on from one another.
BASE_CASE(ICoreWebView2_2, ICoreWebView2);
BASE_CASE(ICoreWebView2_3, ICoreWebView2_2);
BASE_CASE(ICoreWebView2_4, ICoreWebView2_3);
BASE_CASE(ICoreWebView2Frame, IUnknown);
// ICoreWebView2Frame2 extends ICoreWebView2Frame the same way and continues at slot 11.
BASE_CASE(ICoreWebView2Frame2, ICoreWebView2Frame);
BASE_CASE(ICoreWebView2FrameCreatedEventArgs, IUnknown);
BASE_CASE(ICoreWebView2WebMessageReceivedEventArgs, IUnknown);
BASE_CASE(ICoreWebView2NavigationStartingEventArgs, IUnknown);
BASE_CASE(ICoreWebView2NavigationCompletedEventArgs, IUnknown);
BASE_CASE(ICoreWebView2WebResourceRequest, IUnknown);
BASE_CASE(ICoreWebView2WebResourceResponse, IUnknown);
BASE_CASE(ICoreWebView2WebResourceRequestedEventArgs, IUnknown);

// These types cross the interface by value or through pointers, so each must have the size the
// binary interface expects. Each enum takes 4 bytes, and EventRegistrationToken takes 8 bytes with
// 8-byte alignment.
TEST(WebView2Abi, TypesHaveTheirBinarySizes) {
  EXPECT_EQ(sizeof(EventRegistrationToken), 8u);
  EXPECT_EQ(alignof(EventRegistrationToken), 8u);
  EXPECT_EQ(sizeof(RECT), 16u);
  EXPECT_EQ(sizeof(IID), 16u);
  EXPECT_EQ(sizeof(COREWEBVIEW2_MOVE_FOCUS_REASON), 4u);
  EXPECT_EQ(sizeof(COREWEBVIEW2_WEB_RESOURCE_CONTEXT), 4u);
  EXPECT_EQ(sizeof(COREWEBVIEW2_WEB_ERROR_STATUS), 4u);
  EXPECT_EQ(sizeof(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT), 4u);
  EXPECT_EQ(sizeof(COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND), 4u);
}

// The check itself must see what goes wrong in a declaration: two methods in swapped order, and
// the two extra entries of a virtual destructor.
struct InOrder : IUnknown {
  // Declared in this order, first and second take slots 3 and 4.
  virtual HRESULT QVL_WV2_CALL first() = 0;
  virtual HRESULT QVL_WV2_CALL second() = 0;
};
struct Swapped : IUnknown {
  // The same two methods in the opposite order, so slot_of must report them swapped.
  virtual HRESULT QVL_WV2_CALL second() = 0;
  virtual HRESULT QVL_WV2_CALL first() = 0;
};
struct WithDestructor : IUnknown {
  // Under the Itanium C++ ABI a virtual destructor takes two entries, the complete and the
  // deleting destructor, ahead of first.
  virtual ~WithDestructor() = default;
  virtual HRESULT QVL_WV2_CALL first() = 0;
};

// Shows that slot_of follows declaration order instead of echoing the names.
TEST(WebView2Abi, TheCheckSeesSwappedMethodsAndDestructors) {
  EXPECT_EQ(slot_of(&InOrder::first), 3);
  EXPECT_EQ(slot_of(&InOrder::second), 4);
  EXPECT_EQ(slot_of(&Swapped::first), 4);
  EXPECT_EQ(slot_of(&Swapped::second), 3);
  // 3 IUnknown entries + 2 destructor entries puts first at slot 5.
  EXPECT_EQ(slot_of(&WithDestructor::first), 5);
}

// The handler: what the runtime does with the objects we give it.

using MessageHandler = ICoreWebView2WebMessageReceivedEventHandler;

// A handler made with no callback still answers QueryInterface, which uses none.
TEST(WebView2Handler, AnswersForItselfAndIUnknownOnly) {
  auto handler = Handler<MessageHandler>::make(nullptr);
  struct Case {
    const char* name;
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"IUnknown", IID_IUnknown, S_OK},
      {"its own interface", MessageHandler::iid, S_OK},
      {"another handler", ICoreWebView2FrameWebMessageReceivedEventHandler::iid, E_NOINTERFACE},
      {"the web view", ICoreWebView2::iid, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    // Preset to a non-null value, so the failing cases show that QueryInterface clears the out
    // pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler->QueryInterface(c.iid, &object), c.expected) << c.name;
    // On success the handler hands out itself with one extra reference. Release returns that
    // reference, and the count of 1 left is the one the Com wrapper holds.
    if (c.expected == S_OK) {
      EXPECT_EQ(object, static_cast<void*>(handler.get())) << c.name;
      // The answer carried a reference of its own.
      EXPECT_EQ(handler->Release(), 1u) << c.name;
    } else {
      EXPECT_EQ(object, nullptr) << c.name;
    }
  }
  // A null out pointer is refused with E_POINTER and is not written to.
  EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// The callback lives as long as the COM count, not as long as the wrapper. The lambda's captured
// shared_ptr ends as the only owner of the int, so the weak_ptr expires exactly when the callback
// is destroyed.
TEST(WebView2Handler, LivesUntilItsLastReferenceGoes) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  MessageHandler* raw = nullptr;
  {
    auto handler = Handler<MessageHandler>::make(
        [token](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) { return S_OK; });
    // From here on, only the lambda's copy keeps the int alive.
    token.reset();
    // The raw pointer outlives the wrapper. The AddRef below returning 2 shows that the wrapper
    // held one reference.
    raw = handler.get();
    // The runtime keeps a reference while the event is registered.
    EXPECT_EQ(raw->AddRef(), 2u);
  }
  // The wrapper's release at the end of the block left one reference, so the callback still
  // exists.
  EXPECT_FALSE(alive.expired());
  // The last Release returns 0 and destroys the handler together with its callback.
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_TRUE(alive.expired());
}

// The callback drops the last outside reference to its own handler while running. Invoke must
// still return the callback's value, and afterwards the callback and its captures must be gone.
TEST(WebView2Handler, InvokePassesArgumentsAndSurvivesItsOwnRelease) {
  using Completed = ICoreWebView2ExecuteScriptCompletedHandler;
  std::vector<std::pair<HRESULT, std::wstring>> seen;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  // Declared before make, so the lambda can capture it by reference and reset it.
  Com<Completed> handler;
  handler = Handler<Completed>::make([&seen, &handler, token](HRESULT hr, LPCWSTR result) {
    seen.emplace_back(hr, result);
    // A one-shot completion drops itself while it runs.
    handler.reset();
    return static_cast<HRESULT>(7);
  });
  token.reset();
  // Taken before Invoke, because the callback empties handler.
  Completed* raw = handler.get();
  // The HRESULT and the string reach the callback unchanged, and Invoke returns the callback's 7.
  EXPECT_EQ(raw->Invoke(static_cast<HRESULT>(0x80004005), L"\"hola\""), 7);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, static_cast<HRESULT>(0x80004005));
  EXPECT_EQ(seen[0].second, L"\"hola\"");
  // The reset inside the callback dropped the last reference, so the captured token was freed.
  EXPECT_TRUE(alive.expired());
}

/// A COM object that only counts.
struct Counted : ICoreWebView2Frame2 {
  // Starts at 1, the reference its creator owns. The object counts but never deletes itself, so
  // the test reads refs at each step. Its other methods only return S_OK, which keeps the class
  // from being abstract.
  ULONG refs = 1;
  // Answers for ICoreWebView2Frame2, its base ICoreWebView2Frame and IUnknown, adding a reference
  // on each success. Anything else gets nullptr and E_NOINTERFACE.
  HRESULT QVL_WV2_CALL QueryInterface(REFIID riid, void** object) override {
    if (same_iid(riid, ICoreWebView2Frame2::iid) || same_iid(riid, ICoreWebView2Frame::iid) ||
        same_iid(riid, IID_IUnknown)) {
      *object = this;
      ++refs;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // AddRef and Release both return the new count, as COM's do.
  ULONG QVL_WV2_CALL AddRef() override { return ++refs; }
  ULONG QVL_WV2_CALL Release() override { return --refs; }
  HRESULT QVL_WV2_CALL get_Name(LPWSTR*) override { return S_OK; }
  HRESULT QVL_WV2_CALL add_NameChanged(IUnknown*, EventRegistrationToken*) override { return S_OK; }
  HRESULT QVL_WV2_CALL remove_NameChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT QVL_WV2_CALL AddHostObjectToScriptWithOrigins(LPCWSTR, VARIANT*, UINT32,
                                                        LPCWSTR*) override {
    return S_OK;
  }
  HRESULT QVL_WV2_CALL RemoveHostObjectFromScript(LPCWSTR) override { return S_OK; }
  HRESULT QVL_WV2_CALL add_Destroyed(IUnknown*, EventRegistrationToken*) override { return S_OK; }
  HRESULT QVL_WV2_CALL remove_Destroyed(EventRegistrationToken) override { return S_OK; }
  HRESULT QVL_WV2_CALL IsDestroyed(BOOL*) override { return S_OK; }
  HRESULT QVL_WV2_CALL add_NavigationStarting(IUnknown*, EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT QVL_WV2_CALL remove_NavigationStarting(EventRegistrationToken) override { return S_OK; }
  HRESULT QVL_WV2_CALL add_ContentLoading(IUnknown*, EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT QVL_WV2_CALL remove_ContentLoading(EventRegistrationToken) override { return S_OK; }
  HRESULT QVL_WV2_CALL add_NavigationCompleted(IUnknown*, EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT QVL_WV2_CALL remove_NavigationCompleted(EventRegistrationToken) override { return S_OK; }
  HRESULT QVL_WV2_CALL add_DOMContentLoaded(IUnknown*, EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT QVL_WV2_CALL remove_DOMContentLoaded(EventRegistrationToken) override { return S_OK; }
  HRESULT QVL_WV2_CALL ExecuteScript(LPCWSTR,
                                     ICoreWebView2ExecuteScriptCompletedHandler*) override {
    return S_OK;
  }
  HRESULT QVL_WV2_CALL PostWebMessageAsJson(LPCWSTR) override { return S_OK; }
  HRESULT QVL_WV2_CALL PostWebMessageAsString(LPCWSTR) override { return S_OK; }
  HRESULT QVL_WV2_CALL add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler*,
                                              EventRegistrationToken*) override {
    return S_OK;
  }
  HRESULT QVL_WV2_CALL remove_WebMessageReceived(EventRegistrationToken) override { return S_OK; }
};

// A Com holds exactly one reference. adopt takes over the creator's reference without AddRef,
// while share and copying add one. Moving transfers the reference and empties the source, and
// destruction releases it.
TEST(WebView2Com, HoldsExactlyOneReference) {
  Counted object;
  {
    auto adopted = Com<ICoreWebView2Frame2>::adopt(&object);
    EXPECT_EQ(object.refs, 1u);
    {
      auto shared = Com<ICoreWebView2Frame2>::share(&object);
      Com<ICoreWebView2Frame2> copy = shared;
      // 1 adopted + 1 shared + 1 copy = 3.
      EXPECT_EQ(object.refs, 3u);
      Com<ICoreWebView2Frame2> moved = std::move(copy);
      // A move changes no count.
      EXPECT_EQ(object.refs, 3u);
      EXPECT_FALSE(copy);
    }
    // shared and moved released theirs when the inner block ended.
    EXPECT_EQ(object.refs, 1u);
    // query<> goes through QueryInterface, so on success base holds a reference of its own.
    auto base = adopted.query<ICoreWebView2Frame>();
    EXPECT_TRUE(base);
    EXPECT_EQ(object.refs, 2u);
    // ICoreWebView2 is not answered, so the result is empty and the count unchanged.
    auto none = adopted.query<ICoreWebView2>();
    EXPECT_FALSE(none);
    EXPECT_EQ(object.refs, 2u);
    // Filling an [out] slot first lets go of what was held.
    *adopted.put() = nullptr;
    // Only base's reference remains: 2 − 1 = 1.
    EXPECT_EQ(object.refs, 1u);
  }
  // base released the last reference as the block ended; adopted held nothing after put().
  EXPECT_EQ(object.refs, 0u);
}

}  // namespace
}  // namespace qvl::webview2
