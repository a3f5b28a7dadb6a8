#pragma once
/// Embedded page assets, each stored as one Brotli stream and decompressed on every request.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qvl {

struct EmbeddedAsset {
  std::string_view brotli;  // the stored bytes
  std::string_view mime;
};

struct AssetTable {
  /// Keyed by path: "/index.html", "/logo.png".
  std::map<std::string, EmbeddedAsset> entries;
  /// Content-security hashes: none for this program, kept so the table says so.
  std::vector<std::string> csp_hashes_all;
  std::map<std::string, std::vector<std::string>> csp_hashes_per_page;
};

/// The served bytes of an entry.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace qvl
