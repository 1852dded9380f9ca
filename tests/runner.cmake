veltra_add_test(tst_gamelocator SOURCES tst_gamelocator.cpp
    LIBS veltra_runner LABELS runner unit)
veltra_add_test(tst_gameport SOURCES tst_gameport.cpp
    LIBS veltra_runner Qt::Network LABELS runner unit)
# Its stand-in games are shell scripts.
if(VELTRA_LINUX_TOOLS)
    veltra_add_test(tst_bprocessrunner SOURCES tst_bprocessrunner.cpp
        LIBS veltra_runner Qt::Network LABELS runner integration)
endif()
