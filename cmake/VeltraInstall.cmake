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
    # Everything in one folder: the program with the Qt libraries, the platform plugin and
    # the compiler's runtime beside it, the licence and the Windows guide. The install rules
    # themselves choose what ships (windeployqt is not part of every Qt, Debian's qtbase
    # built for Windows among them), so the same set ships from any Qt: what the program
    # and its plugins import, and nothing else. No translation is ever loaded.
    install(TARGETS veltra RUNTIME DESTINATION .)
    install(FILES "${CMAKE_CURRENT_LIST_DIR}/../LICENSE" DESTINATION . RENAME LICENSE.txt)
    install(FILES "${_veltra_docs}/windows.md" "${_veltra_docs}/recording.md" DESTINATION .)

    # What ships beside the program, and its path in the install folder (for the strip).
    set(_veltra_qt Qt${QT_VERSION_MAJOR})
    set(_veltra_libraries)
    set(_veltra_shipped)
    foreach(module IN ITEMS Core Gui Widgets Network)
        list(APPEND _veltra_libraries "$<TARGET_FILE:${_veltra_qt}::${module}>")
        list(APPEND _veltra_shipped "$<TARGET_FILE_NAME:${_veltra_qt}::${module}>")
    endforeach()
    # Qt looks for its plugins in these folders beside the program: the platform plugin
    # (without it no window opens) and the native look (without it the widgets fall back to
    # Qt's plain Windows style).
    foreach(plugin IN ITEMS QWindowsIntegrationPlugin QWindowsVistaStylePlugin)
        if(TARGET ${_veltra_qt}::${plugin})
            get_target_property(_veltra_type ${_veltra_qt}::${plugin} QT_PLUGIN_TYPE)
            install(FILES "$<TARGET_FILE:${_veltra_qt}::${plugin}>" DESTINATION ${_veltra_type})
            list(APPEND _veltra_shipped
                 "${_veltra_type}/$<TARGET_FILE_NAME:${_veltra_qt}::${plugin}>")
        elseif(plugin STREQUAL "QWindowsIntegrationPlugin")
            message(FATAL_ERROR "${_veltra_qt} has no Windows platform plugin")
        endif()
    endforeach()

    if(MINGW)
        # MinGW's C++ runtime and its threads library, from the compiler that built the
        # program (and, for a matching kit, Qt).
        foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
            execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                            OUTPUT_VARIABLE _veltra_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT IS_ABSOLUTE "${_veltra_dll}" OR NOT EXISTS "${_veltra_dll}")
                message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
            endif()
            get_filename_component(_veltra_dll "${_veltra_dll}" REALPATH)
            list(APPEND _veltra_libraries "${_veltra_dll}")
            list(APPEND _veltra_shipped ${dll})
        endforeach()
    elseif(MSVC)
        set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
        include(InstallRequiredSystemLibraries)
    endif()
    install(FILES ${_veltra_libraries} DESTINATION .)

    # The DLLs come with their debug information (Debian's libstdc++-6.dll is 23.7 MB with
    # it, 2 MB without): a stripping install (cmake --install --strip, and cpack) strips
    # them as it strips the program.
    if(CMAKE_STRIP)
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                foreach(file IN ITEMS ${_veltra_shipped})
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\"
                                    RESULT_VARIABLE _veltra_stripped)
                    if(NOT _veltra_stripped EQUAL 0)
                        message(FATAL_ERROR \"cannot strip \${file} (\${_veltra_stripped})\")
                    endif()
                endforeach()
            endif()")
    endif()

    set(CPACK_GENERATOR "ZIP;NSIS")
    set(CPACK_STRIP_FILES ON)
    # Not versioned: the Start-menu folder, the install folder and the uninstall entry stay
    # the same from one release to the next, so that the next installer finds this one and
    # removes it first.
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Veltra")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Veltra")
    set(CPACK_NSIS_PACKAGE_NAME "Veltra")
    set(CPACK_NSIS_DISPLAY_NAME "Veltra")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    # A 64-bit installer for the 64-bit program: NSIS's default is a 32-bit one, which puts
    # it under "Program Files (x86)" and does not run at all on a system without 32-bit
    # support.
    # FileFunc.nsh for the installed size below.
    set(CPACK_NSIS_DEFINES "Target amd64-unicode
  !include FileFunc.nsh")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_MUI_ICON "${_veltra_packaging}/windows/veltra.ico")
    set(CPACK_NSIS_MUI_UNIICON "${_veltra_packaging}/windows/veltra.ico")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "veltra.exe")
    # A shortcut in the Start menu, to the program at the top of the install folder: the
    # program is started there, not from a console. Written out here (NSIS's single quotes
    # pass through CPack's configuration file unchanged) rather than through
    # CPACK_PACKAGE_EXECUTABLES, whose target is always "$INSTDIR\<folder>\veltra.exe" (bin
    # by default): with the folder ".", the shortcut's item list names the install folder
    # twice. The uninstaller runs the delete for the folder it recorded and for the one the
    # user chose; by then it has removed its own registry key, Software\Veltra\Veltra, and the
    # vendor's key above it goes too once nothing else is in it.
    set(CPACK_NSIS_CREATE_ICONS_EXTRA
        "  CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Veltra.lnk' '$INSTDIR\\\\veltra.exe'")
    set(CPACK_NSIS_DELETE_ICONS_EXTRA "  Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Veltra.lnk'
  DeleteRegKey /ifempty SHCTX 'Software\\\\${CPACK_PACKAGE_VENDOR}'")
    # What IT tools read from the uninstall entry beside CPack's own values: the silent
    # uninstall command, the install folder and the installed size in KiB (what Settings shows),
    # measured once everything, the uninstaller included, is in place.
    set(_veltra_uninstall_key
        "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "  WriteRegStr SHCTX '${_veltra_uninstall_key}' 'QuietUninstallString' '\\\"$INSTDIR\\\\Uninstall.exe\\\" /S'
  WriteRegStr SHCTX '${_veltra_uninstall_key}' 'InstallLocation' '$INSTDIR'
  \\\${GetSize} '$INSTDIR' '/S=0K' $0 $1 $2
  IntFmt $0 '0x%08X' $0
  WriteRegDWORD SHCTX '${_veltra_uninstall_key}' 'EstimatedSize' '$0'")
    # The uninstaller runs from a copy of itself in a folder of the Temp folder (~nsu1.tmp),
    # which it cannot delete while it runs: Windows deletes the copy at its next start, and
    # this asks it to delete the folder then too. Not when it runs in place (the installer's
    # removal of an older Veltra): that folder is the install folder.
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "  StrCmp '$EXEDIR' '$INSTDIR' +2 0
  RMDir /REBOOTOK '$EXEDIR'")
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
        "${_veltra_docs}/receiver-on-linux.md" "${_veltra_docs}/recording.md"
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
