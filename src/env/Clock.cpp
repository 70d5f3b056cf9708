#include "env/Clock.h"

namespace {

Clock::Source &source()
{
    static Clock::Source current;
    return current;
}

} // namespace

QDateTime Clock::now()
{
    return source() ? source()() : QDateTime::currentDateTime();
}

void Clock::setSource(Source source)
{
    ::source() = std::move(source);
}
