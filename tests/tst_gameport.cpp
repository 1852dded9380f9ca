/*
 * Tests the look at the game's port in two ways: against a real UDP socket, and against holder
 * records filled in by hand. In the first, the test process binds a loopback port itself, so the
 * pid, program and folder to expect are its own. In the second, table rows of path strings go
 * straight to the decision whether a holder is the game; nothing is bound or started for them.
 */
#include "gameport.h"
#include "loopbackport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUdpSocket>
#include <QtTest>

// The look at the game's port before a launch: free or held, by whom, and whether the holder
// is a copy of the game.
class tst_GamePort : public QObject
{
    Q_OBJECT
private slots:
    void heldPortNamesItsHolder();
    void isGame_data();
    void isGame();
};

void tst_GamePort::heldPortNamesItsHolder()
{
    const quint16 port = loopbackport::unusedUdpPort();
    // Binding to port 0 lets the system choose a port, so the holder would sit on another port
    // than the one asked about.
    QVERIFY(port != 0);
    QVERIFY(gameport::isFree(port));
    // Pid 0 stands for no holder.
    QCOMPARE(gameport::holderOf(port).pid, qint64(0));

    QUdpSocket holder;
    // As a game binds it: without sharing.
    QVERIFY(holder.bind(
        QHostAddress(QHostAddress::LocalHost), port, QAbstractSocket::DontShareAddress));
    QVERIFY(!gameport::isFree(port));
    const gameport::Holder found = gameport::holderOf(port);
    QCOMPARE(found.pid, QCoreApplication::applicationPid());
    // Canonical paths on both sides: the same file may be reached through a symbolic link, which a
    // plain string comparison would call different.
    QCOMPARE(QFileInfo(found.program).canonicalFilePath(),
        QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
#ifndef Q_OS_WIN
    QCOMPARE(QFileInfo(found.workingFolder).canonicalFilePath(),
        QFileInfo(QDir::currentPath()).canonicalFilePath());
#endif
    // The probe took nothing from the holder.
    QVERIFY(holder.state() == QAbstractSocket::BoundState);
}

void tst_GamePort::isGame_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("found"); // what the search found
    QTest::addColumn<QString>("workingFolder"); // the holder's
    QTest::addColumn<bool>("game");

    QTest::newRow("the program found") << "/opt/games/bin/VeltraS" << QStringList()
                                       << "/opt/games/bin/VeltraS" << QString() << true;
    QTest::newRow("another copy of the game's name")
        << "/home/user/old/VeltraS" << QStringList() << "/opt/games/bin/VeltraS" << QString()
        << true;
    // A suffix after a dot still counts as the game's name, although neither the folder nor the
    // file name equals what was found.
    QTest::newRow("an engine's build name") << "/opt/games/VeltraS.x86_64" << QStringList()
                                            << "/opt/games/bin/VeltraS" << QString() << true;
    QTest::newRow("a script found, its interpreter holds the port")
        << "/usr/bin/python3.11" << QStringList { "python3", "/opt/games/bin/VeltraS" }
        << "/opt/games/bin/VeltraS" << QString() << true;
    QTest::newRow("another program")
        << "/usr/bin/python3.11" << QStringList { "python3", "/home/user/receiver.py" }
        << "/opt/games/bin/VeltraS" << QString() << false;
    // Neither the program nor "game.py" names the found file. What decides is the working folder,
    // /opt/games/bin, which is the folder of the found file; the next row changes only that folder
    // and expects false.
    QTest::newRow("a script that handed over to its interpreter, in the game's folder")
        << "/usr/bin/python3.11" << QStringList { "python3", "game.py" } << "/opt/games/bin/VeltraS"
        << "/opt/games/bin" << true;
    QTest::newRow("another program in another folder")
        << "/usr/bin/python3.11" << QStringList { "python3", "game.py" } << "/opt/games/bin/VeltraS"
        << "/home/user" << false;
    // "VeltraSetup" begins with all of "VeltraS", so comparing beginnings alone would take it for
    // the game.
    QTest::newRow("a program of a longer name")
        << "/opt/games/VeltraSetup" << QStringList() << QString() << QString() << false;
    // Program and found path are both empty here: two empty strings must not count as a match.
    QTest::newRow("the system does not tell")
        << QString() << QStringList() << QString() << QString() << false;
#ifdef Q_OS_WIN
    QTest::newRow("Windows: names are not case-sensitive")
        << "C:\\Games\\veltras.EXE" << QStringList() << "C:/Program Files/Veltra/VeltraS.exe"
        << QString() << true;
#endif
}

void tst_GamePort::isGame()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, found);
    QFETCH(QString, workingFolder);
    QFETCH(bool, game);
    gameport::Holder holder;
    holder.pid = 4242;
    holder.program = program;
    holder.arguments = arguments;
    holder.workingFolder = workingFolder;
    gamelocator::GameSearch search;
    search.program = QStringLiteral("VeltraS");
    search.found = found;
    QCOMPARE(gameport::isGame(holder, search), game);
}

QTEST_GUILESS_MAIN(tst_GamePort)
#include "tst_gameport.moc"
