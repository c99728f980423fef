#pragma once
// Asset objects: content-addressed files listed by name in a version's asset index, stored
// under <assets>/objects/<first two hash digits>/<hash> and fetched from the asset store at the
// same two-level address.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/minecraft/acquisition_error.hpp"
#include "core/minecraft/asset_index.hpp"
#include "core/minecraft/assets_error.hpp"
#include "core/minecraft/download.hpp"
#include "core/runtime/runtime.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

// The public asset store; a setting of the launch, so tests and a local server can replace it.
inline constexpr std::string_view kDefaultAssetsBaseUrl =
    "https://resources.download.minecraft.net/";

// Bounds the memory reading and parsing an index may take.
inline constexpr std::uint64_t kAssetIndexSizeLimit = 16777216;

// Reads the downloaded asset index once: its size from the file's metadata (a file above
// `limit` is refused unread), then the whole file, parsed on the blocking pool. Its SHA-1 is
// not checked again (the download did that).
boost::asio::awaitable<std::expected<AssetIndexFile, AcquisitionError>> read_asset_index(
    BlockingExecutor blocking, std::filesystem::path index_path,
    std::uint64_t limit = kAssetIndexSizeLimit);

// One item per object, visited in name order: <assets_root>/objects/hh/hash from the store at
// base/hh/hash with the normalised hash as SHA-1. Objects sharing a hash are merged when their
// sizes agree and fail with `ConflictingDestination` otherwise. The first bad hash (or a base
// URL that cannot take path segments) fails the whole plan as `InvalidAsset`.
std::expected<std::vector<DownloadItem>, AcquisitionError> plan_asset_downloads(
    const std::map<std::string, AssetObject>& objects, const std::filesystem::path& assets_root,
    const Url& base_url);

// <assets_root>/objects/<first two digits>/<hash>, with the hash lower-cased.
std::expected<std::filesystem::path, AssetError> asset_object_path(
    const std::filesystem::path& assets_root, std::string_view hash);

// The base URL without query and fragment, its trailing empty path segment dropped, then the
// segments <first two digits> and <hash> (lower-cased): "/" gives "/hh/hash", "/assets" and
// "/assets/" give "/assets/hh/hash". A base that cannot have path segments is `InvalidBaseUrl`.
std::expected<Url, AssetError> asset_object_url(const Url& base_url, std::string_view hash);

}  // namespace launcher_core
