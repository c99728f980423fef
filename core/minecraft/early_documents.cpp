/*
 * Fetches the version catalog and one version's metadata in a background task, then hands each
 * document to the launch step that asks for it. `fetch_ahead` keeps its results to itself until it
 * returns; the first caller to see the task over moves them into the shared `fetched_` under the
 * mutex. The two launch steps ask there first and fetch for themselves when nothing comes back, so
 * a failure ahead is not reported, only a failure of their own fetch.
 */
#include "core/minecraft/early_documents.hpp"

#include <mutex>
#include <utility>

#include "core/runtime/spawned_step.hpp"

namespace launcher_core {

namespace {

// What the fetches ahead brought: the catalog, and the metadata with the entry it was fetched
// for. Whatever failed is missing.
struct FetchedAhead {
  std::optional<VersionCatalog> catalog;
  std::optional<VersionCatalogEntry> entry;
  std::optional<VersionMetadata> metadata;
};

// The catalog and metadata steps of the launch flows, in their order, without their errors.
asio::awaitable<FetchedAhead> fetch_ahead(HttpClient client, Url catalog_url,
                                          std::string minecraft_version) {
  FetchedAhead fetched;
  auto catalog = co_await fetch_version_catalog(client, std::move(catalog_url));
  if (!catalog) co_return fetched;
  // Stored before the version lookup, so an unknown version or a failed metadata fetch still
  // leaves the catalog usable.
  fetched.catalog = std::move(*catalog);
  auto entry = find_catalog_version(*fetched.catalog, minecraft_version);
  if (!entry) co_return fetched;
  auto metadata_url = Url::parse(entry->url);
  if (!metadata_url) co_return fetched;
  auto metadata = co_await fetch_version_metadata(client, std::move(*metadata_url), entry->sha1);
  if (!metadata) co_return fetched;
  // Set together with the metadata, so a present entry means its metadata was fetched.
  fetched.entry = std::move(*entry);
  fetched.metadata = std::move(*metadata);
  co_return fetched;
}

class SpawnedVersionDocuments final : public EarlyVersionDocuments {
 public:
  // `catalog_url_` must be declared before `task_`: members are initialised in declaration order,
  // and the task's initialiser moves from the same parameter.
  SpawnedVersionDocuments(asio::any_io_executor scheduler, HttpClient client, Url catalog_url,
                          std::string minecraft_version)
      : catalog_url_(catalog_url),
        task_(std::move(scheduler), fetch_ahead(std::move(client), std::move(catalog_url),
                                                std::move(minecraft_version))) {}

  // A different URL is turned away without waiting. Otherwise the wait covers the whole task,
  // metadata included, as both documents arrive together.
  asio::awaitable<std::optional<VersionCatalog>> catalog(Url catalog_url) override {
    if (catalog_url != catalog_url_) co_return std::nullopt;
    co_await fetches_over();
    std::lock_guard lock(mutex_);
    // The exchange empties the slot, so the catalog goes out once; a plain move would leave the
    // optional engaged with a moved-from catalog for the next caller.
    co_return std::exchange(fetched_.catalog, std::nullopt);
  }

  asio::awaitable<std::optional<VersionMetadata>> metadata(VersionCatalogEntry entry) override {
    co_await fetches_over();
    std::lock_guard lock(mutex_);
    if (!fetched_.entry || fetched_.entry->url != entry.url || fetched_.entry->sha1 != entry.sha1) {
      co_return std::nullopt;
    }
    co_return std::exchange(fetched_.metadata, std::nullopt);
  }

  asio::awaitable<void> stop() override {
    if (!task_.finished()) task_.abort();
    co_await task_.wait();
  }

 private:
  // Completes once the task has ended, its outcome taken into `fetched_` (nothing from a task
  // that failed or was stopped).
  asio::awaitable<void> fetches_over() {
    co_await task_.wait();
    // Locked only after the wait, since a coroutine may resume on another thread and a
    // `std::mutex` must be unlocked by the thread that locked it. It is released on return, before
    // `catalog` or `metadata` locks it again.
    std::lock_guard lock(mutex_);
    if (taken_) co_return;
    taken_ = true;
    auto ended = task_.take();
    if (ended) fetched_ = std::move(*ended);
  }

  const Url catalog_url_;
  SpawnedStep<FetchedAhead> task_;
  std::mutex mutex_;
  bool taken_ = false;
  FetchedAhead fetched_;
};

}  // namespace

std::shared_ptr<EarlyVersionDocuments> start_early_version_documents(
    asio::any_io_executor scheduler, HttpClient client, Url catalog_url,
    std::string minecraft_version) {
  return std::make_shared<SpawnedVersionDocuments>(std::move(scheduler), std::move(client),
                                                   std::move(catalog_url),
                                                   std::move(minecraft_version));
}

asio::awaitable<std::optional<std::expected<VersionCatalog, VersionCatalogError>>>
catalog_for_launch(HttpClient client, Url catalog_url, std::shared_ptr<EarlyVersionDocuments> early,
                   CancelToken cancel) {
  if (early) {
    auto taking = early->catalog(catalog_url);
    auto taken = co_await race_cancellation(cancel, std::move(taking));
    // Two layers of optional: the outer one is empty when the cancellation won, the inner one when
    // nothing was fetched ahead, which falls through to the fetch below.
    if (!taken) co_return std::nullopt;
    if (*taken) co_return std::move(**taken);
  }
  auto fetching = fetch_version_catalog(std::move(client), std::move(catalog_url));
  auto fetched = co_await race_cancellation(cancel, std::move(fetching));
  if (!fetched) co_return std::nullopt;
  co_return std::move(*fetched);
}

asio::awaitable<std::optional<std::expected<VersionMetadata, VersionMetadataError>>>
metadata_for_launch(HttpClient client, Url metadata_url, VersionCatalogEntry entry,
                    std::shared_ptr<EarlyVersionDocuments> early, CancelToken cancel) {
  if (early) {
    // `entry` is copied here because its SHA-1 is still needed if the fetch below has to run.
    auto taking = early->metadata(entry);
    auto taken = co_await race_cancellation(cancel, std::move(taking));
    if (!taken) co_return std::nullopt;
    if (*taken) co_return std::move(**taken);
  }
  auto fetching =
      fetch_version_metadata(std::move(client), std::move(metadata_url), std::move(entry.sha1));
  auto fetched = co_await race_cancellation(cancel, std::move(fetching));
  if (!fetched) co_return std::nullopt;
  co_return std::move(*fetched);
}

}  // namespace launcher_core
