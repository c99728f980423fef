#pragma once
// Reading the NeoForge installer jar and the processor jars: one entry by its exact name within a
// byte limit, the install profile with the loader's version metadata, and a jar's Main-Class.
//
// Everything here blocks: run it on the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/minecraft/neoforge/metadata.hpp"
#include "core/minecraft/neoforge/neoforge_error.hpp"

namespace launcher_core {

inline constexpr std::uint64_t kInstallProfileLimit = 2 * 1024 * 1024;
inline constexpr std::uint64_t kVersionJsonLimit = 2 * 1024 * 1024;
inline constexpr std::uint64_t kJarManifestLimit = 1024 * 1024;
// No limit (files the installer embeds; its own SHA-1 was checked before).
inline constexpr std::uint64_t kNoEntryLimit = std::numeric_limits<std::uint64_t>::max();
// The most memory reserved before an entry's data arrives, whatever size it declares.
inline constexpr std::uint64_t kEntryReserveLimit = 16 * 1024 * 1024;
// Bytes read from an entry at a time.
inline constexpr std::size_t kEntryReadChunk = 64 * 1024;

// The bytes of the entry of exactly this name (no case folding, no separator rewriting). An
// entry that declares, or turns out to hold, more than `limit` bytes is refused with
// ArchiveEntryTooLarge; `limit` bytes pass. Each call opens the archive afresh.
std::expected<std::string, NeoForgeError> read_archive_entry(const std::filesystem::path& archive,
                                                             std::string_view entry,
                                                             std::uint64_t limit);

// "install_profile.json" and the version entry its `json` names ("/" + entry name), both within
// 2 MiB, parsed; the version entry's bytes are kept as stored.
std::expected<InstallerMetadata, NeoForgeError> read_install_profile(
    const std::filesystem::path& installer);

// The `Main-Class` of a jar's "META-INF/MANIFEST.MF" (within 1 MiB, UTF-8): the first logical
// line (continuation lines joined) that begins with "Main-Class:", its value trimmed; missing or
// empty fails with MissingProcessorMainClass.
std::expected<std::string, NeoForgeError> read_jar_main_class(const std::filesystem::path& jar);

}  // namespace launcher_core
