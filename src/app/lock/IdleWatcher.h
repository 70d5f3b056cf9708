#pragma once

#include <QObject>

#include <chrono>

class QTimer;

// Watches the keyboard and the mouse in every window of the program and says when none of them has been used for
// a given time. Input only notes the time (Clock::steady()); the one timer checks the time when it runs out and
// waits again for the rest, so that input costs next to nothing.
class IdleWatcher : public QObject
{
    Q_OBJECT

public:
    explicit IdleWatcher(QObject *parent = nullptr);
    ~IdleWatcher() override;

    // The time without input after which idle() is emitted; zero or less watches nothing.
    void setLimit(std::chrono::milliseconds limit);
    std::chrono::milliseconds limit() const { return m_limit; }
    // Counts from now, as input would.
    void restart();
    // Stops watching until the next restart().
    void stop();
    // What the timer does when it runs out: emits idle() when the limit has passed, else waits for the rest. A test
    // that moves the clock calls it rather than wait for the timer.
    void check();

Q_SIGNALS:
    // The limit has passed without input; emitted once until the watch is restarted.
    void idle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTimer *m_timer = nullptr;
    std::chrono::milliseconds m_lastInput{0};
    std::chrono::milliseconds m_limit{0};
    bool m_watching = false;
};
