veltra_add_test(tst_gamelocator SOURCES tst_gamelocator.cpp
    LIBS veltra_runner LABELS runner unit)
veltra_add_test(tst_gameport SOURCES tst_gameport.cpp
    LIBS veltra_runner Qt::Network LABELS runner unit)
# A console game on Windows: a small program of its own as the game.
if(WIN32)
    add_executable(gameprobe gameprobe_win.cpp)
    # No runtime libraries to find beside the copy the test makes of it.
    if(MINGW)
        target_link_options(gameprobe PRIVATE -static)
    endif()
    target_link_libraries(gameprobe PRIVATE veltra_warnings)
    veltra_add_test(tst_gameconsole SOURCES tst_gameconsole.cpp
        LIBS veltra_runner Qt::Network LABELS runner integration)
    add_dependencies(tst_gameconsole gameprobe)
endif()
# Its stand-in games are shell scripts.
if(VELTRA_LINUX_TOOLS)
    veltra_add_test(tst_bprocessrunner SOURCES tst_bprocessrunner.cpp
        LIBS veltra_runner Qt::Network LABELS runner integration)
endif()

# The game's launch and its fate when the bridge goes, with the real bridge run from outside.
if(VELTRA_LINUX_TOOLS AND TARGET veltra_standin)
    veltra_add_test(tst_gamelaunch SOURCES tst_gamelaunch.cpp faultfixtures.cpp faultfixtures.h
        LIBS veltra_e2eharness veltra_testsupport Qt::Network
        LABELS runner e2e integration TIMEOUT 300 UDP)
    target_compile_definitions(tst_gamelaunch PRIVATE
        VELTRA_STANDIN="$<TARGET_FILE:veltra_standin>")
    add_dependencies(tst_gamelaunch veltra_standin)
endif()
