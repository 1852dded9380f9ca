veltra_add_test(tst_gamewire SOURCES tst_gamewire.cpp
    LIBS veltra_standin_wire LABELS standin unit)
