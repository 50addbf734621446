# `make install`: the program, its launcher entry and its icon, so the desktop lists Caldrow. The
# entry is named after the application id, which desktop notifications refer to.
include(GNUInstallDirs)
install(TARGETS caldrow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found by the program at ../lib/caldrow/web-process from its own folder, whatever the prefix.
install(TARGETS caldrow_web_process LIBRARY DESTINATION lib/caldrow/web-process)
# Found by the program at ../lib/caldrow/caldrow-reaper in the same way.
install(TARGETS caldrow_reaper RUNTIME DESTINATION lib/caldrow)
install(FILES ${CMAKE_SOURCE_DIR}/data/dev.caldrow.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/web/src/assets/caldrow.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
