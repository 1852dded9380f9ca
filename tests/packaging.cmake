veltra_add_test(tst_logfile SOURCES tst_logfile.cpp
    LIBS veltra_app LABELS app unit)
