#include "main/app_main.h"
#include "platform/bridge/app.h"

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  qel::platform::prepare_web_engine_environment();
  // The command line is not read; GTK only takes its display options.
  gtk_init(&argc, &argv);
  return qel::app_main();
}
