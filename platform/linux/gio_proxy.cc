// The desktop's proxy through GIO's default GProxyResolver: the GNOME
// settings under a GNOME session, libproxy's view of the desktop elsewhere
// (both from glib-networking), "direct://" when neither is installed.

#include <gio/gio.h>

#include <array>
#include <string_view>

#include "platform/linux/linux_env.h"

namespace platform {

namespace {

// An auto-configuration script is fetched and run by the resolver; a proxy
// set by hand answers at once.
constexpr guint kLookupBoundMs = 5000;

// Proxy kinds the HTTPS client speaks, as the resolver writes them.
bool client_speaks(std::string_view uri) {
  constexpr std::array<std::string_view, 6> kSchemes = {"http://", "https://", "socks4://", "socks4a://",
                                                       "socks5://", "socks5h://"};
  for (std::string_view scheme : kSchemes)
    if (uri.starts_with(scheme)) return true;
  return false;
}

struct Lookup {
  gchar** proxies = nullptr;
  bool done = false;
  bool given_up = false;
  GCancellable* cancellable = g_cancellable_new();
};

}  // namespace

std::string gio_system_proxy_for(const std::string& url) {
  // Made before the private context below is pushed: the resolver watches
  // the settings on the context current at its creation, which for a worker
  // thread is the program's main loop, so later changes reach it.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);

  auto* lookup = new Lookup;
  GSource* timer = g_timeout_source_new(kLookupBoundMs);
  g_source_set_callback(
      timer,
      [](gpointer data) {
        auto* l = static_cast<Lookup*>(data);
        l->given_up = true;
        g_cancellable_cancel(l->cancellable);
        return G_SOURCE_REMOVE;
      },
      lookup, nullptr);
  g_source_attach(timer, context);
  g_proxy_resolver_lookup_async(
      resolver, url.c_str(), lookup->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* l = static_cast<Lookup*>(data);
        l->proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, nullptr);
        l->done = true;
      },
      lookup);
  while (!lookup->done && !lookup->given_up) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);

  std::string chosen;
  for (gchar** at = lookup->proxies; at != nullptr && *at != nullptr; ++at) {
    std::string_view uri = *at;
    if (uri == "direct://") break;
    if (client_speaks(uri)) {
      chosen = uri;
      break;
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!lookup->done) return chosen;  // a lookup still running keeps `lookup`
  g_strfreev(lookup->proxies);
  g_object_unref(lookup->cancellable);
  delete lookup;
  return chosen;
}

}  // namespace platform
