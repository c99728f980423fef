#pragma once
// Minecraft's version catalog (version manifest v2) and the metadata of one version: fetched
// over HTTP with a byte cap and an overall time-out, the metadata checked against the SHA-1 the
// catalog gives for it before it is read.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/server/client_config.hpp"
#include "core/net/http.hpp"
#include "core/minecraft/acquisition_error.hpp"
#include "core/minecraft/version_catalog_error.hpp"
#include "core/minecraft/version_catalog_records.hpp"
#include "core/minecraft/version_metadata.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

// The public catalog; a setting of the launch, so tests and a local server can replace it.
inline constexpr std::string_view kDefaultVersionCatalogUrl =
    "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";

// The most body bytes either document may have; a declared Content-Length above it is refused
// before the body is read, and so is a body that grows past it.
inline constexpr std::uint64_t kVersionDocumentSizeLimit = 8388608;
inline constexpr JsonFetchLimits kVersionDocumentFetchLimits{kVersionDocumentSizeLimit,
                                                             kJsonFetchTimeout};

// GETs the catalog and reads it. Errors name the URL asked for.
boost::asio::awaitable<std::expected<VersionCatalog, VersionCatalogError>> fetch_version_catalog(
    HttpClient client, Url catalog_url, JsonFetchLimits limits = kVersionDocumentFetchLimits);

// The first entry whose id equals `version_id` byte for byte (no case folding, no trimming).
std::expected<VersionCatalogEntry, UnknownVersion> find_catalog_version(
    const VersionCatalog& catalog, std::string_view version_id);

// Checks `expected_sha1` (the catalog entry's text; refused before any request unless it is 40
// hex digits), GETs the metadata, compares the SHA-1 of the whole body with it, then reads it.
// A body that does not match is refused without being read as JSON.
boost::asio::awaitable<std::expected<VersionMetadata, VersionMetadataError>> fetch_version_metadata(
    HttpClient client, Url metadata_url, std::string expected_sha1,
    JsonFetchLimits limits = kVersionDocumentFetchLimits);

// Reads a metadata document: the bytes must be UTF-8 ("version metadata is not UTF-8"
// otherwise), then JSON of a `VersionMetadata`. Only `InvalidJson` can come out.
std::expected<VersionMetadata, VersionMetadataError> parse_version_metadata_document(
    std::string_view bytes);

}  // namespace launcher_core
