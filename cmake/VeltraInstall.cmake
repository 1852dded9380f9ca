# Install rules and the packages for the bridge: the Debian package (cpack -G DEB) on Linux,
# a ZIP archive and an NSIS installer on Windows. Only the bridge and what a desktop needs to
# offer it ship: the receiver simulator and the stand-in game are development tools and stay
# out.

set(_veltra_packaging "${CMAKE_CURRENT_LIST_DIR}/../packaging")
set(_veltra_docs "${CMAKE_CURRENT_LIST_DIR}/../docs")
set(VELTRA_APP_ID "org.veltra.Veltra")

set(CPACK_PACKAGE_NAME "veltra")
set(CPACK_PACKAGE_VENDOR "Veltra")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge between a balance-plate receiver and the training game")
set(CPACK_PACKAGE_CONTACT "Veltra maintainers <maintainers@veltra.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_LIST_DIR}/../LICENSE")

if(WIN32)
    # Everything in one folder: the program, the Qt libraries and plugins windeployqt puts
    # beside it, the licence and the Windows guide.
    install(TARGETS veltra RUNTIME DESTINATION .)
    install(FILES "${CMAKE_CURRENT_LIST_DIR}/../LICENSE" DESTINATION . RENAME LICENSE.txt)
    install(FILES "${_veltra_docs}/windows.md" DESTINATION .)
    # windeployqt comes with the Qt installation (the Qt installer's, not a distribution's);
    # without it the Qt libraries must be copied by hand. No translation is ever loaded.
    get_target_property(_veltra_qmake Qt${QT_VERSION_MAJOR}::qmake IMPORTED_LOCATION)
    get_filename_component(_veltra_qt_bin "${_veltra_qmake}" DIRECTORY)
    find_program(VELTRA_WINDEPLOYQT windeployqt HINTS "${_veltra_qt_bin}" NO_DEFAULT_PATH)
    if(VELTRA_WINDEPLOYQT)
        install(CODE "
            execute_process(
                COMMAND \"${VELTRA_WINDEPLOYQT}\" --no-translations
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:veltra>\"
                RESULT_VARIABLE _veltra_deployed)
            if(NOT _veltra_deployed EQUAL 0)
                message(FATAL_ERROR \"windeployqt failed (\${_veltra_deployed})\")
            endif()")
    else()
        message(WARNING "windeployqt not found beside ${_veltra_qmake}: the install step will not "
                        "copy the Qt libraries")
    endif()

    set(CPACK_GENERATOR "ZIP;NSIS")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Veltra")
    set(CPACK_NSIS_DISPLAY_NAME "Veltra")
    set(CPACK_NSIS_PACKAGE_NAME "Veltra ${PROJECT_VERSION}")
    set(CPACK_NSIS_MUI_ICON "${_veltra_packaging}/windows/veltra.ico")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "veltra.exe")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    # A shortcut in the start menu: the program is started there, not from a console.
    set(CPACK_PACKAGE_EXECUTABLES "veltra" "Veltra")
    include(CPack)
    return()
endif()

# The Debian package is named veltra, so its documents go where dpkg expects them.
set(CMAKE_INSTALL_DOCDIR "share/doc/veltra" CACHE PATH "Documentation (DOCDIR)")
include(GNUInstallDirs)

# Relative to the prefix: /usr/lib/udev/rules.d for the package. udev reads no rules under
# /usr/local, so a hand install there must copy the rule to /etc/udev/rules.d itself.
set(VELTRA_UDEV_RULES_DIR "lib/udev/rules.d" CACHE PATH "Where the receiver's udev rule goes")

install(TARGETS veltra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES "${_veltra_packaging}/${VELTRA_APP_ID}.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${_veltra_packaging}/${VELTRA_APP_ID}.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Made once from resources/veltra_logo.png: the logo's opaque part fitted, centred, into a
# transparent square.
foreach(size IN ITEMS 48 64 128 256)
    install(FILES "${_veltra_packaging}/icons/${VELTRA_APP_ID}-${size}.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${VELTRA_APP_ID}.png)
endforeach()
install(FILES "${_veltra_packaging}/60-veltra-receiver.rules" DESTINATION ${VELTRA_UDEV_RULES_DIR})
install(FILES "${CMAKE_CURRENT_LIST_DIR}/../README.md" "${_veltra_docs}/install.md"
        "${_veltra_docs}/receiver-on-linux.md"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence in the machine-readable form Debian asks for.
install(FILES "${_veltra_packaging}/debian/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# CPack puts the summary first and indents these lines itself; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Veltra finds the balance-plate receiver (an FTDI USB serial device) among the
serial ports, reads its data frames and hands the plate data to the training
game over local UDP. It starts the game and ends when the game ends.

The package's udev rule gives the user logged in at the computer access to the
receiver, keeps ModemManager away from it and sets its latency timer.")
# dpkg-shlibdeps turns the libraries the binary links (Qt's among them) into dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The rule needs udev to act; without it the bridge still runs for members of dialout.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_veltra_packaging}/debian/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
