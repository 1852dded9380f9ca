veltra_add_test(tst_portdiscovery SOURCES tst_portdiscovery.cpp
    LIBS veltra_app LABELS app unit)
veltra_add_test(tst_hardwareid SOURCES tst_hardwareid.cpp
    LIBS veltra_app LABELS app unit)
veltra_add_test(tst_bmainwindow SOURCES tst_bmainwindow.cpp
    LIBS veltra_app veltra_resources LABELS app widgets)
veltra_add_test(tst_bappcontroller SOURCES tst_bappcontroller.cpp
    LIBS veltra_app LABELS app widgets)
veltra_add_test(tst_receivererror SOURCES tst_receivererror.cpp
    LIBS veltra_app veltra_resources LABELS app widgets)
# The receiver on a pseudo-terminal, signals raised at the test itself.
if(VELTRA_LINUX_TOOLS)
    veltra_add_test(tst_shutdown SOURCES tst_shutdown.cpp
        LIBS veltra_app veltra_resources veltra_testsupport
        LABELS app integration TIMEOUT 120 UDP)
endif()
