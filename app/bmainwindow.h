#pragma once

#include "portdiscovery.h"

#include <QMainWindow>

class BAppController;

namespace Ui {
class BMainWindow;
}

// The program's only window: the logo above the receiver's state and port name.
class BMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit BMainWindow(QWidget *parent = nullptr);
    // Takes the receiver from the given port list instead of the system's; with reconnect
    // false, a receiver lost during the run is not looked for again.
    explicit BMainWindow(PortLister ports, QWidget *parent = nullptr);
    BMainWindow(PortLister ports, bool reconnect, QWidget *parent = nullptr);
    ~BMainWindow() override;

    // Stand-in until the run's end decides it: always an ordinary end.
    int exitCode() const { return 0; }

private:
    friend class tst_BMainWindow;

    Ui::BMainWindow *ui;
    BAppController *controller;
};
