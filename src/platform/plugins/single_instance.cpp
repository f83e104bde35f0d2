// Single instance over the session bus: the first start owns
// "{identifier}.SingleInstance"; a later start calls ExecuteCallback on it
// and ends with exit code 0.
#include "platform/plugins/plugins.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>

namespace qel::platform {

namespace {

constexpr const char* kInterface = "org.SingleInstance.DBus";
// Must agree with kInterface and with the type check in serve: an "as" followed by an "s" arrives
// as "(ass)".
constexpr const char* kIntrospection =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg name='argv' type='as' direction='in'/>"
    "<arg name='cwd' type='s' direction='in'/></method>"
    "</interface></node>";

// Object paths allow letters, digits, underscores and slashes, so "com.my-app.SingleInstance"
// becomes "/com/my_app/SingleInstance". Both instances derive the path this way and so meet at the
// same object.
std::string object_path_for(const std::string& bus_name) {
  std::string path = "/";
  for (char c : bus_name) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// Decides at start-up which role this process has. initialize asks the bus for the name; the owner
// goes on to serve, and a process that finds the name taken goes to hand_over and does not return.
// If the bus is missing or the request fails, the program starts normally without the guard. It
// takes no commands from the page.
class SingleInstancePlugin final : public Plugin {
 public:
  using Callback = std::function<void(App&, std::vector<std::string>, std::string)>;
  explicit SingleInstancePlugin(Callback cb) : callback_(std::move(cb)) {}
  ~SingleInstancePlugin() override {
    if (connection_) g_object_unref(connection_);
  }

  std::string name() const override { return "single-instance"; }
  bool handle(const std::string&, CommandCall&) override { return false; }

  void initialize(App& app) override {
    // Set before anything else because both the served callback and hand_over dereference it.
    app_ = &app;
    const std::string bus_name = app.config().identifier + ".SingleInstance";
    const std::string path = object_path_for(bus_name);
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection_) {
      std::fprintf(stderr, "qel-desktop: no session bus (%s); not guarding against a second instance\n",
                   error ? error->message : "unknown error");
      g_clear_error(&error);
      return;
    }
    // With DO_NOT_QUEUE the bus answers at once that the name is taken instead of putting this
    // process in line for it. The wait is limited to 5 seconds.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      std::fprintf(stderr, "qel-desktop: cannot claim %s: %s\n", bus_name.c_str(), error ? error->message : "?");
      g_clear_error(&error);
      return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    // The results left after these two mean that another process holds the name.
    if (result == 1 /* PRIMARY_OWNER */ || result == 4 /* ALREADY_OWNER */) {
      serve(path);
      return;
    }
    hand_over(bus_name, path);
  }

 private:
  // Registers the object that later starts call. The plugin is passed as a plain pointer, so it
  // has to stay alive while calls can arrive.
  void serve(const std::string& path) {
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<SingleInstancePlugin*>(data);
          // The type is checked before unpacking, since g_variant_get requires the format to match
          // the value.
          if (g_strcmp0(method, "ExecuteCallback") != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ass)"))) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "unknown method");
            return;
          }
          std::vector<std::string> argv;
          g_autoptr(GVariantIter) iter = nullptr;
          const char* cwd = nullptr;
          // The "&s" strings point into params and are not to be freed; they are copied into argv
          // and dir before the reply gives up the invocation that holds them.
          g_variant_get(params, "(as&s)", &iter, &cwd);
          const char* arg = nullptr;
          while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
          std::string dir = cwd ? cwd : "";
          // Replies before the callback runs, so the second process, which waits for this answer,
          // is not held up by the work done here.
          g_dbus_method_invocation_return_value(invocation, nullptr);
          if (self->callback_) self->callback_(*self->app_, std::move(argv), std::move(dir));
        },
        nullptr, nullptr, {}};
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    GError* error = nullptr;
    if (!g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable, this, nullptr,
                                           &error)) {
      std::fprintf(stderr, "qel-desktop: cannot serve %s: %s\n", kInterface, error ? error->message : "?");
      g_clear_error(&error);
    }
  }

  // Passes the working directory to the owner and ends this process. An error or a timeout after 5
  // seconds is ignored, so an owner that hangs cannot keep this start alive.
  [[noreturn]] void hand_over(const std::string& bus_name, const std::string& path) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    g_autofree char* cwd = g_get_current_dir();
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_, bus_name.c_str(), path.c_str(), kInterface, "ExecuteCallback",
        g_variant_new("(ass)", &args, cwd ? cwd : ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    (void)reply;  // the first instance's answer does not matter
    // Waits until outgoing messages are written, as exit follows directly.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    app_->exit(0);
  }

  Callback callback_;
  // Borrowed, and null until initialize.
  App* app_ = nullptr;
  // A reference to the shared session bus connection, released by the destructor; it stays null
  // when there is no bus.
  GDBusConnection* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SingleInstancePlugin::Callback cb) {
  return std::make_unique<SingleInstancePlugin>(std::move(cb));
}

}  // namespace qel::platform
