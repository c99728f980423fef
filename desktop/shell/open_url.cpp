/*
 * Parses a string as a web link and hands it to the platform's opener; a refusal or a failure ends
 * as a logged warning.
 */
#include "desktop/shell/open_url.hpp"

#include "core/net/url.hpp"
#include "core/runtime/log.hpp"
#include "platform/shell.hpp"

namespace desktop {

void open_url(const std::string& url) {
  auto parsed = launcher_core::Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") ||
      !parsed->has_host() || parsed->host().empty()) {
    launcher_core::log_warn("QuorvaleLauncher", "refused to open a link that is not a web address");
    return;
  }
  // The opener gets the parser's spelling, so the link that passed the checks is the one opened.
  if (auto opened = platform::open_link(parsed->as_string()); !opened) {
    launcher_core::log_warn("QuorvaleLauncher", "failed to open link",
                            {{"error", opened.error().message()}});
  }
}

}  // namespace desktop
