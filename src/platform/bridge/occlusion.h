#pragma once
// A web view whose window is fully covered by other windows is taken off the
// screen until part of it can be seen again, so that its page counts as
// hidden (document.visibilityState), as it does while the window is
// minimised or unmapped: the engine then stops the page's drawing, its
// animation frames and its CSS animations. WebKitGTK follows mapping and
// minimising by itself, but not covering.
#include <gtk/gtk.h>

namespace qel::platform {

// Call before the window is realised.
void follow_occlusion(GtkWindow* window, GtkWidget* view);

}  // namespace qel::platform
