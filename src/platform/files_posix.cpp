/*
 * Gives the POSIX side of whole-file reads, owner-only writes and atomic replacement, working on
 * raw descriptors held in UniqueFd. Both readers retry open on EINTR and share read_to_end.
 * read_regular_file_bytes adds O_NOFOLLOW and O_NONBLOCK and checks the file type with fstat
 * before reading. write_private_file unlinks first, creates exclusively with owner-only mode,
 * writes everything, fsyncs and checks close, so that replace_file can rename the result into
 * place.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/unique_fd_posix.h"

namespace qvl {
namespace {

Result<std::string> read_to_end(const UniqueFd& fd) {
  std::string bytes;
  // The buffer is reused for every read: a 102400-byte file takes reads of 65536 and 36864 bytes,
  // then a zero read ends the loop.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal that interrupts read is retried; any other error stops with the system's text.
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    // ENOTDIR means a part of the path is a file, which counts as no file at all.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(last_os_error_text());
  }
  UniqueFd fd(raw);
  auto bytes = read_to_end(fd);
  if (!bytes) return fail(std::move(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

Result<std::optional<std::string>> read_regular_file_bytes(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  int raw;
  do {
    // O_NONBLOCK makes opening a FIFO with no writer return at once instead of waiting; O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    // errno is saved because lstat may overwrite it.
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    struct stat link;
    // ELOOP also means too many links along the path, so lstat confirms that the last component
    // itself is a link before the text says so.
    if (err == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return fail(name + " es un enlace simbólico, no un archivo normal");
    }
    return fail(os_error_text(err));
  }
  UniqueFd fd(raw);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return fail(last_os_error_text());
  // A folder opens read-only, so it is caught here and reported with the system's EISDIR text.
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(name + " no es un archivo normal");
  auto bytes = read_to_end(fd);
  if (!bytes) return fail(std::move(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

Done write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // A link planted at the path would send the bytes to its target: it goes first, and the
  // exclusive open refuses one that appears in between rather than write through it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
  int raw;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 S_IRUSR | S_IWUSR);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(last_os_error_text());
  UniqueFd fd(raw);
  // The umask may have narrowed the mode further; the owner keeps reading and writing.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return fail(last_os_error_text());
  // write may take fewer bytes than asked, so done advances until every byte is written.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
  // close can fail too; its error number is reported like any other.
  if (int err = fd.close(); err != 0) return fail(os_error_text(err));
  return {};
}

Done replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // On POSIX, rename replaces an existing target in one step.
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace qvl
