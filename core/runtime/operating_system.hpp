#pragma once
// The operating system as a value: the host's in the program, any value in tests, so that what
// the launcher does on Windows can be checked on Linux.

#include <string_view>

namespace launcher_core {

enum class OperatingSystem { Windows, Linux, Osx };

// "windows", "linux" or "osx".
constexpr std::string_view operating_system_name(OperatingSystem os) {
  switch (os) {
    case OperatingSystem::Windows:
      return "windows";
    case OperatingSystem::Linux:
      return "linux";
    case OperatingSystem::Osx:
      return "osx";
  }
  return "";
}

constexpr OperatingSystem host_operating_system() {
#if defined(_WIN32)
  return OperatingSystem::Windows;
#elif defined(__APPLE__)
  return OperatingSystem::Osx;
#else
  return OperatingSystem::Linux;
#endif
}

}  // namespace launcher_core
