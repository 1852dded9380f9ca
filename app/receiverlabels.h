#pragma once

#include "receiverstate.h"

class QLabel;

namespace Ui {
class BMainWindow;
}

// Draws what the receiver's state shows onto the window's form: the status label, the port
// label (elided in the middle, the full path as its tooltip) and a note line under them, each
// label keeping one width whatever it says. Changes of the status text and the note go to the
// log, which support and tests read.
class ReceiverLabels
{
public:
    explicit ReceiverLabels(Ui::BMainWindow *ui);

    void draw(const ReceiverDisplay &shown);

private:
    void fixWidths();
    QString elidedPortText(const QString &text) const;

    Ui::BMainWindow *ui;
    QLabel *note = nullptr; // a child of the form's central widget
};
