# The live-path benchmark as a smoke check: a few seconds of the real bridge on the receiver
# simulator, checking only that data flowed at about 200 datagrams a second. Never timings:
# the figures live in the report that scripts/bench writes.
if(TARGET veltra-bench)
    veltra_udp_test(bench_livepath_smoke
        COMMAND $<TARGET_FILE:veltra-bench> --smoke --veltra $<TARGET_FILE:veltra>
                --sim $<TARGET_FILE:veltra-receiver-sim> --bind-wait 60)
    set_tests_properties(bench_livepath_smoke PROPERTIES
        LABELS "bench" TIMEOUT 120 SKIP_RETURN_CODE 77
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

veltra_add_test(tst_realtimepolicy SOURCES tst_realtimepolicy.cpp
    LIBS veltra_daq LABELS daq unit)
