// The remote daemon's password, one entry per daemon host in the desktop's
// Secret Service. When no Secret Service answers, a password is kept in this
// process for this run only, so a remote connection still works. The password
// is never logged and never put into an error text.
#include "main/commands.h"
#include "platform/runtime/task_runtime.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <map>
#include <mutex>
#include <optional>

namespace qel {

namespace {

using nlohmann::json;

const SecretSchema* password_schema() {
  static const SecretSchema schema = {
      "com.qel.desktop.DaemonPassword",
      SECRET_SCHEMA_NONE,
      {
          {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// One operation at a time, so that the store and the fallback map agree.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

// Passwords that could not reach the Secret Service this run; an empty
// optional marks a host whose entry was deleted while the service was away.
std::map<std::string, std::optional<std::string>, std::less<>>& fallback() {
  static std::map<std::string, std::optional<std::string>, std::less<>> m;
  return m;
}

struct Attributes {
  GHashTable* table;
  explicit Attributes(const std::string& host) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("host"), const_cast<char*>(host.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

std::string read_host(const CommandCall& call) {
  std::string host = platform::arg_string(call, "host");
  if (host.empty() || host.find('\0') != std::string::npos ||
      !g_utf8_validate(host.data(), static_cast<gssize>(host.size()), nullptr))
    throw std::runtime_error("Invalid daemon host");
  return host;
}

// Like arg_string, but a rejected value is never quoted back.
std::string read_password(const CommandCall& call) {
  const json& v = platform::arg_json(call, "password");
  if (!v.is_string())
    throw platform::arg_error(call, "password", "invalid type, expected a string");
  return v.get<std::string>();
}

// ---- blocking bodies (on the blocking pool) ------------------------------------

std::optional<std::string> get_password(const std::string& host) {
  std::lock_guard lock(store_mutex());
  if (auto it = fallback().find(host); it != fallback().end()) return it->second;

  Attributes attrs(host);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookupv_binary_sync(password_schema(), attrs.table, nullptr, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;  // no Secret Service and nothing kept this run
  }
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::string password(data, length);
  secret_value_unref(value);
  return password;
}

// True when the Secret Service took it; false when it is kept for this run only.
bool set_password(const std::string& host, const std::string& password) {
  std::lock_guard lock(store_mutex());
  Attributes attrs(host);
  SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  const std::string label = "Qelnet Lumo daemon password (" + host + ")";
  GError* error = nullptr;
  gboolean stored = secret_password_storev_binary_sync(password_schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (error) g_error_free(error);
  if (stored) fallback().erase(host);
  else fallback()[host] = password;
  return stored;
}

void delete_password(const std::string& host) {
  std::lock_guard lock(store_mutex());
  Attributes attrs(host);
  GError* error = nullptr;
  secret_password_clearv_sync(password_schema(), attrs.table, nullptr, &error);
  if (error) {
    g_error_free(error);
    fallback()[host] = std::nullopt;  // whatever the service still holds stays unused this run
  } else {
    fallback().erase(host);
  }
}

}  // namespace

void secret_get_password_command(const CommandCall& call) {
  std::string host = read_host(call);
  auto password = platform::run_blocking([&host] { return get_password(host); });
  if (password) call.resolve(*password);
  else call.resolve(nullptr);
}

void secret_set_password_command(const CommandCall& call) {
  std::string host = read_host(call);
  std::string password = read_password(call);
  bool kept = platform::run_blocking([&] { return set_password(host, password); });
  call.resolve(kept);
}

void secret_delete_password_command(const CommandCall& call) {
  std::string host = read_host(call);
  platform::run_blocking([&host] { delete_password(host); });
  call.resolve(nullptr);
}

}  // namespace qel
