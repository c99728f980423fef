/*
 * Prepares a NeoForge runtime in the game folder: it fetches the installer against a published
 * hash and size, reads its metadata, brings the libraries into place, and then either accepts the
 * runtime already there or generates it through a staging folder. prepare_neoforge_runtime drives
 * these steps in a fixed order, each building on the results before it, and the first error or
 * cancellation decides the outcome. Libraries are fetched by several workers sharing one
 * LibraryFetch, with one mutex for claiming work and another for progress. Blocking file work is
 * handed to a pool.
 */
#include "core/minecraft/neoforge/runtime.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/errors/text.hpp"
#include "core/files/temp_file.hpp"
#include "core/minecraft/game_layout.hpp"
#include "core/minecraft/neoforge/installer_archive.hpp"
#include "core/minecraft/neoforge/processor_plan.hpp"
#include "core/minecraft/neoforge/processors.hpp"
#include "core/minecraft/neoforge/runtime_cache.hpp"
#include "core/minecraft/neoforge/runtime_files.hpp"
#include "core/runtime/log.hpp"

namespace launcher_core {

namespace fs = std::filesystem;

namespace {

using E = NeoForgeError;

// The test subtracts from the maximum, as a + b itself could wrap: with a at the maximum minus 1
// and b = 5, 5 > 1 holds and the maximum is returned. A wrapped total would be a small number and
// spoil progress and limits.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Sends a request raced against the token; a status outside 200-299 fails with
// the URL.
asio::awaitable<std::expected<HttpResponse, NeoForgeError>> send_checked(HttpClient client,
                                                                         HttpRequest request,
                                                                         CancelToken cancel) {
  const Url url = request.url;
  auto send = client.send(std::move(request));
  auto sent = co_await race_cancellation(cancel, std::move(send));
  if (!sent) co_return std::unexpected(E::Cancelled{});
  if (!*sent) co_return std::unexpected(E::Request{url, std::move(sent->error())});
  if (!(*sent)->status().is_success()) {
    co_return std::unexpected(E::HttpStatus{url, (*sent)->status()});
  }
  co_return std::move(**sent);
}

// Reads the body chunk by chunk and parses it once the stream has ended, so a response cut short
// by an error or cancellation is not parsed.
asio::awaitable<std::expected<std::string, NeoForgeError>> fetch_checksum(
    NeoForgeRuntimeContext context, Url url, CancelToken cancel) {
  HttpRequest request(HttpMethod::Get, url);
  request.with_timeout(context.request_timeout);
  auto sending = send_checked(context.downloads.client, std::move(request), cancel);
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(std::move(response.error()));
  std::string body;
  for (;;) {
    auto next = response->next_chunk();
    auto chunk = co_await race_cancellation(cancel, std::move(next));
    // The result has three layers: empty for cancellation, an error for a failed transfer, and no
    // chunk for the end of the body.
    if (!chunk) co_return std::unexpected(E::Cancelled{});
    if (!*chunk) co_return std::unexpected(E::Request{url, std::move(chunk->error())});
    if (!**chunk) break;
    const std::string& part = ***chunk;
    // The declared length is not consulted: what arrives counts.
    if (saturating_add(body.size(), part.size()) > context.checksum_limit) {
      co_return std::unexpected(E::ChecksumTooLarge{});
    }
    body += part;
  }
  co_return parse_installer_checksum(body);
}

asio::awaitable<std::expected<std::uint64_t, NeoForgeError>> fetch_installer_size(
    NeoForgeRuntimeContext context, Url url, CancelToken cancel) {
  HttpRequest request(HttpMethod::Head, url);
  request.with_timeout(context.request_timeout);
  auto sending = send_checked(context.downloads.client, std::move(request), cancel);
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return installer_length(response->content_length());
}

void report(const NeoForgeLaunchProgressCallback& progress, std::uint64_t done,
            std::uint64_t total) {
  if (progress) {
    progress(NeoForgeLaunchProgress{preparation_fraction(done, total),
                                    NeoForgeLaunchPhase::PrepareNeoForge});
  }
}

// How one library of the table ended.
struct LibraryResult {
  enum class Kind { Reused, Downloaded, Cancelled, Failed };
  // The default makes LibraryResult{} mean cancelled, which library_worker relies on when the
  // token is already set.
  Kind kind = Kind::Cancelled;
  std::optional<DownloadError> error;  // Failed
};

// The libraries fetched side by side, started in the table's order. What the workers share.
struct LibraryFetch {
  // Members are initialised in declaration order, so libraries already holds the list when results
  // takes its size from it; list itself has been moved from by then.
  LibraryFetch(std::vector<NeoForgeLibrary> list, std::size_t workers,
               NeoForgeLaunchProgressCallback callback, std::uint64_t done_before,
               std::uint64_t total_bytes)
      : libraries(std::move(list)),
        results(libraries.size()),
        current(workers, kNone),
        aborts(workers),
        progress(std::move(callback)),
        done(done_before),
        total(total_bytes) {}

  // As the largest index it serves both as a free slot and as no stop: no claimed index reaches
  // it, so next >= stop_at stays false until a library ends the set.
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // Copies: a worker abandoned when the preparation is dropped may outlive the table.
  std::vector<NeoForgeLibrary> libraries;
  // Written once each, by the worker that fetched the library; read once every worker ended.
  std::vector<std::optional<LibraryResult>> results;

  // Which library each worker fetches, the next one to start and the first that ended the
  // set. A library after one that failed is never started, and one being fetched is abandoned
  // (its worker's abort token is set): fetched one at a time, it would not have begun.
  std::mutex mutex;
  std::size_t next = 0;
  std::size_t stop_at = kNone;
  std::vector<std::size_t> current;
  // One token per worker, so one download can be abandoned while the others go on. A token is not
  // reset: by the time it is set, next is past stop_at and its worker claims nothing more.
  std::vector<CancelToken> aborts;

  // Bytes done, reported in order, whichever worker adds them.
  std::mutex progress_mutex;
  NeoForgeLaunchProgressCallback progress;
  std::uint64_t done;
  std::uint64_t total;

  // The callback runs inside the lock, which keeps the reported values in rising order. It must
  // therefore not lead back into add_done, and a slow one holds up the other workers' reports.
  void add_done(std::uint64_t bytes) {
    std::lock_guard lock(progress_mutex);
    done = saturating_add(done, bytes);
    report(progress, done, total);
  }

  // Under `mutex`: library `index` ended the set.
  void stop_after(std::size_t index) {
    // If library 5 fails, stop_at becomes 5; if 3 fails later, it drops to 3 and a worker on 4 is
    // aborted; a failure of 7 after that returns here. Libraries before the stop keep running, as
    // one of them may still fail and decide the error.
    if (stop_at != kNone && stop_at <= index) return;
    stop_at = index;
    for (std::size_t worker = 0; worker < current.size(); ++worker) {
      if (current[worker] != kNone && current[worker] > index) cancel_token_cancel(aborts[worker]);
    }
  }
};

// Takes libraries until none is left or the set has ended. The shared pointer keeps the set alive
// for a worker, and its hook, that outlasts fetch_libraries.
asio::awaitable<void> library_worker(std::shared_ptr<LibraryFetch> set, std::size_t worker,
                                     DownloadContext context, fs::path libraries_root,
                                     CancelToken cancel) {
  ByteProgress hook = [set](std::uint64_t bytes) { set->add_done(bytes); };
  for (;;) {
    std::size_t index = 0;
    {
      // Claiming an index and entering it in current happen under one lock, so stop_after sees
      // each library being fetched. The block ends the lock before the download is awaited, since
      // a mutex must not be held across a suspension that may resume on another thread.
      std::lock_guard lock(set->mutex);
      set->current[worker] = LibraryFetch::kNone;
      if (set->next >= set->libraries.size() || set->next >= set->stop_at) co_return;
      index = set->next++;
      set->current[worker] = index;
      // The token is looked at before each library, as one at a time would.
      if (cancel_token_is_cancelled(cancel)) {
        // The index was already claimed, so it needs a result; the walk in fetch_libraries then
        // reports cancellation at this place.
        set->results[index] = LibraryResult{};
        set->stop_after(index);
        set->current[worker] = LibraryFetch::kNone;
        co_return;
      }
    }
    const NeoForgeLibrary& library = set->libraries[index];
    auto download = download_file(context, library.url, libraries_root / library.path, library.sha1,
                                  library.size, cancel, hook);
    // Two ways to stop: the caller's token goes into the download and comes back as
    // DownloadError::Cancelled, while the worker's abort token drops the download and leaves the
    // result empty.
    auto raced = co_await race_cancellation(set->aborts[worker], std::move(download));
    // Abandoned: a library before it ended the set.
    if (!raced) co_return;
    LibraryResult result;
    if (*raced) {
      result.kind = **raced == DownloadOutcome::Reused ? LibraryResult::Kind::Reused
                                                       : LibraryResult::Kind::Downloaded;
    } else if (raced->error().get_if<DownloadError::Cancelled>() != nullptr) {
      result.kind = LibraryResult::Kind::Cancelled;
    } else {
      result.kind = LibraryResult::Kind::Failed;
      result.error = std::move(raced->error());
    }
    // A file found present counts its whole size once checked; fetched bytes counted as they
    // arrived.
    if (result.kind == LibraryResult::Kind::Reused) set->add_done(library.size);
    std::lock_guard lock(set->mutex);
    const bool ended =
        result.kind == LibraryResult::Kind::Cancelled || result.kind == LibraryResult::Kind::Failed;
    set->results[index] = std::move(result);
    // current still holds this index here, but stop_after aborts strictly later ones, so the
    // worker does not abort itself.
    if (ended) set->stop_after(index);
  }
}

struct LibraryCounts {
  std::uint64_t downloaded = 0;
  std::uint64_t reused = 0;
};

// Every library of the table in place, fetched side by side (at most `kDownloadConcurrency` at
// once) and started in the table's order. The outcome is the one fetching them one at a time in
// that order gives: the first library in that order that failed (or saw the token set) decides
// the error, whatever the others did meanwhile; a library after it may have landed too, which
// changes nothing but what the next Play finds present.
asio::awaitable<std::expected<LibraryCounts, NeoForgeError>> fetch_libraries(
    const NeoForgeRuntimeContext& context, const NeoForgeLibraryTable& table,
    const fs::path& game_dir, const CancelToken& cancel,
    const NeoForgeLaunchProgressCallback& progress, std::uint64_t done, std::uint64_t total) {
  report(progress, done, total);
  std::vector<NeoForgeLibrary> list;
  list.reserve(table.size());
  for (const auto& [name, library] : table) list.push_back(library);
  // An empty table gives 0 workers, so nothing is spawned and both counts stay 0. The size has to
  // be read before list is moved into the set.
  const std::size_t workers = std::min(kDownloadConcurrency, list.size());
  auto set = std::make_shared<LibraryFetch>(std::move(list), workers, progress, done, total);
  {
    TaskSet<void> running(context.downloads.scheduler);
    for (std::size_t worker = 0; worker < workers; ++worker) {
      running.spawn(
          library_worker(set, worker, context.downloads, libraries_dir(game_dir), cancel));
    }
    std::optional<TaskJoinError> task_failure;
    // Joining goes on after a failure, so that no worker is still writing results when they are
    // read below without the lock; the first failure is the one returned.
    while (auto joined = co_await running.join_next()) {
      if (!*joined && !task_failure) task_failure = std::move(joined->error());
    }
    if (task_failure) co_return std::unexpected(E::BlockingTask{std::move(*task_failure)});
  }
  LibraryCounts counts;
  // Walked in table order, so the earliest failure wins: Reused, Failed, empty, Downloaded returns
  // the download error of the second and does not reach the empty one.
  for (auto& result : set->results) {
    // Not started, or abandoned: only after the library that ended the set.
    if (!result) co_return std::unexpected(E::Cancelled{});
    switch (result->kind) {
      case LibraryResult::Kind::Reused:
        ++counts.reused;
        break;
      case LibraryResult::Kind::Downloaded:
        ++counts.downloaded;
        break;
      case LibraryResult::Kind::Cancelled:
        co_return std::unexpected(E::Cancelled{});
      case LibraryResult::Kind::Failed:
        co_return std::unexpected(E::Download{std::move(*result->error)});
    }
  }
  co_return counts;
}

// The part of a preparation that runs in the staging folder, from the plan to
// the marker.
asio::awaitable<std::expected<std::uint64_t, NeoForgeError>> generate_runtime(
    NeoForgeRuntimeContext context, std::shared_ptr<TempDirectory> staging,
    const InstallerMetadata& metadata, const NeoForgeLibraryTable& libraries,
    const VerifiedInstaller& installer, NeoForgeRuntimeIdentity identity, fs::path game_dir,
    std::string version_id, JavaRuntime java, CancelToken cancel) {
  const BlockingExecutor blocking = context.downloads.blocking;
  FileOps& ops = *context.downloads.file_ops;
  const fs::path libraries_root = libraries_dir(game_dir);

  // The job holds the staging folder, so it stays until the job is over even
  // when the preparation is abandoned meanwhile.
  auto plan_job = [profile = metadata.profile, libraries, libraries_root, staging,
                   installer_path = installer.path, game_dir,
                   client_jar = client_jar_path(game_dir, identity.minecraft_version),
                   os = context.os] {
    return plan_neoforge_processors(profile, libraries, libraries_root, staging->path(),
                                    installer_path, game_dir, client_jar, os);
  };
  auto plan = co_await run_blocking(blocking, std::move(plan_job));
  if (!plan) co_return std::unexpected(E::BlockingTask{std::move(plan.error())});
  if (!*plan) co_return std::unexpected(std::move(plan->error()));

  auto running = run_neoforge_processors(blocking, metadata.profile, libraries, libraries_root,
                                         game_dir, (*plan)->data, java, cancel);
  auto ran = co_await std::move(running);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  // Last look at the token: the steps below take none, so once outputs start to move, the
  // generation runs on to the marker or to an error.
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});

  auto collecting = collect_generated_outputs(blocking, std::move((*plan)->outputs), game_dir, ops);
  auto records = co_await std::move(collecting);
  if (!records) co_return std::unexpected(std::move(records.error()));
  auto writing_version = write_file_atomically(blocking, version_json_path(game_dir, version_id),
                                               metadata.version_json, ops);
  auto version = co_await std::move(writing_version);
  if (!version) co_return std::unexpected(std::move(version.error()));
  // Written last, after outputs and version JSON, so a failure in those steps leaves this run
  // without a new marker. The records give it the size and SHA-1 of each moved output, and the
  // JSON text is the same one just written.
  auto writing_marker =
      write_runtime_marker(blocking, runtime_marker_path(game_dir, version_id), std::move(identity),
                           metadata.version_json, std::move(*records), ops);
  auto marker = co_await std::move(writing_marker);
  if (!marker) co_return std::unexpected(std::move(marker.error()));
  co_return *ran;
}

}  // namespace

std::expected<Url, NeoForgeError> neoforge_installer_url(const Url& maven_base,
                                                         std::string_view loader_version,
                                                         OperatingSystem os) {
  auto stem = neoforge_file_stem(loader_version, os);
  if (!stem) return std::unexpected(E::Metadata{std::move(stem.error())});
  const std::string path =
      "net/neoforged/neoforge/" + std::string(loader_version) + "/" + *stem + "-installer.jar";
  auto url = maven_base.join(path);
  if (!url) return std::unexpected(E::InstallerUrl{std::move(url.error())});
  return std::move(*url);
}

// Uses the version as given. acquire_neoforge_installer calls this after neoforge_installer_url
// has accepted the same version.
fs::path neoforge_installer_path(const fs::path& game_dir, std::string_view loader_version) {
  return game_dir / "installers" / "neoforge" / path_from_utf8(loader_version) /
         path_from_utf8("neoforge-" + std::string(loader_version) + "-installer.jar");
}

// Accepts a bare hash as well as one followed by a file name: for 40 hex digits, a space and
// a.jar, the 40 digits are returned in lower case. An empty body, or one of white space alone, is
// an error.
std::expected<std::string, NeoForgeError> parse_installer_checksum(std::string_view body) {
  // Checked up front, as the loop dereferences each decoded character without testing it.
  if (!is_valid_utf8(body)) return std::unexpected(E::InvalidChecksum{});
  // The first token between Unicode white space.
  std::size_t start = std::string_view::npos;
  std::size_t end = body.size();
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t at = pos;
    // Decoding moves pos past the character, so at keeps where it began; a multi-byte space is
    // thereby left out of the token whole.
    const char32_t c = *decode_utf8(body, pos);
    const bool space = u_isUWhiteSpace(static_cast<UChar32>(c));
    if (start == std::string_view::npos) {
      if (!space) start = at;
    } else if (space) {
      end = at;
      break;
    }
  }
  if (start == std::string_view::npos) return std::unexpected(E::InvalidChecksum{});
  const std::string_view token = body.substr(start, end - start);
  if (token.size() != 40) return std::unexpected(E::InvalidChecksum{});
  std::string sha1;
  sha1.reserve(40);
  for (const char c : token) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) {
      return std::unexpected(E::InvalidChecksum{});
    }
    sha1 += lower;
  }
  return sha1;
}

// Gives 42 for both "42" and "+42". Refused are "", "+", "++4", "-1", "4 2" and "0".
std::optional<std::uint64_t> parse_installer_length(std::string_view value) {
  for (const char c : value) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before it happens. At 1844674407370955161 a next digit of 5 still fits
    // and gives the 64-bit maximum, while 6 makes the right side 1844674407370955160, one less
    // than length, and is refused.
    if (length > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  if (length == 0) return std::nullopt;
  return length;
}

// An absent header, a zero length and an unreadable text all leave length empty and end in the
// same error, so a returned size is at least 1.
std::expected<std::uint64_t, NeoForgeError> installer_length(const ContentLength& header) {
  std::optional<std::uint64_t> length;
  switch (header.state) {
    case ContentLength::State::Absent:
      break;
    case ContentLength::State::Valid:
      if (header.value > 0) length = header.value;
      break;
    case ContentLength::State::Malformed:
      // The client's own reading refuses a sign; the installer's size rule allows
      // one "+".
      length = parse_installer_length(header.text);
      break;
  }
  if (!length) return std::unexpected(E::MissingContentLength{});
  return *length;
}

// Nothing to do counts as complete, which also avoids dividing by 0. Otherwise 50 of 200 gives
// 0.25, and the cap covers a count that runs past the total.
float preparation_fraction(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 1.0f;
  return static_cast<float>(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
}

// Hash and size are fetched first, because the download takes both as the values to expect. The
// three requests run one after another, so the first to fail decides the error.
asio::awaitable<std::expected<VerifiedInstaller, NeoForgeError>> acquire_neoforge_installer(
    NeoForgeRuntimeContext context, std::string loader_version, fs::path game_dir, Url maven_base,
    CancelToken cancel) {
  auto installer_url = neoforge_installer_url(maven_base, loader_version, context.os);
  if (!installer_url) co_return std::unexpected(std::move(installer_url.error()));
  auto checksum_url = Url::parse(installer_url->as_string() + ".sha1");
  if (!checksum_url) co_return std::unexpected(E::InstallerUrl{std::move(checksum_url.error())});

  auto fetching_sha1 = fetch_checksum(context, *checksum_url, cancel);
  auto sha1 = co_await std::move(fetching_sha1);
  if (!sha1) co_return std::unexpected(std::move(sha1.error()));
  auto fetching_size = fetch_installer_size(context, *installer_url, cancel);
  auto size = co_await std::move(fetching_size);
  if (!size) co_return std::unexpected(std::move(size.error()));

  VerifiedInstaller installer{neoforge_installer_path(game_dir, loader_version), *sha1, *size};
  // The installer download reports no progress.
  ByteProgress no_progress = [](std::uint64_t) {};
  auto download = download_file(context.downloads, *installer_url, installer.path, installer.sha1,
                                installer.size, cancel, std::move(no_progress));
  auto downloaded = co_await std::move(download);
  if (!downloaded) {
    // Cancellation inside the download is turned into the same error as one seen elsewhere, so
    // callers have a single case to test.
    if (downloaded.error().get_if<DownloadError::Cancelled>() != nullptr) {
      co_return std::unexpected(E::Cancelled{});
    }
    co_return std::unexpected(E::Download{std::move(downloaded.error())});
  }
  co_return installer;
}

asio::awaitable<std::expected<NeoForgeRuntime, NeoForgeError>> prepare_neoforge_runtime(
    NeoForgeRuntimeContext context, std::string minecraft_version, std::string loader_version,
    fs::path game_dir, Url maven_base, NeoForgeLaunchProgressCallback progress, JavaRuntime java,
    CancelToken cancel, std::function<void()> downloads_done) {
  const BlockingExecutor blocking = context.downloads.blocking;
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});
  auto version_id = neoforge_file_stem(loader_version, context.os);
  if (!version_id) co_return std::unexpected(E::Metadata{std::move(version_id.error())});

  auto acquiring =
      acquire_neoforge_installer(context, loader_version, game_dir, maven_base, cancel);
  auto installer = co_await std::move(acquiring);
  if (!installer) co_return std::unexpected(std::move(installer.error()));
  log_info(
      kNeoForgeInstallerLogTarget, "NeoForge installer verified",
      {{"loader_version", loader_version}, {"sha1", installer->sha1}, {"size", installer->size}});

  auto read = [path = installer->path] { return read_install_profile(path); };
  auto read_result = co_await run_blocking(blocking, std::move(read));
  if (!read_result) co_return std::unexpected(E::BlockingTask{std::move(read_result.error())});
  if (!*read_result) co_return std::unexpected(std::move(read_result->error()));
  NeoForgeRuntime runtime;
  runtime.metadata = std::move(**read_result);
  runtime.installer_path = installer->path;
  // Refers into runtime, and generate_runtime receives this reference, so runtime must stay where
  // it is until generation is over.
  const InstallerMetadata& metadata = runtime.metadata;
  if (auto checked =
          check_install_profile(metadata.profile, minecraft_version, loader_version, context.os);
      !checked) {
    co_return std::unexpected(E::Metadata{std::move(checked.error())});
  }
  if (auto checked = check_neoforge_version_metadata(metadata.version, minecraft_version,
                                                     loader_version, context.os);
      !checked) {
    co_return std::unexpected(E::Metadata{std::move(checked.error())});
  }
  auto libraries = neoforge_library_download(metadata.profile.libraries, context.os);
  if (!libraries) co_return std::unexpected(E::Metadata{std::move(libraries.error())});

  // The installer is counted as done from the start: with 10 bytes for it and libraries of 30 and
  // 60, the first report is 10 of 100, or 0.1.
  std::uint64_t total = installer->size;
  for (const auto& [name, library] : *libraries) total = saturating_add(total, library.size);
  auto fetching_libraries =
      fetch_libraries(context, *libraries, game_dir, cancel, progress, installer->size, total);
  auto fetched_libraries = co_await std::move(fetching_libraries);
  if (!fetched_libraries) co_return std::unexpected(std::move(fetched_libraries.error()));
  runtime.libraries_downloaded = fetched_libraries->downloaded;
  runtime.libraries_reused = fetched_libraries->reused;
  // Called once the libraries are in place, so also when the cache check below finds a current
  // runtime, but not after a failed fetch.
  if (downloads_done) downloads_done();
  if (cancel_token_is_cancelled(cancel)) co_return std::unexpected(E::Cancelled{});

  NeoForgeRuntimeIdentity identity{minecraft_version, loader_version, installer->sha1,
                                   installer->size};
  // Runs after the library fetch, so a hit spares the processors and their outputs, not the
  // library checks. An error of the check itself ends the preparation and is not treated as a
  // miss.
  auto checking =
      runtime_cache_is_current(blocking, game_dir, runtime_marker_path(game_dir, *version_id),
                               identity, version_json_path(game_dir, *version_id));
  auto current = co_await std::move(checking);
  if (!current) co_return std::unexpected(std::move(current.error()));
  if (*current) {
    runtime.cache_hit = true;
    log_info(kNeoForgeInstallerLogTarget, "NeoForge runtime cache hit",
             {{"minecraft_version", minecraft_version}, {"loader_version", loader_version}});
    co_return runtime;
  }

  // Staging sits inside the game folder, where the generated files have to end up as well, so the
  // two usually share a volume.
  auto make_staging = [game_dir, ops = context.downloads.file_ops]()
      -> std::expected<std::shared_ptr<TempDirectory>, IoError> {
    std::error_code error;
    fs::create_directories(game_dir, error);
    if (error) return std::unexpected(IoError(error));
    auto staging = TempDirectory::create_in(game_dir, kTempFilePrefix, *ops);
    if (!staging) return std::unexpected(std::move(staging.error()));
    return std::make_shared<TempDirectory>(std::move(*staging));
  };
  auto staging = co_await run_blocking_io(blocking, std::move(make_staging));
  if (!staging) co_return std::unexpected(E::CreateStaging{game_dir, std::move(staging.error())});

  auto generating = generate_runtime(context, *staging, metadata, *libraries, *installer,
                                     std::move(identity), game_dir, *version_id, java, cancel);
  auto generated = co_await std::move(generating);
  // The staging folder goes on the blocking pool, whatever the outcome.
  auto remove_staging = [owner = std::move(*staging)]() mutable { owner.reset(); };
  co_await run_blocking(blocking, std::move(remove_staging));
  if (!generated) co_return std::unexpected(std::move(generated.error()));
  runtime.processors_run = *generated;
  log_info(kNeoForgeInstallerLogTarget, "NeoForge runtime ready",
           {{"minecraft_version", minecraft_version}, {"loader_version", loader_version}});
  co_return runtime;
}

}  // namespace launcher_core
