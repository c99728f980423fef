// A stand-in java.exe for a headless Play under wine (scripts/test-windows.sh). Put it in
// HOME/bin with a HOME/release file as a JDK has one (JAVA_VERSION="21.0.5"):
//   java -version   prints that version as a JDK does (on stderr) and exits 0;
//   java ARGS...    appends its arguments to HOME/invocations.txt (one a line, then an empty
//                   line) and exits 0, as a game that was started and closed.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::filesystem::path java_home() {
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path().parent_path();
}

// The value of JAVA_VERSION in HOME/release, or nothing.
std::string release_version(const std::filesystem::path& home) {
  std::ifstream in(home / "release");
  std::string line;
  const std::string key = "JAVA_VERSION=\"";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      const auto end = line.find('"', key.size());
      if (end != std::string::npos) return line.substr(key.size(), end - key.size());
    }
  }
  return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto home = java_home();
  if (argc == 2 && std::wstring(argv[1]) == L"-version") {
    const std::string version = release_version(home);
    if (version.empty()) {
      std::fputs("java stand-in: no JAVA_VERSION in its release file\n", stderr);
      return 1;
    }
    std::fprintf(stderr,
                 "openjdk version \"%s\" 2024-10-15\n"
                 "OpenJDK Runtime Environment (build %s+11)\n"
                 "OpenJDK 64-Bit Server VM (build %s+11, mixed mode, sharing)\n",
                 version.c_str(), version.c_str(), version.c_str());
    return 0;
  }
  std::ofstream out(home / "invocations.txt", std::ios::app | std::ios::binary);
  for (int i = 1; i < argc; ++i) out << utf8(argv[i]) << "\n";
  out << "\n";
  return out ? 0 : 1;
}
