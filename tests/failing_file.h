#pragma once

#include <QFile>

// A file that accepts `budget` bytes, then fails like a full disk in the middle of a write: the device double of
// the tests that prove a writer reports an I/O failure and leaves nothing half written.
class FailingFile : public QFile
{
public:
    FailingFile(const QString &path, qint64 budget);

protected:
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 m_budget;
};
