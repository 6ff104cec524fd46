// The request through the proxy set in the desktop's settings (GNOME's, read
// by GIO), against the local HTTPS stand-in and its CONNECT proxy; run
// through platform_linux_proxy_run.sh.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "feed/service_request.h"
#include "platform/linux/linux_env.h"
#include "tests/request/local_service.h"

namespace {

using namespace std::chrono_literals;
using request_test::config_for;
using request_test::LocalService;

// Sets a desktop setting the way the settings panel would: from another
// process. The arguments are fixed text and numbers.
void gsettings(const std::string& args) {
  ASSERT_EQ(std::system(("gsettings set " + args).c_str()), 0) << args;
}

// Waits until the resolver has taken in the new settings. Here the test runs
// the default main context, as GTK's loop does in the program.
void expect_answer(const std::string& url, const std::string& expected) {
  std::string got;
  for (int i = 0; i < 200; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    got = platform::gio_system_proxy_for(url);
    if (got == expected) return;
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(got, expected);
}

TEST(DesktopProxy, RequestGoesThroughTheProxyTheDesktopNames) {
  LocalService& service = LocalService::get();
  const std::string proxy_port = std::to_string(service.port("proxy"));
  feed::RequestConfig config = config_for("main");
  request_test::FunctionHost host;
  host.proxy = platform::gio_system_proxy_for;
  config.host = &host;
  const std::string url = config.origin + "/timeline.php";

  gsettings("org.gnome.system.proxy mode none");
  expect_answer(url, "");
  request_test::Outcome direct = request_test::run(config, "t");
  ASSERT_FALSE(direct.seen.empty());
  EXPECT_EQ(direct.seen[0].listener, "main");

  gsettings("org.gnome.system.proxy.https host 127.0.0.1");
  gsettings("org.gnome.system.proxy.https port " + proxy_port);
  // The stand-in listens on loopback, which the desktop's default ignore
  // list sends direct.
  gsettings("org.gnome.system.proxy ignore-hosts \"[]\"");
  gsettings("org.gnome.system.proxy mode manual");
  expect_answer(url, "http://127.0.0.1:" + proxy_port);
  request_test::Outcome proxied = request_test::run(config, "t");
  EXPECT_TRUE(proxied.lines.empty()) << proxied.lines[0];
  EXPECT_EQ(proxied.cards.as_array().size(), 2u);
  ASSERT_EQ(proxied.seen.size(), 2u);
  EXPECT_EQ(proxied.seen[0].listener, "proxy");
  EXPECT_EQ(proxied.seen[0].method, "CONNECT");
  EXPECT_EQ(proxied.seen[1].listener, "main");

  // A proxy that is not there fails the exchange; the environment's proxy
  // goes before the desktop's.
  gsettings("org.gnome.system.proxy.https port 9");
  expect_answer(url, "http://127.0.0.1:9");
  request_test::Outcome refused = request_test::run(config, "t");
  EXPECT_EQ(refused.lines.size(), 1u);
  EXPECT_EQ(refused.status.estado, feed::Estado::sem_rede);
  EXPECT_TRUE(refused.seen.empty());
  setenv("https_proxy", ("http://127.0.0.1:" + proxy_port).c_str(), 1);
  request_test::Outcome from_env = request_test::run(config, "t");
  unsetenv("https_proxy");
  ASSERT_FALSE(from_env.seen.empty());
  EXPECT_EQ(from_env.seen[0].listener, "proxy");
}

}  // namespace
