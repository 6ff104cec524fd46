// The system's default web browser.
#pragma once

#include <string>

namespace platform {

// Asks the system to open url in the default browser. Returns at once; does
// not report whether a browser was started. Any thread.
void open_in_browser(const std::string& url);

}  // namespace platform
