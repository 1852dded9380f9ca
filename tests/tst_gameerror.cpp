#include "gameerror.h"

#include <QtTest>

// The "Game error" box's text: what failed and where the game was looked for.
class tst_GameError : public QObject
{
    Q_OBJECT
private slots:
    void boxText_data();
    void boxText();
    void earlierGameHoldsThePort_data();
    void earlierGameHoldsThePort();
};

void tst_GameError::boxText_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("searched");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("expected");

    const QStringList folders { "/opt/veltra", "/usr/local/bin", "/usr/bin" };
    const QString footer = QStringLiteral(
        "The receiver's data is still sent; close the window to end the program.\n");
    const QString looked = QStringLiteral("Looked in the bridge's own folder:\n"
                                          "    /opt/veltra\n"
                                          "then in the folders of PATH:\n"
                                          "    /usr/local/bin\n"
                                          "    /usr/bin\n");

    QTest::newRow("not found") << int(GameProblem::NotFound) << QString() << folders << QString()
                               << "The game VeltraS was not found.\n" + looked + footer;
    QTest::newRow("not found, PATH empty")
        << int(GameProblem::NotFound) << QString() << QStringList { "/opt/veltra" } << QString()
        << "The game VeltraS was not found.\n"
           "Looked in the bridge's own folder:\n"
           "    /opt/veltra\n"
           "and in no folder of PATH.\n"
            + footer;
    QTest::newRow("a folder")
        << int(GameProblem::IsDirectory) << "/usr/local/bin/VeltraS" << folders << QString()
        << "The game VeltraS could not be started: /usr/local/bin/VeltraS is a folder, not a "
           "program.\n"
            + looked + footer;
    QTest::newRow("not executable")
        << int(GameProblem::NotExecutable) << "/opt/veltra/VeltraS" << folders << QString()
        << "The game VeltraS could not be started: /opt/veltra/VeltraS may not be run by this "
           "user.\n"
            + looked + footer;
    QTest::newRow("refused by the system")
        << int(GameProblem::FailedToStart) << "/opt/veltra/VeltraS" << folders
        << "Exec format error"
        << "The game VeltraS could not be started from /opt/veltra/VeltraS: Exec format "
           "error.\n"
            + looked + footer;
    QTest::newRow("refused, no reason, nothing searched")
        << int(GameProblem::FailedToStart) << QString() << QStringList() << QString()
        << "The game VeltraS could not be started from VeltraS: the system gave no reason.\n"
            + footer;
}

void tst_GameError::boxText()
{
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(QStringList, searched);
    QFETCH(QString, reason);
    QFETCH(QString, expected);
    GameProblem problem;
    problem.kind = GameProblem::Kind(kind);
    problem.program = QStringLiteral("VeltraS");
    problem.path = path;
    problem.searched = searched;
    problem.reason = reason;
    // Paths are shown as the system writes them (backslashes on Windows); the texts hold no
    // other slash.
    QCOMPARE(gameerror::boxText(problem), QDir::toNativeSeparators(expected));
}

void tst_GameError::earlierGameHoldsThePort_data()
{
    QTest::addColumn<qint64>("holderPid");
    QTest::addColumn<QString>("holderProgram");
    QTest::addColumn<QString>("expected");
    const QString footer = QStringLiteral(
        "The receiver's data is still sent; close the window to end the program.\n");
    QTest::newRow("the system names it")
        << qint64(4242) << "/opt/veltra/VeltraS"
        << "The game VeltraS was not started: an earlier game still holds its port 65420: pid "
           "4242 (/opt/veltra/VeltraS). It may have been left running by a Veltra that was "
           "ended abruptly.\n"
           "End that program, then start Veltra again.\n"
            + footer;
    QTest::newRow("only its pid")
        << qint64(4242) << QString()
        << "The game VeltraS was not started: an earlier game still holds its port 65420: pid "
           "4242. It may have been left running by a Veltra that was ended abruptly.\n"
           "End that program, then start Veltra again.\n"
            + footer;
}

// The folders searched do not matter here: the game was found, and another copy of it runs.
void tst_GameError::earlierGameHoldsThePort()
{
    QFETCH(qint64, holderPid);
    QFETCH(QString, holderProgram);
    QFETCH(QString, expected);
    GameProblem problem;
    problem.kind = GameProblem::PortHeld;
    problem.program = QStringLiteral("VeltraS");
    problem.path = holderProgram;
    problem.searched = QStringList { "/opt/veltra", "/usr/bin" };
    problem.port = 65420;
    problem.holderPid = holderPid;
    QCOMPARE(gameerror::boxText(problem), QDir::toNativeSeparators(expected));
}

QTEST_APPLESS_MAIN(tst_GameError)
#include "tst_gameerror.moc"
