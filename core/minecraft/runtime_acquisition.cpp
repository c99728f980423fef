/*
 * Downloads a version in two sets, because the asset objects can be planned only from an index
 * file that the first set brings to disk. Both sets share one progress object, one cancel token
 * and the same concurrency limit, so the byte counters run on from the first to the second. The
 * first error ends the flow, and files already in place are not removed here.
 */
#include "core/minecraft/runtime_acquisition.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include "core/minecraft/acquisition.hpp"
#include "core/minecraft/assets.hpp"
#include "core/runtime/runtime.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

namespace fs = std::filesystem;

asio::awaitable<std::expected<RuntimeAcquisitionSummary, AcquisitionError>> acquire_runtime(
    DownloadContext context, VersionMetadata metadata, RuntimeAcquisitionParams params,
    CancelToken cancel, RuntimeDownloadCallback callback, OperatingSystem os,
    AfterVersionFiles after_version_files) {
  using A = AcquisitionError;
  if (params.concurrency == 0) co_return std::unexpected(A::InvalidConcurrency{});
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(A::Cancelled{});

  const fs::path assets_root = params.install_directory / "assets";
  // Creating folders can block, so it runs on the blocking pool; the lambda has its own copy of
  // the path, which the error below needs too.
  auto create = [assets_root]() -> std::expected<void, IoError> {
    std::error_code error;
    fs::create_directories(assets_root, error);
    if (error) return std::unexpected(IoError(error));
    return {};
  };
  auto created = co_await run_blocking_io(context.blocking, std::move(create));
  if (!created) co_return std::unexpected(A::CreateAssetsRoot{assets_root, created.error()});

  auto items = plan_version_downloads(metadata, params.install_directory, os);
  if (!items) co_return std::unexpected(std::move(items.error()));
  auto progress = std::make_shared<DownloadProgress>();
  progress->callback = callback;
  // Announced before the downloads start, so the total covers the whole set from its first report.
  announce_download_set(*progress, *items);
  auto downloading_versions =
      run_download_set(std::move(*items), context, cancel, progress, params.concurrency);
  auto versions = co_await std::move(downloading_versions);
  if (!versions) co_return std::unexpected(std::move(versions.error()));
  RuntimeAcquisitionSummary summary{versions->downloaded, versions->reused, 0};
  // Tested first because calling an empty `std::function` throws.
  if (after_version_files) {
    auto hook = after_version_files();
    co_await std::move(hook);
  }

  if (metadata.asset_index) {
    const fs::path index_path =
        assets_root / "indexes" / path_from_utf8(metadata.asset_index->id + ".json");
    auto reading = read_asset_index(context.blocking, index_path);
    auto index = co_await std::move(reading);
    if (!index) co_return std::unexpected(std::move(index.error()));
    auto objects = plan_asset_downloads(index->objects, assets_root, params.assets_base_url);
    if (!objects) co_return std::unexpected(std::move(objects.error()));
    // The total grows at this point: with 30 MB of version files and 400 MB of assets it goes from
    // 30 to 430 MB, so a plain done/total ratio would jump back.
    announce_download_set(*progress, *objects);
    auto downloading_assets =
        run_download_set(std::move(*objects), context, cancel, progress, params.concurrency);
    auto assets = co_await std::move(downloading_assets);
    if (!assets) co_return std::unexpected(std::move(assets.error()));
    // Adds to the first set's counts: 3 downloaded and 40 reused, then 100 and 900, give 103 and
    // 940.
    summary.downloaded += assets->downloaded;
    summary.reused += assets->reused;
  }

  summary.total_bytes = progress->total.load();
  if (callback) callback(progress->done.load(), summary.total_bytes);
  co_return summary;
}

}  // namespace launcher_core
