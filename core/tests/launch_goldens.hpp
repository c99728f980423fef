#pragma once
// The exact command lines of the golden launches on Linux, with the game folder shown as
// "<game>", the paths the launch joins in this host's form (the same texts on Linux), and the Java
// executable as "/opt/java/21/bin/java": a vanilla 1.21.1 launch and a
// NeoForge 21.1.77 launch of the same Play (player Steve, heap 1024..3072, quick play on
// play.example.net:25565, the client config's JVM argument -Dquorvale.test=1). The golden
// tests compare built specifications with them; the real-Java tests compare what a started
// game received.

#include <string>
#include <vector>

#include "core/tests/launch_test_support.hpp"
#include "core/tests/vanilla_classpaths.hpp"

namespace launcher_core::testing {

inline const std::string kGoldenJava = "/opt/java/21/bin/java";

inline std::vector<std::string> golden_game_arguments(const std::string& version_type) {
  return {"--username",
          "Steve",
          "--version",
          "1.21.1",
          "--gameDir",
          "<game>",
          "--assetsDir",
          host_form("<game>/assets"),
          "--assetIndex",
          "17",
          "--uuid",
          "5627dd98-e6be-3c21-b8a8-e92344183641",
          "--accessToken",
          "0",
          "--clientId",
          "",
          "--xuid",
          "",
          "--userType",
          "legacy",
          "--versionType",
          version_type,
          "--quickPlayMultiplayer",
          "play.example.net:25565"};
}

inline std::vector<std::string> golden_vanilla_linux_argv() {
  const std::string natives = host_form("<game>/versions/1.21.1/natives");
  std::vector<std::string> argv = {
      kGoldenJava,
      "-Xms1024M",
      "-Xmx3072M",
      "-Djava.library.path=" + natives,
      "-Djna.tmpdir=" + natives,
      "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
      "-Dio.netty.native.workdir=" + natives,
      "-Dminecraft.launcher.brand=QuorvaleLauncher",
      "-Dminecraft.launcher.version=0.1.2",
      "-Dquorvale.test=1",
      "-cp",
      classpath(kModernLinuxLibraries, "1.21.1", ':'),
      "net.minecraft.client.main.Main",
  };
  const auto game = golden_game_arguments("release");
  argv.insert(argv.end(), game.begin(), game.end());
  return argv;
}

// The loader's libraries first, then Minecraft's without the one the loader replaces.
inline std::vector<std::string> neoforge_merged_libraries(std::vector<std::string> vanilla) {
  std::erase(vanilla, "net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar");
  std::vector<std::string> merged = {
      "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar",
      "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
      "net/sf/jopt-simple/jopt-simple/6.0-alpha-3/jopt-simple-6.0-alpha-3.jar",
      "net/neoforged/neoforge/21.1.77/neoforge-21.1.77-client.jar",
  };
  merged.insert(merged.end(), vanilla.begin(), vanilla.end());
  return merged;
}

inline const std::string kNeoForgeBootMainClass = "cpw.mods.bootstraplauncher.BootstrapLauncher";

// The game arguments of the NeoForge launch: Minecraft's, then the loader's.
inline std::vector<std::string> golden_neoforge_game_arguments() {
  std::vector<std::string> arguments = golden_game_arguments("release");
  for (const char* argument :
       {"--fml.neoForgeVersion", "21.1.77", "--fml.fmlVersion", "4.0.24", "--fml.mcVersion",
        "1.21.1", "--fml.neoFormVersion", "20240808.144430", "--launchTarget", "forgeclient"}) {
    arguments.push_back(argument);
  }
  return arguments;
}

inline std::vector<std::string> golden_neoforge_linux_argv() {
  const std::string natives = host_form("<game>/versions/neoforge-21.1.77/natives");
  // The loader's own argument templates join their paths onto the libraries folder with "/".
  const std::string libraries = host_form("<game>/libraries");
  std::vector<std::string> argv = {
      kGoldenJava,
      "-Xms1024M",
      "-Xmx3072M",
      "-Dquorvale.test=1",
      "-Dfml.debug=false",
      "-Djava.library.path=" + natives,
      "-Djna.tmpdir=" + natives,
      "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + natives,
      "-Dio.netty.native.workdir=" + natives,
      "-Dminecraft.launcher.brand=QuorvaleLauncher",
      "-Dminecraft.launcher.version=0.1.2",
      "-Djava.net.preferIPv6Addresses=system",
      "-DignoreList=client-extra,1.21.1.jar",
      "-DlibraryDirectory=" + libraries,
      "-p",
      libraries + "/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar:" + libraries +
          "/cpw/mods/securejarhandler/3.0.8/securejarhandler-3.0.8.jar",
      "--add-modules",
      "ALL-MODULE-PATH",
      "--add-opens",
      "java.base/java.util.jar=cpw.mods.securejarhandler",
      "-cp",
      classpath(neoforge_merged_libraries(kModernLinuxLibraries), "1.21.1", ':'),
      kNeoForgeBootMainClass,
  };
  const auto game = golden_neoforge_game_arguments();
  argv.insert(argv.end(), game.begin(), game.end());
  return argv;
}

}  // namespace launcher_core::testing
