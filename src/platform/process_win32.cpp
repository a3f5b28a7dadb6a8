#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "platform/win32_text.h"

namespace qvl {
namespace fs = std::filesystem;
namespace {

HANDLE as_handle(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

NativeHandle as_native(HANDLE handle) {
  return reinterpret_cast<NativeHandle>(handle);
}

/// Closes the handle when dropped, unless `release()` took it.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() {
    reset();
    return &handle_;
  }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset() {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

/// Appends one argument so that CommandLineToArgvW (and the C runtime's own parser) reads it back
/// unchanged: quoted when it is empty or holds white space or a quote; inside quotes, backslashes
/// are doubled before a quote (which gets one of its own) and before the closing quote.
void append_argument(std::wstring& line, std::wstring_view arg) {
  line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

/// The program's name opens the line; it is read up to the next quote with no escapes at all,
/// so it may hold anything but a quote.
Result<std::wstring> command_line(const std::wstring& program,
                                  const std::vector<std::string>& args) {
  if (program.find(L'"') != std::wstring::npos) {
    return fail(windows_error_text(ERROR_INVALID_NAME));
  }
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& arg : args) append_argument(line, wide_from_utf8(arg));
  return line;
}

bool is_file(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

fs::path with_exe_extension(fs::path path) {
  if (!path.has_extension()) path += L".exe";
  return path;
}

std::wstring own_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

/// The executable to start. A bare name is looked up in the folders of this process's PATH alone,
/// as POSIX does: CreateProcessW would look in the shell's own and working folders first, where
/// a planted program could stand in for the real one.
Result<fs::path> find_program(const std::string& program) {
  std::wstring name = wide_from_utf8(program);
  if (name.empty()) return fail(windows_error_text(ERROR_FILE_NOT_FOUND));
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    fs::path path(name);
    if (!is_file(path) && is_file(with_exe_extension(path))) return with_exe_extension(path);
    return path;
  }
  std::wstring search = own_variable(L"PATH");
  for (size_t start = 0; start <= search.size();) {
    size_t end = search.find(L';', start);
    if (end == std::wstring::npos) end = search.size();
    std::wstring folder = search.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (folder.empty()) continue;
    fs::path candidate = with_exe_extension(fs::path(folder) / name);
    if (is_file(candidate)) return candidate;
  }
  return fail(windows_error_text(ERROR_FILE_NOT_FOUND));
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

/// The inherited environment with `added` set (names match in any letter case, as Windows reads
/// them), sorted by name as CreateProcessW expects, as one block of NUL-ended entries.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  if (wchar_t* inherited = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry; entry += wcslen(entry) + 1) {
      std::wstring_view text(entry);
      // Names may begin with "=" (the hidden per-drive folders such as "=C:").
      size_t eq = text.find(L'=', 1);
      if (eq == std::wstring_view::npos) continue;
      vars.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
    FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : added) {
    std::wstring wide_name = wide_from_utf8(name), wide_value = wide_from_utf8(value);
    auto it = std::find_if(vars.begin(), vars.end(),
                           [&](const auto& var) { return same_name(var.first, wide_name); });
    if (it != vars.end()) {
      it->second = std::move(wide_value);
    } else {
      vars.emplace_back(std::move(wide_name), std::move(wide_value));
    }
  }
  std::stable_sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.first.c_str(), static_cast<int>(a.first.size()), b.first.c_str(),
                                static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& [name, value] : vars) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  if (vars.empty()) block += L'\0';
  block += L'\0';
  return block;
}

/// The null device, inheritable, for reading or for writing.
Result<HANDLE> open_null(bool for_writing) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(last_error_text());
  return h;
}

/// A pipe whose write end the child inherits; the read end stays with the shell alone.
Done open_pipe(OwnedHandle& read_end, OwnedHandle& write_end) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return fail(last_error_text());
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) return fail(last_error_text());
  return {};
}

/// The child's end of one standard stream (`stream` is STD_INPUT_HANDLE, STD_OUTPUT_HANDLE or
/// STD_ERROR_HANDLE); for a pipe, `our_end` receives the read end.
Done child_stream(Stdio mode, DWORD stream, OwnedHandle& child_end, OwnedHandle& our_end) {
  const bool for_writing = stream != STD_INPUT_HANDLE;
  switch (mode) {
    case Stdio::Null: {
      auto null = open_null(for_writing);
      if (!null) return fail(null.error());
      *child_end.out() = *null;
      return {};
    }
    case Stdio::Pipe:
      return open_pipe(our_end, child_end);
  }
  return {};
}

/// Starts the child with exactly these three handles as its standard streams and nothing else
/// inherited: the explicit handle list keeps every other inheritable handle of the shell (another
/// thread's pipe, say) out of it. No console window, whatever the program.
Result<PROCESS_INFORMATION> start_process(const ProcessSpec& launch, HANDLE in, HANDLE out,
                                          HANDLE err) {
  auto program = find_program(launch.program);
  if (!program) return fail(program.error());
  auto line = command_line(wide_from_utf8(launch.program), launch.args);
  if (!line) return fail(line.error());
  fs::path cwd;
  if (!launch.cwd.empty()) {
    std::error_code ec;
    cwd = fs::absolute(launch.cwd, ec);
    if (ec) return fail(ec.message());
  }
  std::wstring environment;
  if (!launch.env.empty()) environment = environment_block(launch.env);

  std::vector<HANDLE> inherited;
  for (HANDLE h : {in, out, err}) {
    if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<void*> storage(size / sizeof(void*) + 1);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return fail(last_error_text());
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> list(
      attributes, DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return fail(last_error_text());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : environment.data(),
                      cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info)) {
    return fail(last_error_text());
  }
  CloseHandle(info.hThread);
  info.hThread = nullptr;
  return info;
}

Result<int> exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return fail(last_error_text());
  return static_cast<int>(code);
}

/// Reads a pipe to its end; a writer that has gone is the end, not a failure.
Done read_to_end(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) return {};
      return fail(windows_error_text(err));
    }
    if (n == 0) return {};
    sink.append(buffer, n);
  }
}

}  // namespace

PipeReader& PipeReader::operator=(PipeReader&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = std::exchange(o.handle_, NO_NATIVE_HANDLE);
  }
  return *this;
}

PipeReader::~PipeReader() {
  close();
}

void PipeReader::close() {
  if (handle_ != NO_NATIVE_HANDLE) CloseHandle(as_handle(handle_));
  handle_ = NO_NATIVE_HANDLE;
}

Result<size_t> PipeReader::read(char* buffer, size_t size) {
  if (handle_ == NO_NATIVE_HANDLE) return fail("la tubería está cerrada");
  DWORD n = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(as_handle(handle_), buffer, chunk, &n, nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE) return size_t{0};
    return fail(windows_error_text(err));
  }
  return static_cast<size_t>(n);
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      process_(std::exchange(o.process_, NO_NATIVE_HANDLE)),
      reaped_(o.reaped_),
      exit_code_(o.exit_code_),
      stdout_(std::move(o.stdout_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (process_ != NO_NATIVE_HANDLE) CloseHandle(as_handle(process_));
    pid_ = std::exchange(o.pid_, -1);
    process_ = std::exchange(o.process_, NO_NATIVE_HANDLE);
    reaped_ = o.reaped_;
    exit_code_ = o.exit_code_;
    stdout_ = std::move(o.stdout_);
  }
  return *this;
}

Child::~Child() {
  if (process_ != NO_NATIVE_HANDLE) CloseHandle(as_handle(process_));
}

Result<std::optional<int>> Child::try_wait() {
  if (reaped_) return std::optional<int>(exit_code_);
  if (process_ == NO_NATIVE_HANDLE) return fail("no hay proceso");
  DWORD r = WaitForSingleObject(as_handle(process_), 0);
  if (r == WAIT_TIMEOUT) return std::optional<int>();
  if (r != WAIT_OBJECT_0) return fail(last_error_text());
  auto code = exit_code_of(as_handle(process_));
  if (!code) return fail(code.error());
  reaped_ = true;
  exit_code_ = *code;
  return std::optional<int>(exit_code_);
}

Result<int> Child::wait() {
  if (reaped_) return exit_code_;
  if (process_ == NO_NATIVE_HANDLE) return fail("no hay proceso");
  if (WaitForSingleObject(as_handle(process_), INFINITE) != WAIT_OBJECT_0) {
    return fail(last_error_text());
  }
  auto code = exit_code_of(as_handle(process_));
  if (!code) return fail(code.error());
  reaped_ = true;
  exit_code_ = *code;
  return exit_code_;
}

Done Child::terminate(int exit_code) {
  if (reaped_ || process_ == NO_NATIVE_HANDLE) return {};
  if (!TerminateProcess(as_handle(process_), static_cast<UINT>(exit_code))) {
    DWORD err = GetLastError();
    // A process that has already ended refuses to be terminated; that counts as done.
    if (WaitForSingleObject(as_handle(process_), 0) != WAIT_OBJECT_0) {
      return fail(windows_error_text(err));
    }
  }
  auto w = wait();
  if (!w) return fail(w.error());
  return {};
}

PipeReader Child::take_stdout() {
  return std::move(stdout_);
}

Result<Child> spawn(const ProcessSpec& launch) {
  if (launch.stdin_mode == Stdio::Pipe) {
    return fail("la entrada de un proceso no puede ser una tubería");
  }
  OwnedHandle in, out, err, in_unused, out_read, err_read;
  for (auto [mode, stream, child_end, our_end] :
       {std::tuple{launch.stdin_mode, STD_INPUT_HANDLE, &in, &in_unused},
        std::tuple{launch.stdout_mode, STD_OUTPUT_HANDLE, &out, &out_read},
        std::tuple{launch.stderr_mode, STD_ERROR_HANDLE, &err, &err_read}}) {
    if (auto made = child_stream(mode, stream, *child_end, *our_end); !made) {
      return fail(made.error());
    }
  }
  auto started = start_process(launch, in.get(), out.get(), err.get());
  if (!started) return fail(started.error());
  Child child;
  child.pid_ = static_cast<int>(started->dwProcessId);
  child.process_ = as_native(started->hProcess);
  if (out_read.get() != INVALID_HANDLE_VALUE)
    child.stdout_ = PipeReader(as_native(out_read.release()));
  return child;
}

Result<CapturedOutput> run_captured(const ProcessSpec& launch) {
  if (launch.stdin_mode == Stdio::Pipe) {
    return fail("la entrada de un proceso no puede ser una tubería");
  }
  OwnedHandle in, unused, out, out_read, err, err_read;
  if (auto made = child_stream(launch.stdin_mode, STD_INPUT_HANDLE, in, unused); !made) {
    return fail(made.error());
  }
  if (auto made = open_pipe(out_read, out); !made) return fail(made.error());
  if (auto made = open_pipe(err_read, err); !made) return fail(made.error());
  auto started = start_process(launch, in.get(), out.get(), err.get());
  if (!started) return fail(started.error());
  OwnedHandle process(started->hProcess);
  // Only the child may hold the write ends now, or the reads below would never see the end.
  in.reset();
  out.reset();
  err.reset();

  // Two pipes must be read together, or a child that fills one would block.
  CapturedOutput result;
  Done err_read_result;
  std::thread err_reader;
  try {
    err_reader = std::thread([&] { err_read_result = read_to_end(err_read.get(), result.err); });
  } catch (const std::system_error& e) {
    err_read_result = fail(e.what());
  }
  Done out_read_result = read_to_end(out_read.get(), result.out);
  if (err_reader.joinable()) err_reader.join();
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return fail(last_error_text());
  if (!out_read_result) return fail(out_read_result.error());
  if (!err_read_result) return fail(err_read_result.error());
  auto code = exit_code_of(process.get());
  if (!code) return fail(code.error());
  result.exit_code = *code;
  return result;
}

Result<std::filesystem::path> current_exe() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return fail(last_error_text());
    if (n < path.size()) {
      path.resize(n);
      return fs::path(path);
    }
    path.resize(path.size() * 2);
  }
}

int current_pid() {
  return static_cast<int>(GetCurrentProcessId());
}

Done spawn_detached(const ProcessSpec& launch) {
  // Dropping the child closes its handles; Windows keeps no zombie to reap.
  auto child = spawn(launch);
  if (!child) return fail(child.error());
  return {};
}

}  // namespace qvl
