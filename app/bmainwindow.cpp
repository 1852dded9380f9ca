#include "bmainwindow.h"

#include "bappcontroller.h"
#include "ui_bmainwindow.h"

BMainWindow::BMainWindow(QWidget *parent)
    : BMainWindow(&portdiscovery::systemPorts, parent)
{ }

BMainWindow::BMainWindow(PortLister ports, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::BMainWindow)
{
    ui->setupUi(this);
    controller = new BAppController(ui, this, std::move(ports));
}

BMainWindow::~BMainWindow()
{
    delete ui;
}
