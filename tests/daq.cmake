veltra_add_test(tst_receiverprotocol SOURCES tst_receiverprotocol.cpp
    LIBS veltra_daq LABELS daq unit)
