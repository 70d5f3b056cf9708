#pragma once

// Runs kestrin-cli on a data folder the way a script does: arguments, standard input, exit code and both outputs.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

struct CliResult
{
    int exitCode; // -1 when the program did not end normally
    QString out;
    QString err;
};

// Starts kestrin-cli on dataDir with args and hands it input, written out at once: a command holds the data folder
// while it waits for its password, so input left in this side's buffer would keep every other command waiting.
// childSetup, when given, runs in the child before the program starts.
inline void startCli(QProcess &p, const QString &dataDir, const QStringList &args, const QByteArray &input,
                     const std::function<void()> &childSetup = {})
{
    if (childSetup)
        p.setChildProcessModifier(childSetup);
    p.start(QStringLiteral(KESTRIN_CLI_PATH),
            QStringList{QStringLiteral("--datadir"), dataDir, QStringLiteral("--test-key-cost")} + args);
    p.write(input);
    p.waitForBytesWritten();
    p.closeWriteChannel();
}

inline CliResult finishCli(QProcess &p)
{
    if (!p.waitForFinished(240'000))
        qFatal("kestrin-cli did not finish");
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

inline CliResult runCli(const QString &dataDir, const QStringList &args, const QByteArray &input)
{
    QProcess p;
    startCli(p, dataDir, args, input);
    return finishCli(p);
}
