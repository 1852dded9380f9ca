# The fault matrix: the real bridge, run from outside, against misbehaving peers.
veltra_add_test(tst_faults SOURCES tst_faults.cpp faultfixtures.cpp faultfixtures.h
    hostilereceiver.cpp hostilereceiver.h
    LIBS veltra_e2eharness veltra_simframes veltra_testsupport veltra_app Qt::Network
        Qt::SerialPort
    LABELS e2e faults integration TIMEOUT 600 UDP)
