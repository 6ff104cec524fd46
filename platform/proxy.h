// The proxy that the desktop's network settings name.
#pragma once

#include <string>

namespace platform {

// The proxy the system's settings name for connections to url, as an
// address the HTTPS client takes ("http://host:port", "socks5://host:port",
// ...), or "" for a direct connection: when the settings say so, name no
// proxy of a kind the client speaks, or can't be read in time. Looking up may
// run the settings' auto-configuration script, so it can take a moment; it is
// bounded. Any thread.
std::string system_proxy_for(const std::string& url);

}  // namespace platform
