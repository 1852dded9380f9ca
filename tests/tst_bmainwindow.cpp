/*
 * Checks the main window twice over: as the bare generated form, set up on a plain QMainWindow,
 * and as the finished BMainWindow, whose constructor puts its own texts on that form. Each test
 * builds its own window on the stack or heap, so no state passes between tests and their order
 * does not matter. The windows are neither shown nor given an event loop by the tests, so what is
 * compared is what construction, resizing or destruction leaves behind at once. Qt Test runs a
 * function with a matching _data slot once for each row.
 */
#include "bappcontroller.h"
#include "bmainwindow.h"
#include "ui_bmainwindow.h"

#include <QGridLayout>
#include <QLabel>
#include <QtTest>

class tst_BMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void formObjects_data();
    void formObjects();
    void layoutAndFonts();
    void initialTexts();
    void sizeLimits_data();
    void sizeLimits();
    void noReceiverIsShownBeforeTheWindowAppears();
    void formOutlivesTheControllersShutdown();
};

// Handed to BMainWindow as its source of ports, so the results do not depend on the serial devices
// of the machine running the tests.
static QList<PortDescription> noPorts()
{
    return {};
}

void tst_BMainWindow::formObjects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry"); // null: placed by the layout

    QTest::newRow("central widget") << "centralWidget"
                                    << "QWidget"
                                    << "BMainWindow" << QRect();
    // The logo below covers y 10 to 310 (10 + 301 rows), so this strip at y 320 starts 9 pixels
    // under it and ends at 340, inside the window's height of 360.
    QTest::newRow("layout widget") << "layoutWidget"
                                   << "QWidget"
                                   << "centralWidget" << QRect(10, 320, 391, 21);
    QTest::newRow("status label") << "RecieverStatus_lbl"
                                  << "QLabel"
                                  << "layoutWidget" << QRect();
    QTest::newRow("port label") << "RecieverCOM_lbl"
                                << "QLabel"
                                << "layoutWidget" << QRect();
    QTest::newRow("logo") << "label"
                          << "QLabel"
                          << "centralWidget" << QRect(10, 10, 391, 301);
}

void tst_BMainWindow::formObjects()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);

    BMainWindow window(&noPorts);
    QCOMPARE(window.objectName(), QStringLiteral("BMainWindow"));
    // The search is recursive and would find the widget at any depth, which is why the parent's
    // name is compared as well.
    QWidget *widget = window.findChild<QWidget *>(name);
    // A failed QVERIFY returns from the test, so the lines below can dereference the pointer.
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parent()->objectName(), parentName);
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);
}

void tst_BMainWindow::layoutAndFonts()
{
    QMainWindow window;
    Ui::BMainWindow ui;
    ui.setupUi(&window);

    QCOMPARE(window.centralWidget(), ui.centralWidget);
    QCOMPARE(ui.gridLayout->objectName(), QStringLiteral("gridLayout"));
    QCOMPARE(ui.layoutWidget->layout(), ui.gridLayout);
    QCOMPARE(ui.gridLayout->spacing(), 6);
    QCOMPARE(ui.gridLayout->contentsMargins(), QMargins(0, 0, 0, 0));

    int row, column, rowSpan, columnSpan;
    ui.gridLayout->getItemPosition(
        ui.gridLayout->indexOf(ui.RecieverStatus_lbl), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QList<int>({ row, column, rowSpan, columnSpan }), QList<int>({ 0, 0, 1, 2 }));
    ui.gridLayout->getItemPosition(
        ui.gridLayout->indexOf(ui.RecieverCOM_lbl), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QList<int>({ row, column, rowSpan, columnSpan }), QList<int>({ 0, 2, 1, 1 }));

    QCOMPARE(ui.RecieverStatus_lbl->alignment(), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(ui.RecieverCOM_lbl->alignment(), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(ui.RecieverCOM_lbl->font().pointSize(), 8);
    // A default QFont is the application's font: this label sets none of its own, unlike the port
    // label with its 8 points.
    QCOMPARE(ui.RecieverStatus_lbl->font(), QFont());

    // The logo comes from the compiled-in resource and is stretched over the label.
    QVERIFY(ui.label->hasScaledContents());
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    const QPixmap logo = ui.label->pixmap(Qt::ReturnByValue);
#else
    const QPixmap logo = *ui.label->pixmap();
#endif
    // The pixmap keeps its own 311 rows while the label has 301, so scaling squeezes the picture
    // by 10 pixels in height when it is painted.
    QCOMPARE(logo.size(), QSize(391, 311));
    QVERIFY(logo.hasAlphaChannel());
    QCOMPARE(ui.label->size(), QSize(391, 301));
}

// These are the form's own texts. BMainWindow has replaced them by the time it is constructed:
// "Not present" has become "No receiver", and "NONE" has become "N/A".
void tst_BMainWindow::initialTexts()
{
    QMainWindow window;
    Ui::BMainWindow ui;
    ui.setupUi(&window);
    QCOMPARE(window.windowTitle(), QStringLiteral("Veltra"));
    QCOMPARE(ui.RecieverStatus_lbl->text(), QStringLiteral("Not present"));
    QCOMPARE(ui.RecieverCOM_lbl->text(), QStringLiteral("NONE"));
    QVERIFY(ui.label->text().isEmpty());
}

void tst_BMainWindow::sizeLimits_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("too small") << QSize(100, 100) << QSize(410, 360);
    QTest::newRow("wider within range") << QSize(425, 360) << QSize(425, 360);
    // Width may vary from 410 to 430 while height stays at 360, so 800 x 600 is cut on both axes.
    QTest::newRow("too wide and too tall") << QSize(800, 600) << QSize(430, 360);
    QTest::newRow("taller only") << QSize(410, 500) << QSize(410, 360);
}

void tst_BMainWindow::sizeLimits()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    BMainWindow window(&noPorts);
    QCOMPARE(window.size(), QSize(410, 360));
    // QWidget bounds the request by its minimum and maximum size within this call, so the result
    // can be read without showing the window.
    window.resize(requested);
    QCOMPARE(window.size(), expected);
}

void tst_BMainWindow::noReceiverIsShownBeforeTheWindowAppears()
{
    BMainWindow window(&noPorts);
    auto *status = window.findChild<QLabel *>(QStringLiteral("RecieverStatus_lbl"));
    auto *port = window.findChild<QLabel *>(QStringLiteral("RecieverCOM_lbl"));
    QVERIFY(status && port);
    QCOMPARE(status->text(), QStringLiteral("No receiver"));
    // Compared as text, so even a change of spacing in the style sheet fails here.
    QCOMPARE(status->styleSheet(), QStringLiteral("background-color: red"));
    QCOMPARE(port->text(), QStringLiteral("N/A"));
}

void tst_BMainWindow::formOutlivesTheControllersShutdown()
{
    // The controller asks the workers to finish from its destructor and then waits for them;
    // the form must still be there while it does (a sanitizer build sees it freed otherwise).
    auto *window = new BMainWindow(&noPorts);
    auto *controller = window->findChild<BAppController *>();
    auto *status = window->findChild<QLabel *>(QStringLiteral("RecieverStatus_lbl"));
    QVERIFY(controller && status);
    // Stays null if the signal is not emitted, which fails the final comparison too.
    QString shownAtShutdown;
    // The controller is its own receiver: its connections last until the QObject part is
    // destroyed, so a signal from its destructor still arrives, and directly when emitted in its
    // own thread.
    connect(controller, &BAppController::finish_threads, controller,
        [&] { shownAtShutdown = status->text(); });
    // The label is gone after this line, so its text has to be copied during the signal, not read
    // afterwards.
    delete window;
    QCOMPARE(shownAtShutdown, QStringLiteral("No receiver"));
}

QTEST_MAIN(tst_BMainWindow)
#include "tst_bmainwindow.moc"
