# The real programs run from outside: simulator, bridge, a stub game and the demo script.
add_library(veltra_e2eharness STATIC e2eharness.cpp e2eharness.h)
target_include_directories(veltra_e2eharness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veltra_e2eharness PUBLIC Qt::Core Qt::Test PRIVATE veltra_warnings)
target_compile_definitions(veltra_e2eharness PUBLIC
    VELTRA_BIN="$<TARGET_FILE:veltra>"
    VELTRA_SIM="$<TARGET_FILE:veltra-receiver-sim>")
add_dependencies(veltra_e2eharness veltra veltra-receiver-sim)

veltra_add_test(tst_endtoend SOURCES tst_endtoend.cpp
    LIBS veltra_e2eharness veltra_simframes LABELS e2e integration TIMEOUT 900 UDP)

# One bridge per user session: the lock on its own, and real bridges side by side.
veltra_add_test(tst_singleinstance SOURCES tst_singleinstance.cpp
    LIBS veltra_app veltra_e2eharness LABELS e2e integration TIMEOUT 300 UDP)

# The README's first command, headless, on this build (no package check, no rebuild).
veltra_udp_test(demo COMMAND ${CMAKE_COMMAND}
    -DDEMO=${PROJECT_SOURCE_DIR}/scripts/demo
    -P ${CMAKE_CURRENT_SOURCE_DIR}/rundemo.cmake)
set_tests_properties(demo PROPERTIES LABELS demo TIMEOUT 240
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELTRA_BUILD_DIR=${CMAKE_BINARY_DIR}")

# The cable pulled and plugged in again: the real bridge on the simulator's link path.
veltra_add_test(tst_reconnect SOURCES tst_reconnect.cpp faultfixtures.cpp faultfixtures.h
    LIBS veltra_e2eharness veltra_simframes veltra_testsupport Qt::SerialPort
    LABELS e2e integration TIMEOUT 600 UDP)

# --simulate, --record and --replay from outside, against the documented frame formula.
veltra_add_test(tst_sessionrun SOURCES tst_sessionrun.cpp simformula.h
    LIBS veltra_e2eharness LABELS e2e session integration TIMEOUT 600 UDP)
target_compile_definitions(tst_sessionrun PRIVATE VELTRA_BIN="$<TARGET_FILE:veltra>")
