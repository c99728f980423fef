// Feeds arbitrary bytes to the record readers. A document that reads must write back and read
// again to an equal record; a document that does not must fail with a positioned error inside
// the document. Any crash, hang, leak or undefined behaviour is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/auth/telegram_records.hpp"
#include "core/server/client_config.hpp"
#include "core/update/launcher_update_records.hpp"
#include "core/minecraft/asset_index.hpp"
#include "core/minecraft/neoforge/metadata.hpp"
#include "core/minecraft/neoforge/runtime_marker.hpp"
#include "core/minecraft/version_catalog_records.hpp"
#include "core/minecraft/version_metadata.hpp"

namespace {

using namespace launcher_core;

void check_error(const json::JsonError& error, std::string_view input) {
  if (error.line() == 0) std::abort();
  if (error.column() > input.size()) std::abort();
}

template <class T>
void read_only(std::string_view input) {
  auto result = json::parse<T>(input);
  if (!result) check_error(result.error(), input);
}

template <class T>
void round_trip(std::string_view input) {
  auto result = json::parse<T>(input);
  if (!result) {
    check_error(result.error(), input);
    return;
  }
  for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
    auto text = json::to_json(*result, layout);
    if (!text) continue;  // a path without a Unicode form
    auto again = json::parse<T>(*text);
    if (!again || !(*again == *result)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  round_trip<ClientConfig>(input);
  round_trip<PackManifest>(input);
  round_trip<LauncherLocalState>(input);
  round_trip<VersionCatalog>(input);
  read_only<VersionMetadata>(input);
  round_trip<AssetIndexFile>(input);
  read_only<NeoForgeInstallProfile>(input);
  read_only<NeoForgeVersionMetadata>(input);
  round_trip<RuntimeMarker>(input);
  round_trip<auth::Record>(input);
  round_trip<auth::TelegramChallenge>(input);
  round_trip<update::Plan>(input);
  round_trip<update::Metadata>(input);
  return 0;
}
