/*
 * Notes the time of every key, mouse, wheel and touch event of the application through an
 * application-wide event filter. A single-shot timer calls check(), which measures the quiet time
 * since then and either re-arms for the rest or emits idle() once and stops watching.
 */
#include "app/lock/IdleWatcher.h"

#include "env/Clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

IdleWatcher::IdleWatcher(QObject *parent)
    : QObject(parent)
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &IdleWatcher::check);
    m_lastInput = Clock::steady();
    // Installed on the application object, so input to every window passes this filter.
    QCoreApplication::instance()->installEventFilter(this);
}

IdleWatcher::~IdleWatcher()
{
    // The application may already be gone when the watcher is destroyed.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void IdleWatcher::setLimit(std::chrono::milliseconds limit)
{
    m_limit = limit;
    // While not watching, the new limit waits for the next restart().
    if (m_watching)
        restart();
}

void IdleWatcher::restart()
{
    m_lastInput = Clock::steady();
    m_watching = true;
    if (m_limit.count() > 0)
        m_timer->start(m_limit);
    else
        m_timer->stop();
}

void IdleWatcher::stop()
{
    m_watching = false;
    m_timer->stop();
}

void IdleWatcher::check()
{
    if (!m_watching || m_limit.count() <= 0)
        return;
    // For example, with a limit of 300000 ms and input 120000 ms ago, the timer is re-armed for
    // 180000 ms.
    const std::chrono::milliseconds quiet = Clock::steady() - m_lastInput;
    if (quiet < m_limit) {
        m_timer->start(m_limit - quiet);
        return;
    }
    m_watching = false;
    Q_EMIT idle();
}

bool IdleWatcher::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
        m_lastInput = Clock::steady();
        break;
    default:
        break;
    }
    // Events are never consumed, only timed.
    return QObject::eventFilter(watched, event);
}
