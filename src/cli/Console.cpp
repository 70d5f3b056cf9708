#include "cli/Console.h"

#include "env/KError.h"
#include "env/Translation.h"

#include <QByteArray>

#include <cstdio>
#include <iostream>
#include <string>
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
        throw KError(Translate(QStringLiteral("EInputEnded")).arg(prompt));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

QString Console::readRest()
{
    // In large blocks: the lines read before came through std::cin, which shares stdin's buffer.
    QByteArray rest;
    char block[1 << 16];
    while (const size_t n = std::fread(block, 1, sizeof block, stdin))
        rest.append(block, qsizetype(n));
    return QString::fromUtf8(rest);
}
