#pragma once
// The tray icon, shown through libayatana-appindicator3 (else the older
// libappindicator3), loaded at run time by file name. Without the library or
// a tray host the program runs without a tray.
#include "platform/bridge/config.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

namespace qel::platform {

class App;

// Main thread only, except remove_temp_files.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual std::string id() const = 0;
  // The tray keeps its own copy; null goes back to the configured icon.
  // Throws when the icon file cannot be written.
  virtual void set_icon(GdkPixbuf* icon) = 0;
  // The tray holds its own reference to the menu; null removes it.
  virtual void set_menu(GtkMenu* menu) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
  virtual std::string tooltip() const = 0;
  virtual void set_title(std::string_view text) = 0;
  virtual void set_visible(bool visible) = 0;
  // Where icon files go from now on; throws for a directory that cannot be used.
  virtual void set_temp_dir(std::string path) = 0;
  // At exit: removes the icon files. Any thread.
  virtual void remove_temp_files() = 0;
};

// Creates the tray icon from the configuration; null (with one line on
// stderr) when no tray library can be loaded.
std::unique_ptr<Tray> create_tray(App& app, const TrayConfig& config, std::string_view icon_png);

}  // namespace qel::platform
