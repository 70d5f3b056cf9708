#include "env/DataFolderLock.h"

#include "env/KError.h"
#include "env/UkvUtils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

DataFolderLock::DataFolderLock(const QString &dataFolder)
    : m_folder(dataFolder), m_lock(fileName(dataFolder))
{
    // A window holds the lock for hours: only a dead holder makes a lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

QString DataFolderLock::fileName(const QString &dataFolder)
{
    return joinPath(dataFolder, QStringLiteral("Kestrin.lock"));
}

void DataFolderLock::acquire(int timeoutMs)
{
    if (!QDir().mkpath(m_folder))
        throw KError(QCoreApplication::translate("DataFolderLock", "Cannot create the folder \"%1\".").arg(m_folder));
    // QLockFile's own wait sleeps ever longer, up to seconds between tries: a folder freed at once would stay idle.
    constexpr int kPollMs = 50;
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_lock.tryLock(0)) {
        if (m_lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            fail();
        QThread::msleep(ulong(qMin<qint64>(kPollMs, deadline.remainingTime())));
    }
}

void DataFolderLock::fail() const
{
    qint64 pid = 0;
    QString host;
    QString program;
    if (m_lock.error() == QLockFile::LockFailedError && m_lock.getLockInfo(&pid, &host, &program))
        throw KError(QCoreApplication::translate("DataFolderLock",
                                                 "The data folder \"%1\" is in use by %2 (process %3 on %4).")
                         .arg(m_folder, program)
                         .arg(pid)
                         .arg(host));
    // QLockFile keeps no system reason: a lock file that cannot be created or written (a full disk) is all it says.
    const QString reason = m_lock.error() == QLockFile::PermissionError
                               ? QCoreApplication::translate("DataFolderLock", "permission denied")
                               : QCoreApplication::translate("DataFolderLock", "the lock file cannot be written");
    throw KError(QCoreApplication::translate("DataFolderLock", "Cannot lock the data folder \"%1\" (\"%2\"): %3.")
                     .arg(m_folder, fileName(m_folder), reason));
}
