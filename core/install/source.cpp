/*
 * Opens pack files by manifest path and hands out their bytes in pieces of at most
 * `kSourceChunkSize`, from a local folder or over HTTP. The path is checked before a file is
 * opened or a request is sent; success yields a reader, from which the caller pulls until it gets
 * nothing or an error. Local file work runs as jobs on the blocking pool, so the awaiting thread
 * is not held up. Failures come back as `SourceError` values.
 */
#include "core/install/source.hpp"

#include <utility>

#include "core/install/verification.hpp"

namespace launcher_core {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Blocking jobs are built as named values before they are awaited: g++ 12 mishandles a
// capturing lambda created inside a co_await expression.

using OpenResult = std::expected<std::unique_ptr<SourceReader>, SourceError>;
using ChunkResult = std::expected<std::optional<std::string>, SourceError>;

// ---------------------------------------------------------------------------------------------
// A folder on this machine

namespace {

class LocalReader final : public SourceReader {
 public:
  LocalReader(fs::path path, std::string manifest_path, InputFile file, BlockingExecutor pool)
      : path_(std::move(path)),
        manifest_path_(std::move(manifest_path)),
        file_(std::make_shared<InputFile>(std::move(file))),
        pool_(std::move(pool)) {}

  asio::awaitable<ChunkResult> next_chunk() override {
    // The job shares the file: a read that has started ends even if its awaiter has gone.
    auto job = [file = file_]() -> std::expected<std::string, IoError> {
      // Created at full size because the read writes into existing storage; `resize` then cuts it
      // to what arrived. A read that gets 10 bytes gives a 10-byte chunk, one at the end of the
      // file an empty one.
      std::string chunk(kSourceChunkSize, '\0');
      auto got = file->read(chunk);
      if (!got) return std::unexpected(std::move(got.error()));
      chunk.resize(*got);
      return chunk;
    };
    auto read = co_await run_blocking_io(pool_, std::move(job));
    if (!read) {
      co_return std::unexpected(
          SourceError(SourceError::ReadFile{path_, manifest_path_, std::move(read.error())}));
    }
    // Zero bytes mean the end of the file, which callers expect as no value, not as an empty
    // string.
    if (read->empty()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::move(*read));
  }

 private:
  fs::path path_;
  std::string manifest_path_;
  // Shared with a running job; the last owner to go closes the handle.
  std::shared_ptr<InputFile> file_;
  BlockingExecutor pool_;
};

struct OpenedFile {
  fs::path path;
  InputFile file;
};

// Runs on the blocking pool. The order matters: the path is resolved against the canonical root,
// so the root is checked first, and the file is opened only once its path has passed.
std::expected<OpenedFile, SourceError> open_local_file(const fs::path& root,
                                                       std::string_view manifest_path,
                                                       OperatingSystem rules) {
  auto canonical_root = check_installation_root(root);
  if (!canonical_root) {
    return std::unexpected(SourceError::UnsafePath{std::move(canonical_root.error())});
  }
  auto path = resolve_manifest_path(*canonical_root, manifest_path, rules);
  if (!path) return std::unexpected(SourceError::UnsafePath{std::move(path.error())});
  auto file = InputFile::open(*path);
  if (!file)
    return std::unexpected(SourceError::OpenFile{std::move(*path), std::move(file.error())});
  return OpenedFile{std::move(*path), std::move(*file)};
}

asio::awaitable<OpenResult> open_local(fs::path root, BlockingExecutor pool, OperatingSystem rules,
                                       std::string manifest_path) {
  auto job = [root, manifest_path, rules] { return open_local_file(root, manifest_path, rules); };
  auto opened = co_await run_blocking(pool, std::move(job));
  // Two results are nested here: the outer one fails when the job itself failed, the inner one
  // when the job ran but the path was refused or the file did not open.
  if (!opened) co_return std::unexpected(SourceError(SourceError::LocalTask{opened.error()}));
  if (!*opened) co_return std::unexpected(std::move(opened->error()));
  co_return std::make_unique<LocalReader>(std::move((*opened)->path), std::move(manifest_path),
                                          std::move((*opened)->file), std::move(pool));
}

}  // namespace

asio::awaitable<OpenResult> LocalContentSource::open(std::string manifest_path) const {
  return open_local(root_, pool_, rules_, std::move(manifest_path));
}

// ---------------------------------------------------------------------------------------------
// A folder on a web server

namespace {

// Percent-encodes everything but the unreserved characters.
void append_encoded_component(std::string& out, std::string_view component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : component) {
    // Unsigned, since a negative `char` would give a negative table index below. A space (0x20)
    // becomes "%20", the two bytes of "é" become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

class HttpReader final : public SourceReader {
 public:
  HttpReader(Url url, HttpResponse response)
      : url_(std::move(url)), response_(std::move(response)) {}

  asio::awaitable<ChunkResult> next_chunk() override {
    // Non-empty only while a large piece is partly handed out; the response is asked for more once
    // that is used up.
    if (pending_.empty()) {
      auto chunk = co_await response_.next_chunk();
      if (!chunk) {
        co_return std::unexpected(
            SourceError(SourceError::HttpRequest{url_, std::move(chunk.error())}));
      }
      if (!*chunk) co_return std::optional<std::string>();
      if ((*chunk)->size() <= kSourceChunkSize) co_return std::move(*chunk);
      pending_ = std::move(**chunk);
      offset_ = 0;
    }
    // A larger piece from the client is handed out in slices of the chunk size.
    const std::size_t length = std::min(kSourceChunkSize, pending_.size() - offset_);
    // A piece of 150000 bytes leaves as 65536, 65536 and 18928 bytes.
    std::string slice = pending_.substr(offset_, length);
    offset_ += length;
    // Emptying the buffer is what makes the next call fetch again; left full, it would yield
    // slices of length zero.
    if (offset_ == pending_.size()) {
      pending_.clear();
      offset_ = 0;
    }
    co_return std::optional<std::string>(std::move(slice));
  }

 private:
  Url url_;
  HttpResponse response_;
  std::string pending_;
  std::size_t offset_ = 0;
};

// Takes the outcome of building the URL, so that a refused path is reported through the awaited
// result like the other failures, before anything is sent.
asio::awaitable<OpenResult> open_http(HttpClient client, std::expected<Url, SourceError> url) {
  if (!url) co_return std::unexpected(std::move(url.error()));
  auto response = co_await client.send(HttpRequest(HttpMethod::Get, *url));
  if (!response) {
    co_return std::unexpected(
        SourceError(SourceError::HttpRequest{*url, std::move(response.error())}));
  }
  // Checked before a reader exists, so the body of an error page is not delivered as file content.
  if (auto status = check_source_status(*url, response->status()); !status) {
    co_return std::unexpected(std::move(status.error()));
  }
  co_return std::make_unique<HttpReader>(std::move(*url), std::move(*response));
}

}  // namespace

std::expected<void, SourceError> check_source_status(const Url& url, HttpStatus status) {
  if (status.is_success()) return {};
  return std::unexpected(SourceError::HttpStatus{url, status});
}

std::expected<std::shared_ptr<HttpContentSource>, UrlCheckError> HttpContentSource::create(
    HttpClient client, Url base_url) {
  if (auto valid = validate_http_url(base_url); !valid) return std::unexpected(valid.error());
  if (base_url.cannot_be_a_base()) {
    return std::unexpected(UrlCheckError(UrlCheckError::Kind::CannotBeBase));
  }
  if (base_url.query() || base_url.fragment()) {
    return std::unexpected(UrlCheckError(UrlCheckError::Kind::QueryOrFragmentNotAllowed));
  }
  // `file_url` appends straight to this path: without the slash, "/pack" and "mods/a.jar" would
  // join to "/packmods/a.jar".
  if (!base_url.path().ends_with('/')) {
    base_url = base_url.with_path(std::string(base_url.path()) + "/");
  }
  return std::shared_ptr<HttpContentSource>(
      new HttpContentSource(std::move(client), std::move(base_url)));
}

std::expected<Url, SourceError> HttpContentSource::file_url(std::string_view manifest_path) const {
  auto components = split_manifest_path(manifest_path);
  if (!components) return std::unexpected(SourceError::UnsafePath{std::move(components.error())});
  std::string path(base_url_.path());
  // Encoding each component on its own keeps the separators as "/" while special characters inside
  // a name are escaped. With the base path "/pack/", "mods/a b.jar" gives "/pack/mods/a%20b.jar".
  for (std::size_t i = 0; i < components->size(); ++i) {
    if (i > 0) path += '/';
    append_encoded_component(path, (*components)[i]);
  }
  return base_url_.with_path(path);
}

asio::awaitable<OpenResult> HttpContentSource::open(std::string manifest_path) const {
  // Not a coroutine itself: the URL is built and the client copied during the call, so the
  // returned operation holds no reference to this source.
  return open_http(client_, file_url(manifest_path));
}

}  // namespace launcher_core
