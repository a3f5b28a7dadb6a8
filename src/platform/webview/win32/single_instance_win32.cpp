#include <windows.h>
// after windows.h
#include <sddl.h>
#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/webview/win32/single_instance_win32.h"
#include "platform/win32_text.h"

namespace qvl::webview::win32 {
namespace {

/// The most a second start may send; argument lists are far smaller.
constexpr DWORD MAX_HANDOVER_BYTES = 1 << 20;
/// How long the running copy waits for a later copy to speak.
constexpr DWORD PEER_TIMEOUT_MS = 2000;
/// Pause between two tries to reach a copy that does not take connections yet.
constexpr DWORD RECONNECT_PAUSE_MS = 20;

using Deadline = std::chrono::steady_clock::time_point;

HANDLE as_handle(NativeHandle h) {
  return reinterpret_cast<HANDLE>(h);
}

DWORD ms_until(Deadline deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

/// The current user's SID in its text form ("S-1-5-21-...").
Result<std::wstring> user_sid_text() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(last_error_text());
  Handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    return fail(last_error_text());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return fail(last_error_text());
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

enum class Io { Done, MoreData, Failed };

/// Waits for an overlapped operation on `h` to end, or for `stop`, at most `timeout_ms`;
/// cancels it when it does not end in time. `started` is what the call that began it returned.
Io finish_io(HANDLE h, OVERLAPPED& io, BOOL started, HANDLE stop, DWORD timeout_ms, DWORD& bytes) {
  if (!started && GetLastError() == ERROR_IO_PENDING) {
    HANDLE waits[2] = {io.hEvent, stop};
    DWORD r = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeout_ms);
    if (r != WAIT_OBJECT_0) {
      CancelIoEx(h, &io);
      GetOverlappedResult(h, &io, &bytes, TRUE);
      return Io::Failed;
    }
  } else if (!started && GetLastError() != ERROR_MORE_DATA) {
    return Io::Failed;
  }
  if (GetOverlappedResult(h, &io, &bytes, FALSE)) return Io::Done;
  return GetLastError() == ERROR_MORE_DATA ? Io::MoreData : Io::Failed;
}

/// Starts `op` (a ReadFile or WriteFile call on `io`) and waits for it as finish_io does.
template <class Op>
Io overlapped(HANDLE h, HANDLE event, HANDLE stop, DWORD timeout_ms, DWORD& bytes, Op op) {
  ResetEvent(event);
  OVERLAPPED io{};
  io.hEvent = event;
  bytes = 0;
  BOOL started = op(&io);
  return finish_io(h, io, started, stop, timeout_ms, bytes);
}

/// Reaches the running copy's pipe, trying again while it does not listen yet.
Handle connect_before(const std::wstring& pipe, Deadline deadline) {
  for (;;) {
    HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
      return Handle(h);
    }
    DWORD err = GetLastError();
    bool not_yet = err == ERROR_FILE_NOT_FOUND || err == ERROR_PIPE_BUSY;
    DWORD left = ms_until(deadline);
    if (!not_yet || left == 0) return Handle();
    if (err == ERROR_PIPE_BUSY)
      WaitNamedPipeW(pipe.c_str(), std::min(left, RECONNECT_PAUSE_MS));
    else
      Sleep(std::min(left, RECONNECT_PAUSE_MS));
  }
}

/// Hands `mine` to the copy that listens on `pipe`; best effort, within HANDOVER_TIMEOUT.
void hand_over(const std::wstring& pipe, const SecondStart& mine) {
  const Deadline deadline = std::chrono::steady_clock::now() + HANDOVER_TIMEOUT;
  Handle h = connect_before(pipe, deadline);
  if (!h) return;
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return;
  std::string text = write_json_compact(second_start_json(mine));
  if (text.size() > MAX_HANDOVER_BYTES) return;
  DWORD bytes = 0;
  Io wrote =
      overlapped(h.get(), event.get(), nullptr, ms_until(deadline), bytes, [&](OVERLAPPED* io) {
        return WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), nullptr, io);
      });
  if (wrote != Io::Done || bytes != text.size()) return;
  // The running copy answers one byte once it has taken the start over.
  char ack = 0;
  overlapped(h.get(), event.get(), nullptr, ms_until(deadline), bytes,
             [&](OVERLAPPED* io) { return ReadFile(h.get(), &ack, 1, nullptr, io); });
}

/// A new instance of the pipe that only this user can open, from this machine only.
HANDLE make_pipe(const std::wstring& name, const std::wstring& sid, bool first) {
  std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE h = CreateNamedPipeW(
      name.c_str(), open_mode,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &attributes);
  LocalFree(descriptor);
  return h;
}

}  // namespace

Result<InstanceNames> instance_names(const std::string& identifier) {
  auto sid = user_sid_text();
  if (!sid) return fail(sid.error());
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  std::wstring id = wide_from_utf8(identifier);
  // Backslashes would make a path of the mutex's name.
  for (auto& c : id)
    if (c == L'\\') c = L'_';
  return InstanceNames{L"Local\\" + id,
                       L"\\\\.\\pipe\\" + id + L"-" + *sid + L"-" + std::to_wstring(session)};
}

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::claim(const std::string& identifier,
                                                            const SecondStart& mine,
                                                            OnSecondStart on_second) {
  auto names = instance_names(identifier);
  if (!names) return fail(names.error());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, names->mutex.c_str());
  if (mutex == nullptr) return fail(last_error_text());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    hand_over(names->pipe, mine);
    return std::unique_ptr<InstanceGuard>();
  }

  std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
  guard->mutex_ = reinterpret_cast<NativeHandle>(mutex);
  guard->pipe_name_ = names->pipe;
  guard->on_second_ = std::move(on_second);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop != nullptr) {
    guard->stop_ = reinterpret_cast<NativeHandle>(stop);
    guard->thread_ = std::thread([g = guard.get()] { g->serve(); });
  }
  // Without the stop event later copies cannot reach us; they still end, so the guard keeps its
  // promise.
  return guard;
}

void InstanceGuard::serve() {
  auto sid = user_sid_text();
  if (!sid) return;
  HANDLE stop = as_handle(stop_);
  // Someone else holding the pipe name (FILE_FLAG_FIRST_PIPE_INSTANCE) would hear later copies:
  // then take no starts at all.
  auto pending = std::make_unique<Handle>(make_pipe(pipe_name_, *sid, true));
  while (*pending && WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
    std::unique_ptr<Handle> pipe = std::move(pending);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return;
    DWORD bytes = 0;
    // A client that came before the call is connected already; one that has also closed its end
    // may have left its start in the pipe's buffer. Either way the call failed at once and its
    // OVERLAPPED was never used: asking it for the outcome would read a connect still pending.
    ResetEvent(event.get());
    OVERLAPPED io{};
    io.hEvent = event.get();
    BOOL listening = ConnectNamedPipe(pipe->get(), &io);
    DWORD err = listening ? ERROR_SUCCESS : GetLastError();
    Io connected = err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA
                       ? Io::Done
                       : finish_io(pipe->get(), io, listening, stop, INFINITE, bytes);
    // The next instance is there before this client is served, so a client that says nothing
    // delays a later copy's start (it waits in the pipe's buffer) but never drops it.
    pending = std::make_unique<Handle>(make_pipe(pipe_name_, *sid, false));
    if (connected == Io::Failed) continue;

    std::string text;
    Io read = Io::MoreData;
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_TIMEOUT_MS);
    while (read == Io::MoreData && text.size() <= MAX_HANDOVER_BYTES) {
      char buf[4096];
      read = overlapped(
          pipe->get(), event.get(), stop, ms_until(deadline), bytes,
          [&](OVERLAPPED* io) { return ReadFile(pipe->get(), buf, sizeof buf, nullptr, io); });
      if (read != Io::Failed) text.append(buf, bytes);
    }
    if (read == Io::Done && text.size() <= MAX_HANDOVER_BYTES) {
      if (auto start = parse_second_start(text)) {
        overlapped(pipe->get(), event.get(), stop, PEER_TIMEOUT_MS, bytes,
                   [&](OVERLAPPED* io) { return WriteFile(pipe->get(), "1", 1, nullptr, io); });
        // Disconnecting drops what the client has not read yet: wait (bounded) until it
        // has closed its end after reading the answer.
        char none;
        overlapped(pipe->get(), event.get(), stop, PEER_TIMEOUT_MS, bytes,
                   [&](OVERLAPPED* io) { return ReadFile(pipe->get(), &none, 1, nullptr, io); });
        if (on_second_) on_second_(std::move(*start));
      }
    }
    DisconnectNamedPipe(pipe->get());
  }
}

InstanceGuard::~InstanceGuard() {
  if (stop_ != NO_NATIVE_HANDLE) {
    SetEvent(as_handle(stop_));
    if (thread_.joinable()) thread_.join();
    CloseHandle(as_handle(stop_));
  }
  if (mutex_ != NO_NATIVE_HANDLE) CloseHandle(as_handle(mutex_));
}

SecondStart own_start() {
  SecondStart start;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) start.args.push_back(utf8_from_wide(argv[i]));
    LocalFree(argv);
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) {
    auto text = cwd.u8string();
    start.cwd.assign(text.begin(), text.end());
  }
  return start;
}

}  // namespace qvl::webview::win32
