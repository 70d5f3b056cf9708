#pragma once

#include <QLockFile>
#include <QString>

// Keeps a second Kestrin program, window or command, off a data folder while this one works on it: a lock file in
// the data folder, outside the table folder so that no backup or exchange packs it. A lock left behind by a process
// that has died is taken over. Released when the object goes.
class DataFolderLock
{
public:
    static constexpr int DefaultTimeoutMs = 10'000;

    explicit DataFolderLock(const QString &dataFolder);

    // Waits up to timeoutMs for the lock. Throws KError naming the folder and the process that holds it when it
    // cannot be had in time.
    void acquire(int timeoutMs = DefaultTimeoutMs);

    static QString fileName(const QString &dataFolder);

private:
    // Throws the KError that says why the lock could not be had.
    [[noreturn]] void fail() const;

    QString m_folder;
    QLockFile m_lock;
};
