#include "cli/Console.h"

#include "env/KError.h"
#include "env/Translation.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Turns the terminal's echo off for as long as it lives.
class EchoOff
{
public:
    EchoOff()
    {
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
    }
    ~EchoOff()
    {
        if (m_active) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
            std::fputc('\n', stderr);
        }
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

} // namespace

QString Console::readLine(const QString &prompt, bool secret)
{
    if (::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s: ", qPrintable(prompt));
        std::fflush(stderr);
    }
    std::string line;
    bool ok = false;
    if (secret) {
        EchoOff quiet;
        ok = bool(std::getline(std::cin, line));
    } else {
        ok = bool(std::getline(std::cin, line));
    }
    if (!ok)
        throw KError(translated(QStringLiteral("EInputEnded")).arg(prompt));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    QString text = QString::fromStdString(line);
    // A password's bytes leave no copy in this buffer.
    if (secret && !line.empty())
        sodium_memzero(line.data(), line.size());
    return text;
}

QString Console::readRest()
{
    // Read straight into one buffer: the lines read before came through std::cin, which shares stdin's buffer. A
    // file's size is known, so its buffer is made at once (a byte to spare finds the end without growing); from a
    // pipe the buffer doubles as it fills, so that a large input is copied a few times, not once per block.
    QByteArray rest;
    struct stat info
    {};
    if (fstat(fileno(stdin), &info) == 0 && S_ISREG(info.st_mode))
        rest.resize(qsizetype(info.st_size) + 1);
    qsizetype used = 0;
    for (;;) {
        if (used == rest.size())
            rest.resize(std::max(2 * rest.size(), qsizetype(1) << 16));
        const size_t n = std::fread(rest.data() + used, 1, size_t(rest.size() - used), stdin);
        if (n == 0)
            break;
        used += qsizetype(n);
    }
    return QString::fromUtf8(QByteArrayView(rest).first(used));
}
