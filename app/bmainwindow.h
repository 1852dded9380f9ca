#pragma once

#include "portdiscovery.h"
#include "workerthreads.h"

#include <QMainWindow>
#include <QString>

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
    // namedPort: the port named on the command line, which the list holds if it exists;
    // the receiver error box names it when it does not.
    BMainWindow(
        PortLister ports, bool reconnect, const QString &namedPort, QWidget *parent = nullptr);
    // source: where the receiver's data comes from (a replay, the simulator) and what records it.
    BMainWindow(PortLister ports, bool reconnect, const QString &namedPort,
        const AcquisitionSource &source, QWidget *parent = nullptr);
    ~BMainWindow() override;

    // What the program exits with once the event loop has ended (the controller's code).
    int exitCode() const;
    // The system asked the run to end (a signal); the run's summary says so.
    void noteEndRequest(int signalNumber);

private:
    Ui::BMainWindow *ui;
    BAppController *controller;
};
