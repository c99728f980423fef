// QuorvaleLauncher: the program a player starts.
#include <string>
#include <vector>

#include "desktop/shell/launcher.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return desktop::run_launcher(arguments);
}
