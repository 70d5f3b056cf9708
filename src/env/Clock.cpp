#include "env/Clock.h"

#include <limits>

namespace {

Clock::Source &source()
{
    static Clock::Source current;
    return current;
}

// The local time with the zone looked up at most once a second per thread: each look-up reads the status of the
// zone file, which costs more than storing a row, and a store stamps every row it adds. Offsets from UTC change
// only at whole seconds. The time is the same local time, carried as an offset from UTC.
QDateTime systemNow()
{
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local int offset = 0;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 thisSecond = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (thisSecond != second) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
        second = thisSecond;
        offset = local.offsetFromUtc();
        return local;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
}

} // namespace

QDateTime Clock::now()
{
    return source() ? source()() : systemNow();
}

std::chrono::milliseconds Clock::steady()
{
    using namespace std::chrono;
    if (source())
        return milliseconds(source()().toMSecsSinceEpoch());
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
}

void Clock::setSource(Source source)
{
    ::source() = std::move(source);
}
