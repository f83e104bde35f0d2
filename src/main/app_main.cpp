/*
 * Assembles the application and runs it. app_main registers the plugins, the setup hook and the
 * command handler, has the Context built on a thread of its own, adds the embedded assets, then
 * builds and runs the App. The hooks work later: setup_app starts a detached thread that follows
 * the colour scheme, and raise_main_window is what the single-instance plugin is given to call. A
 * Context that cannot be built ends the process; an exception from building or running the App
 * gives exit status 1.
 */
#include "main/app_main.h"

#include "main/commands.h"
#include "platform/core_modules.h"
#include "platform/embedded_data.h"
#include "platform/main_loop.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace qel {

using namespace qel::platform;

Context build_context() {
  Context context;
  context.config = parse_app_config(data::qel_config_app_json);
  // Needs the parsed configuration, and comes before the test override below so that the override
  // has the last word on the key.
  apply_update_settings(context.config, data::qel_update_origin, data::qel_update_pubkey);
#ifdef QEL_AUTOMATION
  // Automated test builds only: the end-to-end tests sign their update
  // packages with a key made for the run.
  if (const char* key = std::getenv("QEL_TEST_UPDATE_PUBKEY")) context.config.updater.pubkey = key;
#endif
  context.capability = parse_capability(data::qel_config_capability_json);
  context.page_script = data::qel_page_api_js;
  context.window_icon_png = data::qel_icon_window_png;
  context.tray_icon_png = data::qel_icon_tray_png;
  return context;
}

void raise_main_window(App& app, std::vector<std::string>, std::string) {
  // argv and cwd of the second start are not used.
  run_on_main([&app] {
    // The window is looked up inside the posted function, on the main thread where GTK has to be
    // used, and may not exist at that moment.
    const WindowHandle* main = app.window("main");
    if (!main) return;
    // Each call covers another state: minimised, hidden, or behind other windows.
    gtk_window_deiconify(main->window);
    gtk_widget_show(GTK_WIDGET(main->window));
    gtk_window_present(main->window);
  });
}

void watch_color_scheme(App& app);

void setup_app(App& app) {
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nothing joins this thread, so it is detached and its resources are freed when it ends. It
  // holds only the address of app, which therefore has to outlive it.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        watch_color_scheme(*static_cast<App*>(data));
        return nullptr;
      },
      &app);
  pthread_attr_destroy(&attr);
  // The pthread calls return the error number and leave errno alone, so rc goes to strerror.
  if (rc != 0) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", std::strerror(rc));
    std::abort();
  }
}

namespace {

// Shared between the starting thread and the new one. The optional starts empty, so no Context has
// to exist before the thread builds it.
struct ContextJob {
  std::optional<Context> context;
};

// Builds the context on a named thread with an 8 MiB stack and joins it.
Context build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        pthread_setname_np(pthread_self(), "qel-context");
        auto* j = static_cast<ContextJob*>(data);
        // An exception must not leave a thread's start function, as that would terminate the
        // program without this message.
        try {
          j->context = build_context();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "creating the generated context panicked: %s\n", e.what());
          std::fflush(stderr);
          // Ends the whole process without running destructors or exit handlers while the starting
          // thread waits in join.
          std::_Exit(101);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  // job lives on this stack frame, so the frame has to stay until the thread is done. The join
  // also makes the thread's write visible here.
  rc = pthread_join(thread, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "joining the context thread failed: %s\n", std::strerror(rc));
    std::abort();
  }
  // The optional is filled by now: a failed build has already ended the process.
  return std::move(*job.context);
}

}  // namespace

int app_main() {
  AppBuilder builder;
  builder.plugin(make_single_instance_plugin(raise_main_window))
      .plugin(make_opener_plugin())
      .plugin(make_process_plugin())
      .plugin(make_clipboard_plugin())
      .plugin(make_updater_plugin());
  builder.setup(setup_app);
  builder.invoke_handler(dispatch_command);

  Context context = build_context_on_thread();
  context.assets = embedded_assets();

  try {
    std::unique_ptr<App> app = builder.build(std::move(context));
    int code = app->run();
    app->exit(code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running the application: %s\n", e.what());
    return 1;
  }
}

}  // namespace qel
