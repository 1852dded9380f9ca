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
    void startFailureSaysWhatStandsThere_data();
    void startFailureSaysWhatStandsThere();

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

Q_DECLARE_METATYPE(GameProblem::Kind)

void tst_GameLocator::startFailureSaysWhatStandsThere_data()
{
    QTest::addColumn<QString>("inBridgeDir"); // what stands at the game's name beside the bridge
    QTest::addColumn<QString>("onPath"); // and in the PATH entry
    QTest::addColumn<GameProblem::Kind>("kind");
    QTest::addColumn<QString>("where"); // b: beside the bridge, p: on PATH, empty: nowhere

    QTest::newRow("nothing anywhere") << ""
                                      << "" << GameProblem::NotFound << "";
    QTest::newRow("a folder on PATH") << ""
                                      << "folder" << GameProblem::IsDirectory << "p";
    QTest::newRow("a file that may not run, beside the bridge")
        << "plain"
        << "" << GameProblem::NotExecutable << "b";
    // In search order: the bridge's folder comes first.
    QTest::newRow("a folder beside, a plain file on PATH")
        << "folder"
        << "plain" << GameProblem::IsDirectory << "b";
    // Found and executable, yet it did not start: the system's reason is all there is.
    QTest::newRow("a program that failed") << ""
                                           << "program" << GameProblem::FailedToStart << "p";
}

void tst_GameLocator::startFailureSaysWhatStandsThere()
{
    QFETCH(QString, inBridgeDir);
    QFETCH(QString, onPath);
    QFETCH(GameProblem::Kind, kind);
    QFETCH(QString, where);

    QTemporaryDir bridgeDir, pathDir;
    QVERIFY(bridgeDir.isValid() && pathDir.isValid());
    const auto place = [](const QString &directory, const QString &what) {
        if (what == QLatin1String("folder"))
            QVERIFY(QDir(directory).mkdir(GameFile));
        else if (what == QLatin1String("plain"))
            writeProgram(directory, false);
        else if (what == QLatin1String("program"))
            writeProgram(directory, true);
    };
    place(bridgeDir.path(), inBridgeDir);
    place(pathDir.path(), onPath);
    if (QTest::currentTestFailed())
        return;
    qputenv("PATH", QDir::toNativeSeparators(pathDir.path()).toLocal8Bit());

    const gamelocator::GameSearch search = gamelocator::searchGame(Game, bridgeDir.path());
    QCOMPARE(search.folders, QStringList({ bridgeDir.path(), pathDir.path() }));
    const QString reason = QStringLiteral("the system's reason");
    const GameProblem problem = gamelocator::describeStartFailure(search, reason);
    QCOMPARE(problem.kind, kind);
    QCOMPARE(problem.program, Game);
    QCOMPARE(problem.searched, search.folders);
    QCOMPARE(problem.reason, kind == GameProblem::FailedToStart ? reason : QString());
    if (where.isEmpty()) {
        QVERIFY(problem.path.isEmpty());
        return;
    }
    const QString folder = where == QLatin1String("b") ? bridgeDir.path() : pathDir.path();
    // Windows: the plain file is the one without the program suffix.
    const bool plain = kind == GameProblem::NotExecutable;
    QCOMPARE(QDir::cleanPath(problem.path), QDir(folder).filePath(plain ? Game : GameFile));
}

QTEST_APPLESS_MAIN(tst_GameLocator)
#include "tst_gamelocator.moc"
