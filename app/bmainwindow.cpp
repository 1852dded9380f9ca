#include "bmainwindow.h"

#include "bappcontroller.h"
#include "ui_bmainwindow.h"

BMainWindow::BMainWindow(QWidget *parent)
    : BMainWindow(&portdiscovery::systemPorts, parent)
{ }

BMainWindow::BMainWindow(PortLister ports, QWidget *parent)
    : BMainWindow(std::move(ports), true, parent)
{ }

BMainWindow::BMainWindow(PortLister ports, bool reconnect, QWidget *parent)
    : BMainWindow(std::move(ports), reconnect, QString(), parent)
{ }

BMainWindow::BMainWindow(
    PortLister ports, bool reconnect, const QString &namedPort, QWidget *parent)
    : BMainWindow(std::move(ports), reconnect, namedPort, AcquisitionSource(), parent)
{ }

BMainWindow::BMainWindow(PortLister ports, bool reconnect, const QString &namedPort,
    const AcquisitionSource &source, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::BMainWindow)
{
    ui->setupUi(this);
    controller = new BAppController(ui, this, std::move(ports), reconnect, namedPort, source);
}

BMainWindow::~BMainWindow()
{
    // The controller's shutdown waits for the worker threads; the form it draws on must
    // outlive that, so it goes before the form rather than with the window's children.
    delete controller;
    delete ui;
}

int BMainWindow::exitCode() const
{
    return controller->exitCode();
}

void BMainWindow::noteEndRequest(int signalNumber)
{
    controller->noteEndRequest(signalNumber);
}
