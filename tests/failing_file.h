#pragma once

// A file that accepts `budget` bytes, then fails like a full disk in the middle of a write: the device double of
// the tests that prove a writer reports an I/O failure and leaves nothing half written.

#include <QFile>

class FailingFile : public QFile
{
public:
    FailingFile(const QString &path, qint64 budget)
        : QFile(path), m_budget(budget)
    {
    }

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        if (m_budget <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 n = qMin(len, m_budget);
        m_budget -= n;
        return QFile::writeData(data, n);
    }

private:
    qint64 m_budget;
};
