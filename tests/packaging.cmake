veltra_add_test(tst_logfile SOURCES tst_logfile.cpp
    LIBS veltra_app LABELS app unit)
# A second process on the same log file, for tst_logfile.
add_executable(veltra-test-logwriter logwriter.cpp)
target_link_libraries(veltra-test-logwriter PRIVATE veltra_app veltra_warnings)
add_dependencies(tst_logfile veltra-test-logwriter)
target_compile_definitions(tst_logfile PRIVATE
    VELTRA_LOGWRITER="$<TARGET_FILE:veltra-test-logwriter>")
