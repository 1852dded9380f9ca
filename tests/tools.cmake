veltra_add_test(tst_simframes SOURCES tst_simframes.cpp
    LIBS veltra_simframes LABELS tools unit)
