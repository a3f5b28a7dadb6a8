#include "platform/zip.h"

#include <zip.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_text.h"

namespace qvl {
namespace fs = std::filesystem;
namespace {

/// Buffer for copying one entry to its file.
constexpr size_t ZIP_COPY_BUFFER = 64 * 1024;

constexpr uint32_t UNIX_TYPE_MASK = 0170000;
constexpr uint32_t UNIX_DIRECTORY = 0040000;
/// The permission bits kept from an archive: owner's as recorded, group and other without write.
constexpr uint32_t KEPT_MODE_BITS = 0755;

std::vector<std::string_view> split_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool has_drive_letter(std::string_view part) {
  return part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':';
}

std::string unsafe_entry_text(std::string_view name) {
  return "entrada no válida en el archivo: " + std::string(name);
}

struct Entry {
  zip_uint64_t index = 0;
  std::string name;
  fs::path target;
  bool directory = false;
  /// Permission bits recorded by a unix archiver, when there are any.
  std::optional<uint32_t> mode;
};

/// The place of an entry inside `folder`, or nothing when it would leave it.
std::optional<fs::path> entry_target(const fs::path& folder, std::string_view name) {
  if (!is_safe_zip_entry_name(name)) return std::nullopt;
  fs::path target = folder;
  for (std::string_view part : split_parts(name)) {
    if (part.empty() || part == ".") continue;
    target /= path_from_utf8(part);
  }
  // Belt and braces: whatever a platform's path rules make of a part, the result stays inside.
  fs::path relative = target.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return target;
}

Done write_entry(zip_t* archive, const Entry& entry) {
  std::error_code ec;
  if (entry.directory) {
    fs::create_directories(entry.target, ec);
    if (ec) return fail(path_to_utf8(entry.target) + ": " + ec.message());
    return {};
  }
  fs::create_directories(entry.target.parent_path(), ec);
  if (ec) return fail(path_to_utf8(entry.target.parent_path()) + ": " + ec.message());

  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(archive, entry.index, 0),
                                                        zip_fclose);
  if (!in) return fail(entry.name + ": " + zip_strerror(archive));
  std::ofstream out(entry.target, std::ios::binary | std::ios::trunc);
  if (!out) return fail("no se pudo crear " + path_to_utf8(entry.target));
  std::vector<char> buffer(ZIP_COPY_BUFFER);
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(entry.name + ": " + zip_file_strerror(in.get()));
    if (n == 0) break;
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    if (!out) return fail("no se pudo escribir " + path_to_utf8(entry.target));
  }
  out.close();
  if (!out) return fail("no se pudo escribir " + path_to_utf8(entry.target));

#ifndef _WIN32
  // Windows has no execute bit, and its only mode bit, read-only, would keep a later
  // provisioning from deleting the folder.
  if (entry.mode) {
    fs::permissions(entry.target, static_cast<fs::perms>(*entry.mode & KEPT_MODE_BITS),
                    fs::perm_options::replace, ec);
    if (ec) return fail(path_to_utf8(entry.target) + ": " + ec.message());
  }
#endif
  return {};
}

}  // namespace

bool is_safe_zip_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  for (std::string_view part : split_parts(name)) {
    if (part == ".." || has_drive_letter(part)) return false;
  }
  return true;
}

namespace {

/// Opens the archive by its own path: through the wide API on Windows, where a narrow name would
/// pass through the ANSI code page.
zip_t* open_archive(const fs::path& archive, std::string& failure) {
  zip_error_t error;
  zip_error_init(&error);
#ifdef _WIN32
  zip_t* za = nullptr;
  if (zip_source_t* source = zip_source_win32w_create(archive.c_str(), 0, -1, &error)) {
    za = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!za) zip_source_free(source);
  }
#else
  int code = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!za) zip_error_init_with_code(&error, code);
#endif
  if (!za) failure = zip_error_strerror(&error);
  zip_error_fini(&error);
  return za;
}

}  // namespace

Done extract_zip(const fs::path& archive, const fs::path& folder) {
  std::string failure;
  std::unique_ptr<zip_t, decltype(&zip_discard)> za(open_archive(archive, failure), zip_discard);
  if (!za) return fail("no se pudo abrir el archivo " + path_to_utf8(archive) + ": " + failure);

  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  std::vector<Entry> entries;
  entries.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za.get(), index, 0);
    if (!raw) return fail(zip_strerror(za.get()));
    Entry entry{.index = index, .name = raw};
    auto target = entry_target(folder, entry.name);
    if (!target) return fail(unsafe_entry_text(entry.name));
    entry.target = std::move(*target);
    entry.directory = entry.name.ends_with('/') || entry.name.ends_with('\\');

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      uint32_t mode = attributes >> 16;
      if ((mode & UNIX_TYPE_MASK) == UNIX_DIRECTORY) entry.directory = true;
      // Some archivers record a unix system but no permission bits at all.
      if ((mode & 0777) != 0) entry.mode = mode;
    }
    entries.push_back(std::move(entry));
  }

  for (const Entry& entry : entries) {
    if (auto written = write_entry(za.get(), entry); !written) return written;
  }
  return {};
}

}  // namespace qvl
