/*
 * Hides a web view while its window is fully covered and shows it again once part of the window
 * can be seen. Each window has one small state object, owned by its signal connection, that
 * remembers whether the view had the focus.
 */
#include "platform/bridge/occlusion.h"

namespace qel::platform {

namespace {

struct Occlusion {
  GtkWidget* view;
  bool had_focus = false;
};

gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto* o = static_cast<Occlusion*>(data);
  const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  const bool shown = gtk_widget_get_child_visible(o->view);
  // Acts only on a change, so repeated events do not overwrite `had_focus`.
  if (covered && shown) {
    // Unmapping the view takes the window's focus from it; it gets it back.
    o->had_focus = gtk_widget_has_focus(o->view);
    gtk_widget_set_child_visible(o->view, FALSE);
  } else if (!covered && !shown) {
    gtk_widget_set_child_visible(o->view, TRUE);
    if (o->had_focus) gtk_widget_grab_focus(o->view);
    o->had_focus = false;
  }
  return FALSE;
}

}  // namespace

void follow_occlusion(GtkWindow* window, GtkWidget* view) {
  gtk_widget_add_events(GTK_WIDGET(window), GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect_data(window, "visibility-notify-event", G_CALLBACK(on_visibility), new Occlusion{view},
                        +[](gpointer data, GClosure*) { delete static_cast<Occlusion*>(data); }, GConnectFlags(0));
}

}  // namespace qel::platform
