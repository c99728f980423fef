/*
 * Downloads the version list and one version's metadata, and turns the bytes into records or typed
 * errors. Both fetches share one coroutine template that enforces the size cap and builds its
 * errors in whichever error class the caller names. The catalog is parsed as soon as it arrives,
 * while metadata must first match the digest passed in. The lookup by id works on an already
 * parsed catalog and does no I/O.
 */
#include "core/minecraft/version_catalog.hpp"

#include <limits>
#include <utility>

#include "core/files/digest.hpp"
#include "core/minecraft/acquisition.hpp"
#include "core/errors/text.hpp"

namespace launcher_core {

namespace {

// One GET with the request's own time-out; the whole body, at most `limits.max_body_bytes`.
// `Err` is an error class with the variants Request, HttpStatus and TooLarge.
template <class Err>
asio::awaitable<std::expected<std::string, Err>> fetch_bounded(HttpClient client, Url url,
                                                               JsonFetchLimits limits) {
  using E = Err;
  // `url` is not moved here because the error returns further down still need it.
  HttpRequest request(HttpMethod::Get, url);
  request.with_timeout(limits.timeout);
  auto response = co_await client.send(std::move(request));
  if (!response) {
    co_return std::unexpected(Err(typename E::Request{url, std::move(response.error())}));
  }
  // Checked before the body is read, so an error page is neither collected nor parsed as JSON.
  if (!response->status().is_success()) {
    co_return std::unexpected(Err(typename E::HttpStatus{url, response->status()}));
  }
  const ContentLength& declared = response->content_length();
  if (declared.state == ContentLength::State::Malformed) {
    // The body's framing cannot be trusted; the exchange failed like any broken response.
    co_return std::unexpected(Err(typename E::Request{
        url, HttpError(HttpError::Kind::Body,
                       "invalid Content-Length header " + quote_text(declared.text), url)}));
  }
  // This early refusal also bounds the `reserve` below, so a huge declared length cannot cause a
  // huge allocation. With the default limit, 8388608 bytes pass and 8388609 do not.
  if (declared.is_valid() && declared.value > limits.max_body_bytes) {
    co_return std::unexpected(Err(typename E::TooLarge{limits.max_body_bytes}));
  }
  std::string body;
  if (declared.is_valid()) body.reserve(declared.value);
  std::uint64_t held = 0;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return std::unexpected(Err(typename E::Request{url, std::move(chunk.error())}));
    // A chunk result without a value marks the end of the body, unlike the failed read handled
    // just before.
    if (!*chunk) break;
    // The subtraction in the next test keeps `held + length` from wrapping to a small number that
    // would pass the limit. With a limit of 10 and 8 bytes held, a chunk of 2 is kept and a chunk
    // of 3 gives `TooLarge`.
    const std::uint64_t length = (*chunk)->size();
    // Counted before the chunk is kept, so an oversized body is never held in full.
    if (length > std::numeric_limits<std::uint64_t>::max() - held ||
        held + length > limits.max_body_bytes) {
      co_return std::unexpected(Err(typename E::TooLarge{limits.max_body_bytes}));
    }
    held += length;
    if (body.empty()) {
      body = std::move(**chunk);
    } else {
      body += **chunk;
    }
  }
  co_return body;
}

}  // namespace

asio::awaitable<std::expected<VersionCatalog, VersionCatalogError>> fetch_version_catalog(
    HttpClient client, Url catalog_url, JsonFetchLimits limits) {
  using E = VersionCatalogError;
  auto body = co_await fetch_bounded<E>(std::move(client), std::move(catalog_url), limits);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto catalog = parse_version_catalog(*body);
  if (!catalog) co_return std::unexpected(E::InvalidJson{std::move(catalog.error())});
  co_return std::move(*catalog);
}

// Scans in catalog order and returns a copy of the entry, so the result stays usable after the
// catalog is gone.
std::expected<VersionCatalogEntry, UnknownVersion> find_catalog_version(
    const VersionCatalog& catalog, std::string_view version_id) {
  for (const auto& entry : catalog.versions) {
    if (entry.id == version_id) return entry;
  }
  return std::unexpected(UnknownVersion(std::string(version_id)));
}

asio::awaitable<std::expected<VersionMetadata, VersionMetadataError>> fetch_version_metadata(
    HttpClient client, Url metadata_url, std::string expected_sha1, JsonFetchLimits limits) {
  using E = VersionMetadataError;
  auto expected = parse_sha1_hex(expected_sha1);
  if (!expected) co_return std::unexpected(E::InvalidSha1{std::move(expected.error())});
  auto body = co_await fetch_bounded<E>(std::move(client), std::move(metadata_url), limits);
  if (!body) co_return std::unexpected(std::move(body.error()));
  std::string actual = sha1_hex(*body);
  // The comparison uses the parsed form of the digest, not the caller's raw text, so
  // `parse_sha1_hex` and `sha1_hex` have to agree on one spelling of the hex digits.
  if (actual != *expected) {
    co_return std::unexpected(E::Sha1Mismatch{std::move(*expected), std::move(actual)});
  }
  // A matching digest only proves these are the expected bytes; they can still fail to parse,
  // which comes back as `InvalidJson`.
  co_return parse_version_metadata_document(*body);
}

std::expected<VersionMetadata, VersionMetadataError> parse_version_metadata_document(
    std::string_view bytes) {
  using E = VersionMetadataError;
  if (!is_valid_utf8(bytes)) {
    return std::unexpected(E::InvalidJson{json::JsonError("version metadata is not UTF-8")});
  }
  auto metadata = parse_version_metadata(bytes);
  if (!metadata) return std::unexpected(E::InvalidJson{std::move(metadata.error())});
  return std::move(*metadata);
}

}  // namespace launcher_core
