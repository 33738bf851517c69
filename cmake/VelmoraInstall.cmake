# Install rules that need every target defined, and the Debian package (cpack -G DEB; see
# scripts/package).

# The tray plug-in, when this tree builds it: found by the program in lib/velmora/plugins.
if(TARGET velmora-tray)
  set_target_properties(velmora-tray PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  install(TARGETS velmora-tray LIBRARY DESTINATION ${VELMORA_INSTALL_LIBDIR}/plugins NAMELINK_SKIP)
endif()

set(CPACK_PACKAGE_NAME "velmora")
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora <velmora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Softphone for a hosted business telephone service")
set(CPACK_PACKAGE_DESCRIPTION "Desktop softphone for the agents and extensions of a hosted business\ntelephone service: calls over SIP with verified TLS, the call history, the people\nand the profile of the account.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private library is ours: dpkg-shlibdeps looks for it here rather than in a package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/src/platform")
# What the program loads without an ELF naming it: the QML modules it imports, the platform and
# SVG plug-ins of Qt, the symbol font, the system CA bundle its SIP trust store comes from.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, qml6-module-qtqml, libqt6svg6, fonts-material-design-icons-iconfont, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, pulseaudio | pipewire-pulse, sound-theme-freedesktop")
include(CPack)
