veltra_add_test(tst_receiverprotocol SOURCES tst_receiverprotocol.cpp
    LIBS veltra_daq LABELS daq unit)
veltra_add_test(tst_activitywindow SOURCES tst_activitywindow.cpp
    LIBS veltra_daq LABELS daq unit)
veltra_add_test(tst_gamelink SOURCES tst_gamelink.cpp
    LIBS veltra_daq LABELS daq unit)
# The receiver on a pseudo-terminal.
if(VELTRA_LINUX_TOOLS)
    veltra_add_test(tst_bdaq SOURCES tst_bdaq.cpp
        LIBS veltra_daq veltra_testsupport LABELS daq integration TIMEOUT 240)
    veltra_add_test(tst_allocations SOURCES tst_allocations.cpp sessionfixture.h
        LIBS veltra_daq veltra_session veltra_testsupport LABELS daq session unit)
endif()
veltra_add_test(tst_serialqueryschedule SOURCES tst_serialqueryschedule.cpp
    LIBS veltra_daq LABELS daq unit)
veltra_add_test(tst_dataflowwatch SOURCES tst_dataflowwatch.cpp
    LIBS veltra_daq LABELS daq unit)
if(VELTRA_LINUX_TOOLS)
    veltra_add_test(tst_serialdevice SOURCES tst_serialdevice.cpp
        LIBS veltra_daq veltra_testsupport LABELS daq unit)
endif()
veltra_add_test(tst_replyscanner SOURCES tst_replyscanner.cpp
    LIBS veltra_daq LABELS daq unit)
veltra_add_test(tst_receiverexchange SOURCES tst_receiverexchange.cpp
    LIBS veltra_daq LABELS daq unit)
veltra_add_test(tst_acquisitioncycle SOURCES tst_acquisitioncycle.cpp
    LIBS veltra_daq LABELS daq unit)
veltra_add_test(tst_receiverport SOURCES tst_receiverport.cpp fakereceiverdevice.h
    LIBS veltra_daq LABELS daq unit)
# The serial device's Win32 half against a simulated receiver behind a COM port (under Wine,
# scripts/stages/windows-build.sh maps one).
if(WIN32)
    veltra_add_test(tst_serialdevice_win SOURCES tst_serialdevice_win.cpp
        LIBS veltra_daq LABELS daq integration)
endif()
veltra_add_test(tst_streamstats SOURCES tst_streamstats.cpp
    LIBS veltra_daq LABELS daq unit)
veltra_add_test(tst_burstwatch SOURCES tst_burstwatch.cpp
    LIBS veltra_daq LABELS daq unit)
veltra_add_test(tst_framecounter SOURCES tst_framecounter.cpp
    LIBS veltra_daq LABELS daq unit)
# A fake sysfs tree, with the symbolic links the kernel makes: Linux's way of telling the timer.
if(NOT WIN32)
    veltra_add_test(tst_latencytimer SOURCES tst_latencytimer.cpp
        LIBS veltra_daq LABELS daq unit)
endif()
