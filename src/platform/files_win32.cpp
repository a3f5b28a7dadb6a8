#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/win32_text.h"

namespace qvl {
namespace {

/// Closes the handle when dropped, unless `close()` took it first.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }
  /// Closes now and gives the error of the close (ERROR_SUCCESS when it succeeded).
  DWORD close() {
    BOOL ok = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok ? ERROR_SUCCESS : GetLastError();
  }

 private:
  HANDLE handle_;
};

/// Bytes aligned for the system's variable-length structures (TOKEN_USER, ACL, FILE_RENAME_INFO).
class AlignedBytes {
 public:
  explicit AlignedBytes(size_t size = 0) { resize(size); }
  void resize(size_t size) {
    size_ = size;
    words_.assign(size / sizeof(void*) + 1, nullptr);
  }
  void* data() { return words_.data(); }
  size_t size() const { return size_; }

 private:
  std::vector<void*> words_;
  size_t size_ = 0;
};

/// A DACL with one entry, full control for the user this process runs as, protected from the
/// entries the folder would pass on: nobody else, administrators and SYSTEM included, is granted
/// anything by the file itself.
class OwnerOnlySecurity {
 public:
  static Result<std::unique_ptr<OwnerOnlySecurity>> for_current_user() {
    auto security = std::unique_ptr<OwnerOnlySecurity>(new OwnerOnlySecurity());
    if (auto made = security->init(); !made) return fail(made.error());
    return security;
  }

  ACL* acl() { return static_cast<ACL*>(acl_.data()); }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  OwnerOnlySecurity() = default;

  Done init() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(last_error_text());
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    BOOL got = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    DWORD err = GetLastError();
    CloseHandle(token);
    if (!got) return fail(windows_error_text(err));
    PSID sid = static_cast<TOKEN_USER*>(user_.data())->User.Sid;

    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
    if (!InitializeAcl(acl(), static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl(), ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl(), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return fail(last_error_text());
    }
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return {};
  }

  AlignedBytes user_;
  AlignedBytes acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

/// FileRenameInfoEx of the Windows 10 SDK; mingw-w64 declares it only under a condition that
/// never holds.
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool is_missing(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY;
}

/// Renames with POSIX semantics, which replace a file that others hold open with delete sharing;
/// gives the error when the system or the volume cannot (older Windows, FAT).
DWORD rename_replacing_open_file(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::absolute(to, ec);
  if (ec) return ERROR_INVALID_NAME;
  FileHandle source(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (source.get() == INVALID_HANDLE_VALUE) return GetLastError();
  const std::wstring& name = target.native();
  size_t size = offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
  AlignedBytes storage(size);
  auto* info = static_cast<FILE_RENAME_INFO*>(storage.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  info->FileName[name.size()] = L'\0';
  if (!SetFileInformationByHandle(source.get(), FILE_RENAME_INFO_EX, info,
                                  static_cast<DWORD>(size))) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

}  // namespace

Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path) {
  // Shared for reading, writing and deletion, so that a save can replace the file meanwhile.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (is_missing(err)) return std::optional<std::string>();
    return fail(windows_error_text(err));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return fail(last_error_text());
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<std::string>> read_regular_file_bytes(const std::filesystem::path& path) {
  auto name_text = path.filename().u8string();
  std::string name(name_text.begin(), name_text.end());
  // The link itself, never its target; a folder opens only with backup semantics, so it fails
  // here with the system's text.
  FileHandle file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (is_missing(err)) return std::optional<std::string>();
    return fail(windows_error_text(err));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return fail(last_error_text());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return fail(name + " es un enlace simbólico, no un archivo normal");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return fail(windows_error_text(ERROR_DIRECTORY));
  // A pipe or a device would hold the caller.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail(name + " no es un archivo normal");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return fail(last_error_text());
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return std::optional<std::string>(std::move(bytes));
}

Done write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto security = OwnerOnlySecurity::for_current_user();
  if (!security) return fail(security.error());
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              (*security)->attributes(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return fail(last_error_text());
  // A file that existed before keeps its old access list through CreateFileW; narrow it too.
  DWORD set = SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, (*security)->acl(), nullptr);
  if (set != ERROR_SUCCESS) return fail(windows_error_text(set));
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &n, nullptr)) return fail(last_error_text());
    bytes.remove_prefix(n);
  }
  if (!FlushFileBuffers(file.get())) return fail(last_error_text());
  if (DWORD err = file.close(); err != ERROR_SUCCESS) return fail(windows_error_text(err));
  return {};
}

Done replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (rename_replacing_open_file(from, to) == ERROR_SUCCESS) return {};
  // The classic rename: it keeps the new file's own access list, which ReplaceFileW would swap
  // for the replaced file's, but it fails while a reader holds `to` open.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_error_text());
  }
  return {};
}

}  // namespace qvl
