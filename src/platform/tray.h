#pragma once
// The tray icon, shown through libayatana-appindicator3 (else the older
// libappindicator3), loaded at run time by file name. Without the library or
// a tray host the program runs without a tray.
#include "platform/config.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

namespace qel::platform {

class App;

class Tray {
 public:
  virtual ~Tray() = default;
  virtual std::string id() const = 0;
  // PNG or raw RGBA via a pixbuf; the tray keeps its own copy.
  virtual void set_icon(GdkPixbuf* icon) = 0;
  // The menu is borrowed from a menu resource; null removes it.
  virtual void set_menu(GtkMenu* menu) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
  virtual void set_title(std::string_view text) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void set_temp_dir(std::string path) = 0;
};

// Creates the tray icon from the configuration; null (with one line on
// stderr) when no tray library can be loaded.
std::unique_ptr<Tray> create_tray(App& app, const TrayConfig& config, std::string_view icon_png);

}  // namespace qel::platform
