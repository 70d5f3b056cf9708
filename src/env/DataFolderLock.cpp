#include "env/DataFolderLock.h"

#include "env/FileAccess.h"
#include "env/KError.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

DataFolderLock::DataFolderLock(const QString &dataFolder)
    : m_folder(dataFolder)
    , m_lock(fileName(dataFolder))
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
        throw folderCreationError(m_folder);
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
        throw KError(QStringLiteral("The data folder \"%1\" is in use by %2 (process %3 on %4).")
                         .arg(m_folder, program)
                         .arg(pid)
                         .arg(host),
                     QStringLiteral("EOpenElsewhere"));
    // QLockFile keeps no system reason: a lock file that cannot be created or written (a full disk) is all it says.
    const QString reason = m_lock.error() == QLockFile::PermissionError
                               ? QStringLiteral("permission denied")
                               : QStringLiteral("the lock file cannot be written");
    throw KError(
        QStringLiteral("Cannot lock the data folder \"%1\" (\"%2\"): %3.").arg(m_folder, fileName(m_folder), reason),
        QStringLiteral("ELockFolder"));
}
