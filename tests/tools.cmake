veltra_add_test(tst_simframes SOURCES tst_simframes.cpp
    LIBS veltra_simframes LABELS tools unit)
# The simulator binary itself, driven through the harness on a real pseudo-terminal.
veltra_add_test(tst_receiversim SOURCES tst_receiversim.cpp
    LIBS veltra_e2eharness veltra_simframes LABELS tools integration)

# The demo's replug, headless on this build (no package check, no rebuild).
veltra_udp_test(demo_replug COMMAND ${CMAKE_COMMAND}
    -DDEMO=${PROJECT_SOURCE_DIR}/scripts/demo -DREPLUG=ON
    -P ${CMAKE_CURRENT_SOURCE_DIR}/rundemo.cmake)
set_tests_properties(demo_replug PROPERTIES LABELS demo TIMEOUT 240
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELTRA_BUILD_DIR=${CMAKE_BINARY_DIR}")
