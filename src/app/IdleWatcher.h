#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <chrono>

class QTimer;

// Watches the keyboard and the mouse in every window of the program and says when none of them has been used for
// a given time. Input only notes the time; the one timer checks the time when it runs out and waits again for
// the rest, so that input costs next to nothing.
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

Q_SIGNALS:
    // The limit has passed without input; emitted once until the watch is restarted.
    void idle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void check();

    QTimer *m_timer = nullptr;
    QElapsedTimer m_sinceInput;
    std::chrono::milliseconds m_limit{0};
    bool m_watching = false;
};
