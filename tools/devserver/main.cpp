// quorvale-devserver: generates a world and serves it on 127.0.0.1 for tests and the demo.
//
//   quorvale-devserver generate --world DIR [--size small|large] [--seed N]
//                               [--loader neoforge|vanilla] [--java-cache DIR] [--jobs N]
//   quorvale-devserver serve --world DIR [--port N] [--public-url URL] [--threads N]
//                            [--token T] [--login L]
//                            [--nickname N] [--auth MODE] [--delay-ms N] [--fault RULE]...
//                            [--faults FILE] [--client-config FILE] [--request-log FILE]
//                            [--telegram-confirm-ms N] [--telegram-lifetime-ms N]
//                            [--telegram-refuse] [--telegram-login L] [--telegram-nickname N]
//                            [--telegram-registration-status S]
//                            [--status online|silent|off] [--status-port N]
//                            [--launcher-exe FILE --launcher-readme FILE --launcher-version V]
//                            [--launcher-archive-name NAME] [--launcher-rate-limit BYTES]
//                            [--launcher-update FILE]
//   quorvale-devserver run ...          generate (unless the world is there) and serve
//
// serve prints "listening http://127.0.0.1:PORT" as its first line, then the environment a
// launcher needs and the game server's address, and runs until SIGINT or SIGTERM. The game
// server stand-in (a Minecraft status server, named in the served client config) answers
// online unless --status says otherwise.

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devserver/server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace devserver;

// Parses the command line into one `Arguments` value, then generates a world, serves one, or does
// both. `parse` checks the options and fills the server options directly, `plan_of` and
// `generate_options` derive what the generator needs, and `serve` starts the server and waits for
// a signal. Standard output carries the help text or the lines a launcher's caller reads, while
// errors and progress go to standard error. The exit code is 2 for a bad command line, 1 when
// generating or starting fails, and 0 otherwise.
struct Arguments {
  std::string command;
  fs::path world;
  std::string size = "small";
  std::optional<std::uint64_t> seed;
  std::optional<std::string> loader;
  fs::path java_cache;
  std::size_t jobs = 3;
  ServerOptions server;
};

void usage(std::FILE* to) {
  std::fputs(
      "usage: quorvale-devserver generate|serve|run --world DIR [options]\n"
      "       quorvale-devserver --help\n"
      "\n"
      "Stands in for the launcher server, Minecraft's hosts and the NeoForge Maven on\n"
      "127.0.0.1, for tests, benchmarks and the demo.\n"
      "\n"
      "  generate  writes a world: --size small|large  --seed N  --loader neoforge|vanilla\n"
      "            --java-cache DIR  --jobs N\n"
      "  serve     serves a world: --port N  --threads N  --token T  --login L  --nickname N\n"
      "            --public-url URL (the address the documents name, when clients come\n"
      "            through a proxy; default http://127.0.0.1:PORT)\n"
      "            --auth ok|unavailable|unauthorized|other_nickname|banned  --delay-ms N\n"
      "            --fault RULE (repeatable)  --faults FILE  --client-config FILE\n"
      "            --request-log FILE\n"
      "            --telegram-confirm-ms N (the bot's player confirms N ms after a challenge\n"
      "            is created; else POST /_control/telegram/confirm)  --telegram-lifetime-ms N\n"
      "            (0: challenges expire at once)  --telegram-refuse (polls answer \"rejected\")\n"
      "            --telegram-login L  --telegram-nickname N  --telegram-registration-status S\n"
      "            (the user a confirmed challenge signs in)\n"
      "            --status online|silent|off (the game server stand-in)  --status-port N\n"
      "            --launcher-exe FILE  --launcher-readme FILE  --launcher-version V: the\n"
      "            launcher update offered at /api/launcher-update, packed into\n"
      "            /download/launcher/  --launcher-archive-name NAME\n"
      "            --launcher-rate-limit BYTES_PER_SECOND  --launcher-update FILE (JSON\n"
      "            switches, as POST /_control/launcher-update)\n"
      "            prints \"listening http://127.0.0.1:PORT\" first, then the environment a\n"
      "            launcher needs; runs until SIGINT or SIGTERM\n"
      "  run       generate (unless the world is there), then serve; the options of both\n"
      "\n"
      "  --fault RULE  stall:PATH | not_found:PATH | corrupt:PATH | reset:PATH | hold:PATH |\n"
      "                status:CODE:PATH | wrong_length:VALUE:PATH | delay:MS:PATH\n"
      "                (a PATH ending in * is a prefix)\n"
      "  --client-config FILE  answered in place of the world's client config (@BASE@ becomes\n"
      "                the server's address)\n"
      "\n"
      "Control endpoints (no fault applies to them; they are not in the request log):\n"
      "  GET /_control/world     the addresses and the session to hand to a launcher\n"
      "  GET /_control/faults    the fault switches; POST replaces them, DELETE clears them\n"
      "                          (the bot's \"telegram\" switches stay unless a POST sets\n"
      "                          them; DELETE brings back those of the --telegram-* options)\n"
      "  GET /_control/requests  the request log as JSON; DELETE clears it\n"
      "  POST /_control/telegram/confirm  the bot's player confirms the pending challenges\n"
      "  POST /_control/release  lets the bodies that \"hold\" rules hold back go on\n"
      "  GET /_control/status    the game server stand-in's mode; POST {\"mode\": \"online\" |\n"
      "                          \"silent\" | \"off\"} switches it\n"
      "  GET /_control/launcher-update  the update switches (\"offer\", \"version\", \"url\",\n"
      "                          \"sha256\", \"size\", \"rateLimit\"); POST replaces them,\n"
      "                          DELETE restores the defaults\n"
      "\n"
      "Fault switches, as POST /_control/faults and --faults FILE take them (JSON):\n"
      "  \"delayMs\"       every request waits this long before its answer\n"
      "  \"auth\"          /api/auth/me: ok | unavailable (503) | unauthorized (401) |\n"
      "                  other_nickname | banned\n"
      "  \"clientConfig\"  text answered for /api/client-config; @BASE@ becomes the address\n"
      "  \"telegram\"      the bot: \"confirmAfterMs\", \"lifetimeMs\", \"refuse\", \"login\",\n"
      "                  \"nickname\", \"registrationStatus\" (as the --telegram-* options)\n"
      "  \"rules\"         a list; the first rule that matches a request decides. Its fields:\n"
      "    \"path\"          the request path (\"prefix\": true makes it a prefix)\n"
      "    \"method\"        only this method (default: any)\n"
      "    \"action\"        stall: the head and \"stallAfter\" body bytes, then nothing\n"
      "                    not_found: 404; status: answers \"status\"\n"
      "                    corrupt: one byte of the body changed; reset: the connection reset\n"
      "                    wrong_length: announces \"contentLength\", sends at most that many\n"
      "                    bytes and closes; delay: waits \"delayMs\" first\n"
      "                    hold: the head, then the body only after POST /_control/release\n"
      "    \"status\", \"stallAfter\", \"contentLength\", \"delayMs\"  as the actions above use "
      "them\n"
      "    \"times\"         the rule applies to this many requests only\n",
      to);
}

// Takes plain decimal digits only, so an empty text, a sign, a space or a "0x" prefix gives no
// number. "42" is built as 4, then 4 * 10 + 2.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Reads the options from left to right, and a later one overwrites an earlier one that sets the
// same field. The first bad option ends the parsing with its message; checks that need more than
// one option wait until after the loop.
std::expected<Arguments, std::string> parse(int argc, char** argv) {
  if (argc < 2) return std::unexpected(std::string("no command"));
  Arguments args;
  args.command = argv[1];
  // Returned before the checks at the end, since help needs no world.
  if (args.command == "--help" || args.command == "-h") return args;
  args.server.game_server = GameServerOptions{};
  if (args.command != "generate" && args.command != "serve" && args.command != "run") {
    return std::unexpected("unknown command " + args.command);
  }
  // Creates the release source at the first launcher option that needs it. Without such an option
  // it stays unset, which is how the final check tells "no release wanted" from "release
  // incomplete".
  auto release = [&]() -> LauncherReleaseSource& {
    if (!args.server.launcher_release) args.server.launcher_release.emplace();
    return *args.server.launcher_release;
  };
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Help after a command too ("serve --help"), in place of an option.
    if (flag == "--help" || flag == "-h") {
      args.command = "--help";
      return args;
    }
    // Handled before the value is fetched, because this option has none; further down it would
    // swallow the next argument.
    if (flag == "--telegram-refuse") {
      args.server.faults.telegram.refuse = true;
      continue;
    }
    // Steps the loop's own index past the value. For "--world w --port 80" the loop sees --world
    // at index 2, this takes "w" at 3, and the next round starts with --port at 4.
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= argc) return std::unexpected(std::string(flag) + " needs a value");
      return std::string(argv[++i]);
    };
    // The value is taken before the option's name is looked up. So "--login --help" makes "--help"
    // the login, and an unknown option at the very end is reported as needing a value.
    auto v = value();
    if (!v) return std::unexpected(v.error());
    // The message names the option. Callers with a narrower range test the result again and put
    // their own message in its place.
    auto need_number = [&]() -> std::expected<std::uint64_t, std::string> {
      auto n = number(*v);
      if (!n) return std::unexpected(std::string(flag) + " needs a number");
      return *n;
    };
    if (flag == "--world") {
      args.world = *v;
    } else if (flag == "--size") {
      // Refused here because `plan_of` treats whatever is not "large" as small.
      if (*v != "small" && *v != "large") return std::unexpected("unknown size " + *v);
      args.size = *v;
    } else if (flag == "--seed") {
      auto n = need_number();
      if (!n) return std::unexpected(n.error());
      // Left unset without the option, so `plan_of` keeps the seed the plan brings with it.
      args.seed = *n;
    } else if (flag == "--loader") {
      if (*v != "neoforge" && *v != "vanilla") return std::unexpected("unknown loader " + *v);
      args.loader = *v;
    } else if (flag == "--java-cache") {
      args.java_cache = *v;
    } else if (flag == "--jobs") {
      auto n = need_number();
      // `!n` is tested first, so the number is read only when there is one. Text that is no number
      // and zero get the same message.
      if (!n || *n == 0) return std::unexpected(std::string("--jobs needs a positive number"));
      args.jobs = *n;
    } else if (flag == "--port") {
      auto n = need_number();
      // The limit keeps the cast below exact: 65536 would wrap to 0 in a 16-bit port. Zero itself
      // is accepted.
      if (!n || *n > 65535) return std::unexpected(std::string("--port needs a port number"));
      args.server.port = static_cast<unsigned short>(*n);
    } else if (flag == "--public-url") {
      while (!v->empty() && v->back() == '/') v->pop_back();
      if (!v->starts_with("http://") && !v->starts_with("https://")) {
        return std::unexpected(std::string("--public-url needs an http or https URL"));
      }
      args.server.public_url = *v;
    } else if (flag == "--threads") {
      auto n = need_number();
      if (!n || *n == 0) return std::unexpected(std::string("--threads needs a positive number"));
      args.server.threads = *n;
    } else if (flag == "--token") {
      args.server.token = *v;
    } else if (flag == "--login") {
      args.server.login = *v;
    } else if (flag == "--nickname") {
      args.server.nickname = *v;
    } else if (flag == "--auth") {
      auto mode = parse_auth_mode(*v);
      if (!mode) return std::unexpected(mode.error());
      // Writes into the same fault switches that --faults fills, so the two options depend on
      // their order.
      args.server.faults.auth = *mode;
    } else if (flag == "--delay-ms") {
      auto n = need_number();
      if (!n) return std::unexpected(n.error());
      args.server.faults.delay_ms = *n;
    } else if (flag == "--fault") {
      auto rule = parse_fault_switch(*v);
      if (!rule) return std::unexpected(rule.error());
      // Rules are kept in the order given, which matters because the first one that matches a
      // request decides.
      args.server.faults.rules.push_back(*rule);
    } else if (flag == "--faults") {
      std::ifstream in(*v, std::ios::binary);
      if (!in) return std::unexpected("cannot read " + *v);
      std::ostringstream text;
      text << in.rdbuf();
      auto faults = parse_faults(text.str());
      if (!faults) return std::unexpected(*v + ": " + faults.error());
      // Replaces all fault switches, including what earlier --auth, --delay-ms, --fault,
      // --client-config and --telegram options set. Options that come after the file change or
      // extend what it holds, so the file belongs first when they are combined.
      args.server.faults = *faults;
    } else if (flag == "--client-config") {
      std::ifstream in(*v, std::ios::binary);
      if (!in) return std::unexpected("cannot read " + *v);
      std::ostringstream text;
      text << in.rdbuf();
      // Stored as it was read, without checking that it is JSON, so a test can serve any text. It
      // takes the same place as "clientConfig" in a faults document.
      args.server.faults.client_config = text.str();
    } else if (flag == "--telegram-confirm-ms") {
      auto n = need_number();
      if (!n) return std::unexpected(n.error());
      // Zero is a value of its own here: the field becomes set, unlike leaving the option out,
      // where a challenge waits for the control request.
      args.server.faults.telegram.confirm_after_ms = *n;
    } else if (flag == "--telegram-lifetime-ms") {
      auto n = need_number();
      if (!n) return std::unexpected(n.error());
      args.server.faults.telegram.lifetime_ms = *n;
    } else if (flag == "--telegram-login") {
      args.server.faults.telegram.login = *v;
    } else if (flag == "--telegram-nickname") {
      args.server.faults.telegram.nickname = *v;
    } else if (flag == "--telegram-registration-status") {
      args.server.faults.telegram.registration_status = *v;
    } else if (flag == "--status") {
      auto mode = parse_game_server_mode(*v);
      if (!mode) return std::unexpected(mode.error());
      args.server.game_server->mode = *mode;
    } else if (flag == "--status-port") {
      auto n = need_number();
      if (!n || *n > 65535)
        return std::unexpected(std::string("--status-port needs a port number"));
      // Zero asks for an ephemeral port, as without the option; the number chosen is shown on the
      // GAME_SERVER line.
      args.server.game_server->port = static_cast<unsigned short>(*n);
    } else if (flag == "--request-log") {
      args.server.request_log = fs::path(*v);
    } else if (flag == "--launcher-exe") {
      // The three file and version options may come in any order, as each fills one field of the
      // same source.
      release().executable = fs::path(*v);
    } else if (flag == "--launcher-readme") {
      release().readme = fs::path(*v);
    } else if (flag == "--launcher-version") {
      release().version = *v;
    } else if (flag == "--launcher-archive-name") {
      release().archive_name = *v;
    } else if (flag == "--launcher-rate-limit") {
      auto n = need_number();
      // Zero is refused; leaving the option out is the way to send without a limit.
      if (!n || *n == 0) return std::unexpected(std::string("--launcher-rate-limit needs bytes"));
      args.server.launcher_update.rate_limit = *n;
    } else if (flag == "--launcher-update") {
      std::ifstream in(*v, std::ios::binary);
      if (!in) return std::unexpected("cannot read " + *v);
      std::ostringstream text;
      text << in.rdbuf();
      auto switches = parse_launcher_update_switches(text.str());
      if (!switches) return std::unexpected(*v + ": " + switches.error());
      // Replaces the whole set of switches, so a --launcher-rate-limit given before the file is
      // lost and one given after it overrides the file's "rateLimit".
      args.server.launcher_update = *switches;
    } else {
      return std::unexpected("unknown option " + std::string(flag));
    }
  }
  if (args.world.empty()) return std::unexpected(std::string("--world is required"));
  // Looks only at a source that some launcher option created. --launcher-archive-name alone
  // creates one too and so ends here, while --launcher-rate-limit and --launcher-update do not
  // touch it.
  if (const auto& r = args.server.launcher_release;
      r && (r->executable.empty() || r->readme.empty() || r->version.empty())) {
    return std::unexpected(
        std::string("--launcher-exe, --launcher-readme and --launcher-version go together"));
  }
  return args;
}

// The default cache lies beside the world and not in it: for /tmp/demo/world it is
// /tmp/demo/.quorvale-java-cache. Worlds under the same parent therefore share it, and deleting
// one world leaves it in place.
GenerateOptions generate_options(const Arguments& args) {
  GenerateOptions options;
  options.java_cache =
      args.java_cache.empty() ? args.world.parent_path() / ".quorvale-java-cache" : args.java_cache;
  options.jobs = args.jobs;
  // Progress goes to standard error so that with "run" the "listening" line is still the first on
  // standard output.
  options.log = &std::cerr;
  return options;
}

// Starts from the plan of the chosen size and replaces only what was given on the command line.
WorldPlan plan_of(const Arguments& args) {
  WorldPlan plan = args.size == "large" ? WorldPlan::large() : WorldPlan::small();
  if (args.seed) plan.seed = *args.seed;
  if (args.loader) plan.loader = *args.loader;
  return plan;
}

// Blocks until a signal arrives, then stops the server and returns the exit code. A server that
// fails to start returns 1 at once, with nothing written to standard output.
int serve(const Arguments& args) {
  sigset_t signals;
  // The set has to be initialised before signals are added. It serves twice, for blocking and for
  // the wait, because `sigwait` needs the signals it waits for to be blocked.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Block them before any thread starts, so only the wait below receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto server = DevServer::start(args.world, args.server);
  if (!server) {
    std::cerr << "quorvale-devserver: " << server.error() << "\n";
    return 1;
  }
  const std::string base = (*server)->base_url();
  // Built from the port and not from `base`, so it names the local address also when --public-url
  // gives clients another one. With port 0 this is where a caller learns the real number.
  std::cout << "listening http://127.0.0.1:" << (*server)->port() << "\n";
  std::cout << "LAUNCHER_SERVER_URL=" << base << "\n";
  std::cout << "LAUNCHER_VERSION_MANIFEST_URL=" << base << (*server)->world().manifest_path << "\n";
  std::cout << "LAUNCHER_ASSETS_URL=" << base << "/assets/\n";
  std::cout << "LAUNCHER_MAVEN_URL=" << base << "/maven/releases/\n";
  if (const GameServer* game = (*server)->game_server()) {
    std::cout << "GAME_SERVER=" << game->address() << "\n";
  }
  // Flushed because output to a pipe is buffered and the next step blocks: without it a program
  // waiting for these lines would hang.
  std::cout << "SESSION_TOKEN=" << args.server.token << "\n" << std::flush;
  int received = 0;
  // A signal that came while the server was starting stays pending and ends this wait at once.
  // Which of the two arrived makes no difference.
  sigwait(&signals, &received);
  (*server)->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse(argc, argv);
  if (!args) {
    std::cerr << "quorvale-devserver: " << args.error() << "\n"
              << "(quorvale-devserver --help shows the commands and options)\n";
    return 2;
  }
  // `parse` sets "--help" also when help was asked for after a command, so this has to come before
  // the commands are told apart.
  if (args->command == "--help" || args->command == "-h") {
    usage(stdout);
    return 0;
  }
  if (args->command == "generate") {
    // Generates without looking for an existing world, unlike "run" below.
    auto info = generate_world(args->world, plan_of(*args), generate_options(*args));
    if (!info) {
      std::cerr << "quorvale-devserver: " << info.error() << "\n";
      return 1;
    }
    std::cerr << "world generated in " << args->world.string() << "\n";
    return 0;
  }
  if (args->command == "run") {
    std::error_code ec;
    // "world.json" is the sign that a world is there. When it exists, --size, --seed and --loader
    // have no effect, so changing them needs another directory or "generate". With the error code
    // the check does not throw: a path that cannot be examined counts as missing, and generating
    // is tried.
    if (!fs::exists(args->world / "world.json", ec)) {
      auto info = generate_world(args->world, plan_of(*args), generate_options(*args));
      if (!info) {
        std::cerr << "quorvale-devserver: " << info.error() << "\n";
        return 1;
      }
    }
  }
  // Reached by "serve" directly and by "run" once its world exists; "serve" itself never generates
  // one.
  return serve(*args);
}
