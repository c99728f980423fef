#pragma once
// The version documents fetched ahead of a launch (`EarlyVersionDocuments`): the built-in
// fetcher the launch backends start, and the catalog and metadata steps of the launch flows,
// which take what was fetched ahead and fetch for themselves otherwise.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/minecraft/launcher.hpp"
#include "core/minecraft/version_catalog.hpp"
#include "core/net/http.hpp"
#include "core/net/url.hpp"
#include "core/runtime/cancel.hpp"

namespace launcher_core {

// Starts a task on `scheduler` that fetches the catalog at `catalog_url`, finds the first entry
// for `minecraft_version` in it, and fetches that entry's metadata, as the launch flows do; it
// stops at the first thing that fails. It logs and publishes nothing.
std::shared_ptr<EarlyVersionDocuments> start_early_version_documents(
    boost::asio::any_io_executor scheduler, HttpClient client, Url catalog_url,
    std::string minecraft_version);

// The catalog step of a launch: the catalog fetched ahead when `early` has one from
// `catalog_url`, else fetched now. The wait for either is raced against `cancel`; nothing when
// the cancellation won.
boost::asio::awaitable<std::optional<std::expected<VersionCatalog, VersionCatalogError>>>
catalog_for_launch(HttpClient client, Url catalog_url, std::shared_ptr<EarlyVersionDocuments> early,
                   CancelToken cancel);

// The metadata step, in the same way: the metadata fetched ahead for `entry`, else fetched now
// from `metadata_url` (the entry's URL, parsed) and checked against the entry's SHA-1.
boost::asio::awaitable<std::optional<std::expected<VersionMetadata, VersionMetadataError>>>
metadata_for_launch(HttpClient client, Url metadata_url, VersionCatalogEntry entry,
                    std::shared_ptr<EarlyVersionDocuments> early, CancelToken cancel);

}  // namespace launcher_core
