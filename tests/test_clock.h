#pragma once

#include <QDateTime>

#include <chrono>

// The program's clock, set by the test: it moves only when told to, so that times are distinct or equal at will and
// waits pass at once, without sleeping. Back to the system clock when it goes.
class TestClock
{
public:
    TestClock();
    ~TestClock();
    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;

    void advance(int seconds = 1) { m_now = m_now.addSecs(seconds); }
    void advance(std::chrono::milliseconds step) { m_now = m_now.addMSecs(step.count()); }
    QDateTime now() const { return m_now; }

private:
    QDateTime m_now;
};
