/*
 * Points Clock at the test's own time, then clears it.
 */
#include "test_clock.h"

#include "env/Clock.h"

TestClock::TestClock()
    : m_now(QDate(2026, 3, 1), QTime(9, 0))
{
    Clock::setSource([this] { return m_now; });
}

TestClock::~TestClock()
{
    Clock::setSource({});
}
