#pragma once
// Opening a web link with the system's handler (the default browser), without waiting.
#include <string>

namespace desktop {

// Opens an absolute http or https link (as the URL parser writes it) with the system's handler;
// anything else is not opened. Failures are logged as a warning and not reported.
void open_url(const std::string& url);

}  // namespace desktop
