#include "platform/runtime/desktop_guard.h"

#include <gtest/gtest.h>  // before Xlib, whose macros (None, Bool...) clash with it

#include <dlfcn.h>
#include <sys/wait.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace {

// Asks the X server to destroy a window that does not exist: BadWindow.
void provoke_x_error(GdkDisplay* display) {
  using DestroyWindow = int (*)(void*, unsigned long);
  auto destroy = reinterpret_cast<DestroyWindow>(dlsym(RTLD_DEFAULT, "XDestroyWindow"));
  ASSERT_TRUE(destroy);
  destroy(gdk_x11_display_get_xdisplay(display), 0x7ffffff0ul);
  gdk_display_sync(display);
}

GdkDisplay* x11_display() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

}  // namespace

TEST(DesktopGuardDeathTest, AnXErrorDoesNotEndTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!x11_display()) GTEST_SKIP() << "no X display";
  // Unguarded, GDK ends the program on the error: the test sees it here.
  EXPECT_EXIT(
      {
        GdkDisplay* display = x11_display();
        provoke_x_error(display);
        std::_Exit(0);  // no exit-time checks: only the X error may end it otherwise
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
  EXPECT_EXIT(
      {
        GdkDisplay* display = x11_display();
        qel::platform::guard_desktop_connections();
        provoke_x_error(display);
        // GDK's own traps still see their errors.
        gdk_x11_display_error_trap_push(display);
        provoke_x_error(display);
        int code = gdk_x11_display_error_trap_pop(display);
        std::_Exit(code == 3 /* BadWindow */ ? 0 : 10 + code);
      },
      ::testing::ExitedWithCode(0), "");
}
