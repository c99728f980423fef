#pragma once
// Content sources: where the pack installer takes the bytes of the files a pack manifest lists.
// The installer opens a file by its manifest path and pulls it piece by piece while it writes
// and hashes it; it takes no length or digest from the source.
//
// Two sources exist: a folder on the player's machine (`LocalContentSource`) and a folder on a
// web server (`HttpContentSource`). Both refuse unsafe manifest paths before anything is
// touched.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/net/http.hpp"
#include "core/errors/http_status.hpp"
#include "core/runtime/operating_system.hpp"
#include "core/runtime/runtime.hpp"
#include "core/install/source_error.hpp"
#include "core/net/url.hpp"

namespace launcher_core {

// The largest piece of data a reader hands out at once.
inline constexpr std::size_t kSourceChunkSize = 65536;

// An opened file of a source, used by one task at a time.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  // The next piece of the file (1 to 65536 bytes, owned by the caller), nothing at its end, or
  // the error that ended it. Not called again after nothing or an error.
  virtual boost::asio::awaitable<std::expected<std::optional<std::string>, SourceError>>
  next_chunk() = 0;
};

// A source of pack files; shared between tasks and safe to use from several threads.
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // Opens the file that a manifest path names. What the operation needs is copied into it, so
  // the caller need not keep the source or the path alive while it runs.
  virtual boost::asio::awaitable<std::expected<std::unique_ptr<SourceReader>, SourceError>> open(
      std::string manifest_path) const = 0;
};

// Serves the files of a folder. Every `open` checks the root (it must exist and be a folder) and
// resolves the manifest path under it with the manifest path rules (`rules` picks the
// platform's); failures are `UnsafePath`. A file that cannot be opened is `OpenFile` with the
// joined path, a failed read `ReadFile` with both paths. File work runs on the blocking pool.
class LocalContentSource final : public ContentSource {
 public:
  LocalContentSource(std::filesystem::path root, BlockingExecutor pool,
                     OperatingSystem rules = host_operating_system())
      : root_(std::move(root)), pool_(std::move(pool)), rules_(rules) {}

  const std::filesystem::path& root() const { return root_; }

  boost::asio::awaitable<std::expected<std::unique_ptr<SourceReader>, SourceError>> open(
      std::string manifest_path) const override;

 private:
  std::filesystem::path root_;
  BlockingExecutor pool_;
  OperatingSystem rules_;
};

// The outcome of a file request's status: 200 to 299 is success, anything else `HttpStatus`
// with the file's URL.
std::expected<void, SourceError> check_source_status(const Url& url, HttpStatus status);

// Serves the files below a base URL on a web server: a file's URL is the base URL's path
// followed by the manifest path's components, each percent-encoded, joined with "/". A manifest
// path that breaks the manifest path rules is `UnsafePath` and nothing is requested; a failed
// exchange or body read is `HttpRequest`, a status outside 2xx `HttpStatus`.
class HttpContentSource final : public ContentSource {
 public:
  // The base must follow the transport rule (https, or http to a loopback host), be usable as a
  // base and carry no query or fragment; a path without a trailing "/" gets one.
  static std::expected<std::shared_ptr<HttpContentSource>, UrlCheckError> create(HttpClient client,
                                                                                 Url base_url);

  const Url& base_url() const { return base_url_; }
  // The URL of a manifest path, or `UnsafePath`.
  std::expected<Url, SourceError> file_url(std::string_view manifest_path) const;

  boost::asio::awaitable<std::expected<std::unique_ptr<SourceReader>, SourceError>> open(
      std::string manifest_path) const override;

 private:
  HttpContentSource(HttpClient client, Url base_url)
      : client_(std::move(client)), base_url_(std::move(base_url)) {}

  HttpClient client_;
  Url base_url_;
};

}  // namespace launcher_core
