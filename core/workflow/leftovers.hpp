#pragma once
// What a launcher that was killed mid-install leaves in the game folder, and its removal.
//
// Every install step writes under names of its own and removes them when it ends, whatever the
// outcome; only an abrupt end of the process (a kill, a power cut) leaves them. They are:
// temporary files and folders (".tmp" + 6 letters and digits: downloads, the mods archive, the
// new "state.json", the NeoForge staging folder) beside game files, the mods and natives
// staging folders (".mods-staging-" and ".natives-staging-" + 6 letters and digits), and the
// backups of `mods`, "state.json" and a natives folder ("." + name + "-backup-" + process id +
// "-" + counter). `remove_install_leftovers` runs at the start of a Play while the
// single-instance guard is held, so no other launcher is writing them.
//
// Only those names, and only where the launcher puts them: directly in the game folder, and
// anywhere below its `versions`, `libraries`, `assets` and `installers` folders (links are
// never followed). Nothing else is touched: the game's own folders (saves, config, logs, the
// mods the archive installed) are not looked into.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/files/temp_file.hpp"

namespace launcher_core {

// Whether `name` is ".tmp" followed by exactly 6 ASCII letters and digits.
bool is_temporary_name(std::string_view name);

// What `remove_install_leftovers` did.
struct LeftoverCleanup {
  std::size_t removed = 0;     // files and folders removed
  bool mods_restored = false;  // the previous `mods` came back from its backup
  bool state_dropped = false;  // "state.json" was removed, so the next sync installs again
  std::size_t failures = 0;    // removals or restores that failed (each one logged)
};

// Removes the leftovers of an earlier, killed run from `game_dir` (see above). A mods commit
// cut short is finished as its rollback rules say: when "state.json" had been moved to its
// backup and not replaced, the backup comes back and so do the previous mods; when both the
// new "state.json" and its backup are there, the commit had ended and the backups go; when it
// cannot be told whether the commit ended (a mods backup and no state backup), the previous
// mods come back and "state.json" is removed, so the mods step installs the current build
// again. Never fails: a failure is logged and the rest goes on.
LeftoverCleanup remove_install_leftovers(const std::filesystem::path& game_dir,
                                         FileOps& ops = real_file_ops());

}  // namespace launcher_core
