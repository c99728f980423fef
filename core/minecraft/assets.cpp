/*
 * Reads an asset index from disk and turns its objects into download items, each with a URL, a
 * destination and an expected SHA-1. Hashes pass through parse_sha1_hex before the two private
 * builders use them, so path and URL share one spelling. Reading runs as a blocking job; planning
 * only computes and touches no file.
 */
#include "core/minecraft/assets.hpp"

#include <system_error>
#include <utility>

#include "core/errors/text.hpp"
#include "core/minecraft/acquisition.hpp"
#include "core/minecraft/file_reader.hpp"

namespace launcher_core {

namespace {

namespace fs = std::filesystem;
using A = AcquisitionError;

// Both take a normalised hash.
fs::path object_path(const fs::path& assets_root, const std::string& hash) {
  // A hash starting with "ab12" goes to objects/ab/ab12..., the full hash being repeated as the
  // file name.
  return assets_root / "objects" / path_from_utf8(hash.substr(0, 2)) / path_from_utf8(hash);
}

std::expected<Url, AssetError> object_url(const Url& base_url, const std::string& hash) {
  Url url = base_url.without_query_and_fragment();
  if (url.cannot_be_a_base()) return std::unexpected(AssetError::InvalidBaseUrl{});
  std::string path(url.path());
  // Just one trailing slash is dropped, since one is added back below: "/a/" leads to
  // "/a/hh/hash", but "/a//" to "/a//hh/hash".
  if (!path.empty() && path.back() == '/') path.pop_back();
  path += '/';
  path.append(hash, 0, 2);
  path += '/';
  path += hash;
  return url.with_path(path);
}

std::expected<AssetIndexFile, AcquisitionError> read_index_file(const fs::path& path,
                                                                std::uint64_t limit) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::unexpected(A::ReadAssetIndex{path, IoError(error)});
  // A file of exactly the limit is accepted.
  if (size > limit) return std::unexpected(A::AssetIndexTooLarge{limit});
  auto content = read_file_up_to(path, limit, size);
  if (!content) return std::unexpected(A::ReadAssetIndex{path, std::move(content.error())});
  // The file grew past the limit after its size was read.
  if (!*content) return std::unexpected(A::AssetIndexTooLarge{limit});
  auto index = parse_asset_index_file(**content);
  if (!index) return std::unexpected(A::InvalidAssetIndex{std::move(index.error())});
  return std::move(*index);
}

}  // namespace

asio::awaitable<std::expected<AssetIndexFile, AcquisitionError>> read_asset_index(
    BlockingExecutor blocking, fs::path index_path, std::uint64_t limit) {
  // Named before it is awaited: g++ 12 destroys a capturing lambda written inside a co_await
  // expression twice.
  auto job = [index_path, limit] { return read_index_file(index_path, limit); };
  auto read = co_await run_blocking(blocking, std::move(job));
  // The outer result tells whether the job ran to its end; the inner one, returned below, carries
  // its index or its own error.
  if (!read) co_return std::unexpected(A::ReadAssetIndex{index_path, background_task_failed()});
  co_return std::move(*read);
}

std::expected<fs::path, AssetError> asset_object_path(const fs::path& assets_root,
                                                      std::string_view hash) {
  auto normalised = parse_sha1_hex(hash);
  if (!normalised) return std::unexpected(AssetError::InvalidSha1{std::move(normalised.error())});
  return object_path(assets_root, *normalised);
}

std::expected<Url, AssetError> asset_object_url(const Url& base_url, std::string_view hash) {
  auto normalised = parse_sha1_hex(hash);
  if (!normalised) return std::unexpected(AssetError::InvalidSha1{std::move(normalised.error())});
  return object_url(base_url, *normalised);
}

std::expected<std::vector<DownloadItem>, AcquisitionError> plan_asset_downloads(
    const std::map<std::string, AssetObject>& objects, const fs::path& assets_root,
    const Url& base_url) {
  std::vector<DownloadItem> items;
  items.reserve(objects.size());
  for (const auto& [name, object] : objects) {
    // One check serves the path, the URL and the expected SHA-1: all three use the same rule.
    auto hash = parse_sha1_hex(object.hash);
    if (!hash) {
      return std::unexpected(A::InvalidAsset{AssetError::InvalidSha1{std::move(hash.error())}});
    }
    // The URL and the path are built before the hash is moved into the item, as both need its
    // text.
    auto url = object_url(base_url, *hash);
    if (!url) return std::unexpected(A::InvalidAsset{std::move(url.error())});
    fs::path destination = object_path(assets_root, *hash);
    items.push_back(
        DownloadItem{std::move(*url), std::move(destination), std::move(*hash), object.size});
  }
  // Different names may share a hash and so a destination; such items are brought together here,
  // so the result can be shorter than objects.
  return collect_download_items(std::move(items));
}

}  // namespace launcher_core
