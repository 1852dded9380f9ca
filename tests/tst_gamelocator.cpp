#include "gamelocator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Where the bridge takes the game from, with real files in temporary directories standing in
// for the bridge's directory, a PATH entry and the current directory.
class tst_GameLocator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void locate_data();
    void locate();

private:
    QByteArray originalPath;
    QString originalCwd;
};

namespace {

const QString Game = QStringLiteral("VeltraS");
// The program's file as the platform names an executable.
#ifdef Q_OS_WIN
const QString GameFile = Game + QStringLiteral(".exe");
#else
const QString GameFile = Game;
#endif

enum Where { Beside, OnPath, InCurrentDirectory };
enum Expected { FromBeside, FromPath, BareName, WouldBeBeside };

// On Windows the suffix is what makes a file executable: a program that is not executable is
// one without it.
void writeProgram(const QString &directory, bool executable)
{
#ifdef Q_OS_WIN
    QFile file(QDir(directory).filePath(executable ? GameFile : Game));
#else
    QFile file(QDir(directory).filePath(Game));
#endif
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    const QFile::Permissions readWrite = QFile::ReadOwner | QFile::WriteOwner;
    QVERIFY(file.setPermissions(executable ? readWrite | QFile::ExeOwner : readWrite));
}

} // namespace

Q_DECLARE_METATYPE(Expected)

void tst_GameLocator::initTestCase()
{
    originalPath = qgetenv("PATH");
    originalCwd = QDir::currentPath();
}

void tst_GameLocator::cleanup()
{
    qputenv("PATH", originalPath);
    QDir::setCurrent(originalCwd);
}

void tst_GameLocator::locate_data()
{
    QTest::addColumn<QString>("executableIn"); // letters: b beside, p on PATH, c current dir
    QTest::addColumn<bool>("besideIsExecutable");
    QTest::addColumn<bool>("dotOnPath");
    QTest::addColumn<Expected>("expected");

    QTest::newRow("beside and on PATH") << "bp" << true << false << FromBeside;
    QTest::newRow("only on PATH") << "p" << true << false << FromPath;
    QTest::newRow("beside but not executable") << "bp" << false << false << FromPath;
#ifdef Q_OS_WIN
    // There the process start would search the current directory for a bare name.
    QTest::newRow("nowhere") << "" << true << false << WouldBeBeside;
    QTest::newRow("only in the current directory") << "c" << true << false << WouldBeBeside;
#else
    QTest::newRow("nowhere") << "" << true << false << BareName;
    QTest::newRow("only in the current directory") << "c" << true << false << BareName;
#endif
    // A bare name would be looked up on PATH again by the process start, "." included.
    QTest::newRow("current directory, '.' on PATH") << "c" << true << true << WouldBeBeside;
    QTest::newRow("current directory before PATH") << "cp" << true << true << FromPath;
}

void tst_GameLocator::locate()
{
    QFETCH(QString, executableIn);
    QFETCH(bool, besideIsExecutable);
    QFETCH(bool, dotOnPath);
    QFETCH(Expected, expected);

    QTemporaryDir bridgeDir, pathDir, currentDir, emptyPathDir;
    QVERIFY(
        bridgeDir.isValid() && pathDir.isValid() && currentDir.isValid() && emptyPathDir.isValid());
    if (executableIn.contains(QLatin1Char('b')))
        writeProgram(bridgeDir.path(), besideIsExecutable);
    if (executableIn.contains(QLatin1Char('p')))
        writeProgram(pathDir.path(), true);
    if (executableIn.contains(QLatin1Char('c')))
        writeProgram(currentDir.path(), true);
    if (QTest::currentTestFailed())
        return;

    QVERIFY(QDir::setCurrent(currentDir.path()));
    QString path = QDir::toNativeSeparators(emptyPathDir.path()) + QDir::listSeparator()
        + QDir::toNativeSeparators(pathDir.path());
    if (dotOnPath)
        path.prepend(QStringLiteral(".") + QDir::listSeparator());
    qputenv("PATH", path.toLocal8Bit());

    const QString found = gamelocator::locateGame(Game, bridgeDir.path());
    switch (expected) {
    case FromBeside:
        QCOMPARE(found, QDir(bridgeDir.path()).filePath(GameFile));
        break;
    case FromPath:
        QCOMPARE(found, QDir(pathDir.path()).filePath(GameFile));
        break;
    case BareName:
        QCOMPARE(found, Game);
        break;
    case WouldBeBeside:
        QCOMPARE(found, QDir(bridgeDir.path()).filePath(Game));
        QVERIFY(!QFileInfo::exists(found));
        break;
    }
}

QTEST_APPLESS_MAIN(tst_GameLocator)
#include "tst_gamelocator.moc"
