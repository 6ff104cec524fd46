// The pieces of the Linux backend, put together by linux_env.cc; the
// backend's own tests use them one by one. Contracts as on platform::Env.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace platform {

PackageInfo linux_package_info();

// The Secret Service through libsecret; every call gives up after timeout.
std::unique_ptr<CredentialStore> make_secret_credential_store(
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The session bus's org.freedesktop.Notifications; each notify() gives up
// after timeout. Connects on the first notify().
std::unique_ptr<Notifier> make_dbus_notifier(std::chrono::milliseconds timeout = std::chrono::seconds(3));

// Starts the default handler of url's scheme, in the program's environment
// less the variables of web_engine_tuning().
void gio_open_in_browser(const std::string& url);

// The variables set at start in the program's own environment for the web
// engine's processes, which inherit it: those the user had not set already.
// Filled before any thread starts; read-only afterwards.
const std::vector<const char*>& web_engine_tuning();

std::string gio_system_proxy_for(const std::string& url);

// GTK 3 + WebKitGTK.
std::unique_ptr<WebWindow> make_gtk_web_window(const WindowOptions& options, BridgeHandler& handler);

}  // namespace platform
