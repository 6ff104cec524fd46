// The key in the Secret Service (gnome-keyring, KWallet) through libsecret,
// as the generic schema's entry service="Quorvel", username="scraper_api_key",
// which is what secret-tool and the desktop's keyring tools show.
//
// Calls come from bridge and worker threads, never from the GTK loop, so each
// call runs the asynchronous API on a main context of its own, pushed as the
// calling thread's default, with its own proxy for the service; only GLib's
// session-bus connection is shared with other threads and the GTK loop. A
// timer cancels the call when the bound passes (a save waiting on an unlock
// prompt, a provider that never answers). A read never prompts: a locked
// keyring fails it at once.

// For secret_service_get_session_dbus_path, which libsecret keeps among its
// "unstable" calls although it has not changed since it came.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <string>

#include "platform/linux/linux_env.h"

namespace platform {

namespace {

// How long a cancelled call may take to report its cancellation before it is
// abandoned (its pieces are then leaked rather than freed under it).
constexpr std::chrono::milliseconds kCancelGrace{2000};
constexpr const char* kService = "Quorvel";
constexpr const char* kAccount = "scraper_api_key";
constexpr const char* kLabel = "Quorvel scraping-service key";

const SecretSchema* key_schema() {
  // Matched on the attributes only, so that an entry made by secret-tool
  // (which carries no schema name) is found as well. Stored entries carry
  // the name.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

GHashTable* key_attributes() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(kAccount));
  return attributes;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// One bounded call: its own main context, a cancellable, and a timer that
// cancels it when the bound passes.
class BoundedCall {
 public:
  explicit BoundedCall(std::chrono::milliseconds timeout)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()), timeout_(timeout) {
    g_main_context_push_thread_default(context_);
    cancel_timer_ = attach_timer(timeout, [](gpointer self) {
      auto* call = static_cast<BoundedCall*>(self);
      call->timed_out_ = true;
      g_cancellable_cancel(call->cancellable_);
      return G_SOURCE_REMOVE;
    });
    give_up_timer_ = attach_timer(timeout + kCancelGrace, [](gpointer self) {
      static_cast<BoundedCall*>(self)->given_up_ = true;
      return G_SOURCE_REMOVE;
    });
  }

  ~BoundedCall() {
    g_source_destroy(cancel_timer_);
    g_source_unref(cancel_timer_);
    g_source_destroy(give_up_timer_);
    g_source_unref(give_up_timer_);
    if (held_ != nullptr) g_object_unref(held_);
    // Closing the service connection queues its clean-up on this context.
    while (!given_up_ && g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // Keeps object (a reference the caller gives up) until the call ends.
  void hold(GObject* object) { held_ = object; }

  // Callback and user data for one asynchronous step; wait() then returns
  // its result. The slot lives on the heap so that a step abandoned after
  // the grace period can still complete into it later.
  static void on_ready(GObject*, GAsyncResult* result, gpointer slot) {
    *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
  }
  GAsyncResult** new_slot() { return new GAsyncResult* {nullptr}; }

  // Runs the context until the step completes. Throws CredentialStoreError
  // when the bound passed.
  GAsyncResult* wait(GAsyncResult** slot, const char* doing) {
    while (*slot == nullptr && !given_up_) g_main_context_iteration(context_, TRUE);
    if (*slot == nullptr) throw timeout_error(doing);  // slot leaked on purpose
    GAsyncResult* result = *slot;
    delete slot;
    return result;
  }

  // The error of a finished step, as a message without any secret.
  [[noreturn]] void fail(const char* doing, GError* raw) const {
    ErrorPtr error(raw);
    if (timed_out_) throw timeout_error(doing);
    throw CredentialStoreError(std::string("credential store: can't ") + doing + ": " +
                               (error ? error->message : "unknown error"));
  }

 private:
  GSource* attach_timer(std::chrono::milliseconds delay, GSourceFunc callback) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(timer, callback, this, nullptr);
    g_source_attach(timer, context_);
    return timer;
  }

  CredentialStoreError timeout_error(const char* doing) const {
    return CredentialStoreError(std::string("credential store: can't ") + doing + ": no answer within " +
                                std::to_string(timeout_.count()) +
                                " ms (the keyring may be locked and waiting to be unlocked)");
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  std::chrono::milliseconds timeout_;
  GSource* cancel_timer_ = nullptr;
  GSource* give_up_timer_ = nullptr;
  GObject* held_ = nullptr;
  bool timed_out_ = false;
  bool given_up_ = false;
};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ResultPtr = std::unique_ptr<GAsyncResult, ObjectUnref>;

// The session a service opens to carry secrets (a key exchange) stays in the
// keyring daemon until it is closed or the program's bus connection ends,
// and that connection is shared for the program's whole run; libsecret does
// not close it when the service goes. Left open, every read of the key (one
// a refresh) leaves one behind, and the daemon grows and slows with each
// until reads time out. The close is sent without waiting for its answer.
struct ServiceClose {
  void operator()(SecretService* service) const {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    const gchar* session = secret_service_get_session_dbus_path(service);
    if (session != nullptr && g_dbus_proxy_get_name(proxy) != nullptr) {
      g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), session,
                             "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    g_object_unref(service);
  }
};
using ServicePtr = std::unique_ptr<SecretService, ServiceClose>;
struct ObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

// GLib ends the whole process when the shared session-bus connection closes
// under it (the bus drops a client whose message is too large, or goes
// away), and libsecret talks over that connection. It is shared with GTK
// and WebKit, and made anew once nobody holds it, so every call turns that
// off again and holds the connection until the call ends: a closed bus
// fails the call instead.
void hold_session_bus(BoundedCall& call, const char* doing) {
  GAsyncResult** slot = call.new_slot();
  g_bus_get(G_BUS_TYPE_SESSION, call.cancellable(), BoundedCall::on_ready, slot);
  ResultPtr result(call.wait(slot, doing));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result.get(), &error);
  if (bus == nullptr) call.fail(doing, error);
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  call.hold(G_OBJECT(bus));
  if (g_dbus_connection_is_closed(bus))
    throw CredentialStoreError(std::string("credential store: can't ") + doing + ": the session bus connection is closed");
}

ServicePtr open_service(BoundedCall& call, const char* doing) {
  hold_session_bus(call, doing);
  GAsyncResult** slot = call.new_slot();
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, call.cancellable(), BoundedCall::on_ready,
                      slot);
  ResultPtr result(call.wait(slot, doing));
  GError* error = nullptr;
  SecretService* service = secret_service_open_finish(result.get(), &error);
  if (service == nullptr) call.fail(doing, error);
  return ServicePtr(service);
}

// Removes every entry of the key except `keep`: entries made by other tools
// (secret-tool's, with or without a schema name) are not always replaced by
// a new one with the same attributes, and one entry must remain so that
// every reader finds the new key.
void remove_other_entries(BoundedCall& call, SecretService* service, SecretItem* keep) {
  const char* doing = "replace an older entry of the key";
  const char* kept_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(keep));
  GHashTable* attributes = key_attributes();
  GAsyncResult** slot = call.new_slot();
  secret_service_search(service, nullptr, attributes, SECRET_SEARCH_ALL, call.cancellable(), BoundedCall::on_ready,
                        slot);
  g_hash_table_unref(attributes);
  ResultPtr found(call.wait(slot, doing));
  GError* error = nullptr;
  GList* items = secret_service_search_finish(service, found.get(), &error);
  if (error != nullptr) call.fail(doing, error);
  ObjectList owned(items);
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (g_str_equal(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), kept_path)) continue;
    GAsyncResult** deleted_slot = call.new_slot();
    secret_item_delete(item, call.cancellable(), BoundedCall::on_ready, deleted_slot);
    ResultPtr deleted(call.wait(deleted_slot, doing));
    if (!secret_item_delete_finish(item, deleted.get(), &error)) call.fail(doing, error);
  }
}

class SecretCredentialStore : public CredentialStore {
 public:
  explicit SecretCredentialStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::optional<std::string> read() override {
    const char* doing = "read the key";
    BoundedCall call(timeout_);
    ServicePtr service = open_service(call, doing);
    // A search, not a lookup: a lookup asks the user to unlock a locked
    // keyring and waits on that prompt. The search finds locked entries too,
    // with their secrets loaded only when they are unlocked.
    GHashTable* attributes = key_attributes();
    GAsyncResult** slot = call.new_slot();
    secret_service_search(service.get(), key_schema(), attributes,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                          call.cancellable(), BoundedCall::on_ready, slot);
    g_hash_table_unref(attributes);
    ResultPtr result(call.wait(slot, doing));
    GError* error = nullptr;
    GList* items = secret_service_search_finish(service.get(), result.get(), &error);
    if (error != nullptr) call.fail(doing, error);
    ObjectList owned(items);
    bool locked = false;
    for (GList* at = items; at != nullptr; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) {
        locked = true;
        continue;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (value == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string secret(bytes, length);
      secret_value_unref(value);
      return secret;
    }
    if (locked) {
      throw CredentialStoreError(
          "credential store: can't read the key: the keyring that holds it is locked; unlock it and try again");
    }
    return std::nullopt;
  }

  void write(const std::string& secret) override {
    const char* doing = "save the key";
    if (secret.size() > kMaxSecretBytes) {
      throw CredentialStoreError("credential store: can't save the key: it is longer than " +
                                 std::to_string(kMaxSecretBytes) + " bytes");
    }
    BoundedCall call(timeout_);
    ServicePtr service = open_service(call, doing);

    GAsyncResult** slot = call.new_slot();
    secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(),
                                BoundedCall::on_ready, slot);
    ResultPtr found(call.wait(slot, doing));
    GError* error = nullptr;
    std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_finish(found.get(), &error));
    if (error != nullptr) call.fail(doing, error);
    if (!collection) throw CredentialStoreError("credential store: can't save the key: there is no default keyring");

    GHashTable* attributes = key_attributes();
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    slot = call.new_slot();
    secret_item_create(collection.get(), key_schema(), attributes, kLabel, value, SECRET_ITEM_CREATE_REPLACE,
                       call.cancellable(), BoundedCall::on_ready, slot);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    ResultPtr created(call.wait(slot, doing));
    std::unique_ptr<SecretItem, ObjectUnref> item(secret_item_create_finish(created.get(), &error));
    if (!item) call.fail(doing, error);
    remove_other_entries(call, service.get(), item.get());
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_credential_store(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretCredentialStore>(timeout);
}

}  // namespace platform
