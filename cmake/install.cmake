# `cmake --install`: the program, the module its web process loads, its
# desktop entry and its icons. The entry's file name is the desktop id that
# the launcher badge names (application://qel-desktop.desktop), so the badge
# and the tray have an application to belong to.
include(GNUInstallDirs)

install(TARGETS qel-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qel-web-extension LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qel-desktop/web-extensions)
install(FILES ${CMAKE_SOURCE_DIR}/config/qel-desktop.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME qel-desktop.png)
endforeach()
