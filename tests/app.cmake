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
    # A named port listed while its device is gone, with the real worker behind the window.
    veltra_add_test(tst_receiverwatch SOURCES tst_receiverwatch.cpp
        LIBS veltra_app veltra_resources veltra_testsupport
        LABELS app integration TIMEOUT 120 UDP)
endif()
veltra_add_test(tst_recoveryschedule SOURCES tst_recoveryschedule.cpp
    LIBS veltra_app LABELS app unit)
veltra_add_test(tst_gameerror SOURCES tst_gameerror.cpp
    LIBS veltra_app LABELS app unit)
# The command line, checked alone and by running the real program without a display.
veltra_add_test(tst_commandline SOURCES tst_commandline.cpp
    LIBS veltra_app LABELS app unit)
target_compile_definitions(tst_commandline PRIVATE VELTRA_BIN="$<TARGET_FILE:veltra>"
    VELTRA_RECORDING_SAMPLE="$<TARGET_FILE:veltra-recording-sample>")
add_dependencies(tst_commandline veltra veltra-recording-sample)
# --diagnose run as support runs it, against the receiver simulator on a pseudo-terminal.
if(VELTRA_LINUX_TOOLS)
    veltra_add_test(tst_diagnose SOURCES tst_diagnose.cpp
        LIBS veltra_e2eharness LABELS app integration TIMEOUT 180 UDP)
endif()
veltra_add_test(tst_diagnosis SOURCES tst_diagnosis.cpp
    LIBS veltra_app LABELS app unit)
veltra_add_test(tst_streamprobe SOURCES tst_streamprobe.cpp
    LIBS veltra_app LABELS app unit)
# The receiver's source chosen by the command line, and the window run on the simulator and on a
# replay (on Windows the stage runs both from outside, under Wine).
if(VELTRA_LINUX_TOOLS)
    veltra_add_test(tst_devicechoice SOURCES tst_devicechoice.cpp sessionfixture.h
        LIBS veltra_app veltra_resources LABELS app session integration TIMEOUT 120 UDP)
endif()
