// The remote daemon's password, one entry per daemon host in the desktop's
// Secret Service. When no Secret Service answers, a password is kept in this
// process for this run only, so a remote connection still works. The password
// is never logged and never put into an error text.
#include "main/commands.h"
#include "platform/runtime/task_runtime.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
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

// Passwords that could not reach the Secret Service this run; an empty
// optional marks a host whose entry was deleted while the service was away.
// Only the secret thread touches it.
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

// ---- operations (on the secret thread) -----------------------------------------
//
// Every Secret Service call is asynchronous and bounded: a service that does
// not answer within kCallLimitMs counts as no service for that call, which then
// ends as it would without one. The calls run on a thread of their own, so a
// service that hangs never holds a worker that other commands need.
// Operations on one host run one after another, so that the service and the
// fallback map agree; those on different hosts run side by side.

constexpr guint kCallLimitMs = 5000;

enum class Kind { Get, Set, Delete };

struct Operation {
  Kind kind;
  std::string host;
  std::string password;  // Set only
  CommandCall call;
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = nullptr;
  bool started = false;
  bool finished = false;

  Operation(Kind k, std::string h, std::string p, CommandCall c)
      : kind(k), host(std::move(h)), password(std::move(p)), call(std::move(c)) {}
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() {
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    g_object_unref(cancellable);
  }
};
using OperationPtr = std::shared_ptr<Operation>;

class SecretThread {
 public:
  static SecretThread& get() {
    static SecretThread* instance = new SecretThread();  // lives as long as the process
    return *instance;
  }

  // Any thread.
  void submit(OperationPtr op) {
    auto* job = new OperationPtr(std::move(op));
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
      std::unique_ptr<OperationPtr> op(static_cast<OperationPtr*>(data));
      SecretThread::get().enqueue(std::move(*op));
      return G_SOURCE_REMOVE;
    }, job, nullptr);
  }

 private:
  SecretThread() : context_(g_main_context_new()) {
    thread_ = g_thread_new("qel-secret", +[](gpointer data) -> gpointer {
      auto* self = static_cast<SecretThread*>(data);
      g_main_context_push_thread_default(self->context_);
      GMainLoop* loop = g_main_loop_new(self->context_, FALSE);
      g_main_loop_run(loop);  // never quits
      return nullptr;
    }, this);
  }

  void enqueue(OperationPtr op) {
    // The bound counts from the call's arrival, time spent queued included.
    op->timer = g_timeout_source_new(kCallLimitMs);
    auto* weak = new std::weak_ptr<Operation>(op);
    g_source_set_callback(op->timer, +[](gpointer data) -> gboolean {
      if (auto op = static_cast<std::weak_ptr<Operation>*>(data)->lock()) SecretThread::get().time_out(op);
      return G_SOURCE_REMOVE;
    }, weak, +[](gpointer data) { delete static_cast<std::weak_ptr<Operation>*>(data); });
    g_source_attach(op->timer, context_);
    auto& queue = queues_[op->host];
    queue.push_back(std::move(op));
    if (queue.size() == 1) start(queue.front());
  }

  void start(const OperationPtr& op) {
    op->started = true;
    if (op->kind == Kind::Get) {
      if (auto it = fallback().find(op->host); it != fallback().end()) {
        finish(op, it->second ? json(*it->second) : json(nullptr));
        return;
      }
    }
    Attributes attrs(op->host);
    auto* hold = new OperationPtr(op);  // until the library's callback
    switch (op->kind) {
      case Kind::Get:
        secret_password_lookupv(password_schema(), attrs.table, op->cancellable, on_looked_up, hold);
        break;
      case Kind::Set: {
        SecretValue* value =
            secret_value_new(op->password.data(), static_cast<gssize>(op->password.size()), "text/plain");
        const std::string label = "Qelnet Lumo daemon password (" + op->host + ")";
        secret_password_storev_binary(password_schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                      op->cancellable, on_stored, hold);
        secret_value_unref(value);
        break;
      }
      case Kind::Delete:
        secret_password_clearv(password_schema(), attrs.table, op->cancellable, on_cleared, hold);
        break;
    }
  }

  static OperationPtr take(gpointer data) {
    std::unique_ptr<OperationPtr> hold(static_cast<OperationPtr*>(data));
    return std::move(*hold);
  }

  static void on_looked_up(GObject*, GAsyncResult* result, gpointer data) {
    OperationPtr op = take(data);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_finish(result, &error);
    if (op->finished) {
      if (value) secret_value_unref(value);
      g_clear_error(&error);
      return;
    }
    if (error) {
      g_error_free(error);
      get().unavailable(op);
      return;
    }
    if (!value) {
      get().finish(op, nullptr);
      return;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string password(bytes, length);
    secret_value_unref(value);
    get().finish(op, password);
  }

  static void on_stored(GObject*, GAsyncResult* result, gpointer data) {
    OperationPtr op = take(data);
    GError* error = nullptr;
    gboolean stored = secret_password_store_finish(result, &error);
    g_clear_error(&error);
    if (op->finished) return;
    if (!stored) {
      get().unavailable(op);
      return;
    }
    fallback().erase(op->host);
    get().finish(op, true);
  }

  static void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
    OperationPtr op = take(data);
    GError* error = nullptr;
    secret_password_clear_finish(result, &error);
    if (op->finished) {
      g_clear_error(&error);
      return;
    }
    if (error) {
      g_error_free(error);
      get().unavailable(op);
      return;
    }
    fallback().erase(op->host);
    get().finish(op, nullptr);
  }

  void time_out(const OperationPtr& op) {
    if (op->finished) return;
    g_cancellable_cancel(op->cancellable);
    unavailable(op);
  }

  // No Secret Service for this call: it ends with what this run keeps.
  void unavailable(const OperationPtr& op) {
    switch (op->kind) {
      case Kind::Get: {
        auto it = fallback().find(op->host);
        finish(op, it != fallback().end() && it->second ? json(*it->second) : json(nullptr));
        break;
      }
      case Kind::Set:
        fallback()[op->host] = op->password;
        finish(op, false);
        break;
      case Kind::Delete:
        fallback()[op->host] = std::nullopt;  // whatever the service still holds stays unused this run
        finish(op, nullptr);
        break;
    }
  }

  void finish(const OperationPtr& op, const json& answer) {
    op->finished = true;
    op->call.resolve(answer);
    auto it = queues_.find(op->host);
    if (it == queues_.end()) return;
    auto& queue = it->second;
    bool was_running = !queue.empty() && queue.front() == op;
    std::erase(queue, op);
    if (queue.empty()) {
      queues_.erase(it);
    } else if (was_running) {
      start(queue.front());
    }
  }

  GMainContext* context_;
  GThread* thread_ = nullptr;
  std::map<std::string, std::deque<OperationPtr>, std::less<>> queues_;
};

void submit(Kind kind, const CommandCall& call, std::string host, std::string password = {}) {
  auto op = std::make_shared<Operation>(kind, std::move(host), std::move(password), call);
  SecretThread::get().submit(std::move(op));
}

}  // namespace

// The commands only read their arguments; the answer comes from the secret
// thread, so the task that ran them is free at once.

void secret_get_password_command(const CommandCall& call) { submit(Kind::Get, call, read_host(call)); }

void secret_set_password_command(const CommandCall& call) {
  std::string host = read_host(call);
  std::string password = read_password(call);
  submit(Kind::Set, call, std::move(host), std::move(password));
}

void secret_delete_password_command(const CommandCall& call) { submit(Kind::Delete, call, read_host(call)); }

}  // namespace qel
