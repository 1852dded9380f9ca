# The session's recording, replay and simulated receiver, on driven clocks.
veltra_add_test(tst_recording SOURCES tst_recording.cpp sessionfixture.h simformula.h
    LIBS veltra_session LABELS session unit TIMEOUT 120)
veltra_add_test(tst_replaydevice SOURCES tst_replaydevice.cpp sessionfixture.h
    LIBS veltra_session LABELS session unit)
veltra_add_test(tst_simulateddevice SOURCES tst_simulateddevice.cpp simformula.h
    LIBS veltra_session LABELS session unit)
# A disk that fills up: a small tmpfs, mounted where the test runs as root.
if(VELTRA_LINUX_TOOLS)
    veltra_add_test(tst_recordingdisk SOURCES tst_recordingdisk.cpp sessionfixture.h
        LIBS veltra_session LABELS session integration TIMEOUT 120)
endif()
# The recording of a simulated session, for the Python reader's test and to measure the
# recording's size; the reader's test runs it and checks the frames against the formula.
add_executable(veltra-recording-sample recordingsample.cpp sessionfixture.h)
target_include_directories(veltra-recording-sample PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltra-recording-sample PRIVATE veltra_session veltra_warnings)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME clients_python_recording COMMAND ${Python3_EXECUTABLE} -m unittest -v
        test_recording WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/clients/python)
    set_tests_properties(clients_python_recording PROPERTIES LABELS "session;clients;unit"
        TIMEOUT 120 ENVIRONMENT
        "PYTHONDONTWRITEBYTECODE=1;VELTRA_RECORDING_SAMPLE=$<TARGET_FILE:veltra-recording-sample>")
endif()
