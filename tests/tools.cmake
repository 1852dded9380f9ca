veltra_add_test(tst_simframes SOURCES tst_simframes.cpp
    LIBS veltra_simframes LABELS tools unit)
# The simulator binary itself, driven through the harness on a real pseudo-terminal.
veltra_add_test(tst_receiversim SOURCES tst_receiversim.cpp
    LIBS veltra_e2eharness veltra_simframes LABELS tools integration)
