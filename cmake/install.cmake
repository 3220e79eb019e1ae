# Installation: programs in bin/, the icon folder in share/vellora/Icons (the program looks there
# when no Icons folder stands beside it), the menu entry, the layout file type, the application
# icon, and a Debian package made by CPack.
include(GNUInstallDirs)

set(VELLORA_APP_ICON ${CMAKE_SOURCE_DIR}/packaging/vellora.svg)
set(VELLORA_APP_ICON_SIZES 16 22 24 32 48 64 128 256)

install(TARGETS vellora vellora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/Icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vellora/Icons
        FILES_MATCHING PATTERN "*.svg" PATTERN "*.png")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vellora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vellora-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME vellora.xml)
install(FILES ${VELLORA_APP_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The PNG sizes of the application icon are drawn from the same SVG at build time.
if(VELLORA_WITH_SVG)
  add_executable(vellora_render_icon ${CMAKE_SOURCE_DIR}/packaging/render_icon.cpp)
  target_link_libraries(vellora_render_icon PRIVATE Qt6::Gui Qt6::Svg)
  set(icon_out ${CMAKE_BINARY_DIR}/app-icon)
  set(icon_pngs "")
  foreach(size ${VELLORA_APP_ICON_SIZES})
    list(APPEND icon_pngs ${icon_out}/${size}x${size}/vellora.png)
  endforeach()
  add_custom_command(OUTPUT ${icon_pngs}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:vellora_render_icon> ${VELLORA_APP_ICON} ${icon_out} ${VELLORA_APP_ICON_SIZES}
    DEPENDS vellora_render_icon ${VELLORA_APP_ICON}
    COMMENT "Application icon as PNG")
  add_custom_target(vellora_app_icon ALL DEPENDS ${icon_pngs})
  foreach(size ${VELLORA_APP_ICON_SIZES})
    install(FILES ${icon_out}/${size}x${size}/vellora.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

# A plain `cmake --install` into a live prefix refreshes the menu and file-type caches there; a
# package build (DESTDIR set) leaves that to the package system's triggers.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    find_program(VELLORA_UPDATE_MIME update-mime-database)
    find_program(VELLORA_UPDATE_DESKTOP update-desktop-database)
    if(VELLORA_UPDATE_MIME)
      execute_process(COMMAND ${VELLORA_UPDATE_MIME} "${CMAKE_INSTALL_PREFIX}/share/mime")
    endif()
    if(VELLORA_UPDATE_DESKTOP)
      execute_process(COMMAND ${VELLORA_UPDATE_DESKTOP} "${CMAKE_INSTALL_PREFIX}/share/applications")
    endif()
  endif()
]])

# --- Debian package: cpack -G DEB in the build folder -----------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellora)
set(CPACK_PACKAGE_VENDOR "Vellora")
set(CPACK_PACKAGE_CONTACT "Vellora <vellora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Layouts für E-Paper-Tags gestalten und über NFC senden")
set(CPACK_PACKAGE_DESCRIPTION
    "Vellora gestaltet Etiketten für einen 296 × 128 Pixel großen monochromen E-Paper-Tag\nund schreibt sie über einen PC/SC-Reader per NFC auf den Tag.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The package carries the programs without their debug information.
set(CPACK_STRIP_FILES ON)
# Depends comes from the shared libraries the programs link; Qt's platform plugins and the SQL
# drivers of the tag memory are loaded at run time and so are named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite, libqt6sql6-psql")
# The reader service, the Liberation fonts (metric twins of the usual font names), WebP pictures,
# German Qt dialog texts, and the tools that put the program into the menu and the file manager.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pcscd, fonts-liberation, qt6-image-formats-plugins, qt6-translations-l10n, desktop-file-utils, shared-mime-info, xdg-utils")
include(CPack)
