/*
 * A QFile whose writes succeed until budget bytes are spent, shortening the write that crosses it,
 * then fail as if the disk were full.
 */
#include "failing_file.h"

FailingFile::FailingFile(const QString &path, qint64 budget)
    : QFile(path)
    , m_budget(budget)
{
}

qint64 FailingFile::writeData(const char *data, qint64 len)
{
    if (m_budget <= 0) {
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }
    const qint64 n = qMin(len, m_budget);
    m_budget -= n;
    return QFile::writeData(data, n);
}
