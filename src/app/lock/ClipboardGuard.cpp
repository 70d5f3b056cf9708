/*
 * Puts text on the clipboard with a marker format and remembers it, and a single-shot timer
 * removes it again. The timer only wakes check(), which compares a deadline on Clock::steady() and
 * re-arms itself for any time left. clearNow() empties the clipboard only while it still holds the
 * remembered text. An event filter on a parent widget picks up each line editor as it is polished
 * and sends its copy and cut keys through setText.
 */
#include "app/lock/ClipboardGuard.h"

#include "env/AppConfig.h"
#include "env/Clock.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <chrono>

ClipboardGuard &ClipboardGuard::instance()
{
    // Parented to the application, so it goes with it and never outlives the clipboard.
    static QPointer<ClipboardGuard> guard;
    // The QPointer turns null if the guard was destroyed with the application, so a later call
    // builds a new one.
    if (!guard)
        guard = new ClipboardGuard(QCoreApplication::instance());
    return *guard;
}

ClipboardGuard::ClipboardGuard(QObject *parent)
    : QObject(parent)
{
    m_timer = new QTimer(this);
    // Single-shot because check() re-arms it with the time left.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ClipboardGuard::check);
}

void ClipboardGuard::setText(const QString &text)
{
    auto *data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(SecretFormat), QByteArray(SecretValue));
    // The clipboard takes ownership of the QMimeData.
    QGuiApplication::clipboard()->setMimeData(data);
    m_text = text;
    m_holding = true;
    // With 30 seconds the deadline is now plus 30000 ms and the timer fires then. With 0 or less
    // there is no deadline, and the text stays until clearNow().
    if (appConfig.clipboardSeconds > 0) {
        const std::chrono::seconds delay(appConfig.clipboardSeconds);
        m_clearAt = Clock::steady() + delay;
        m_timer->start(delay);
    } else {
        m_clearAt.reset();
        m_timer->stop();
    }
}

void ClipboardGuard::check()
{
    if (!m_holding || !m_clearAt)
        return;
    // For example, when the timer fires with the deadline still 2000 ms away, it is re-armed for
    // those 2000 ms.
    const std::chrono::milliseconds left = *m_clearAt - Clock::steady();
    if (left.count() > 0) {
        m_timer->start(left);
        return;
    }
    clearNow();
}

void ClipboardGuard::clearNow()
{
    m_timer->stop();
    m_clearAt.reset();
    // The timer and deadline are reset even when nothing is held, so a stale timeout cannot act.
    if (!m_holding)
        return;
    m_holding = false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Text the user copied since is left alone.
    if (clipboard->text() == m_text)
        clipboard->clear();
    m_text.clear();
}

void ClipboardGuard::watchEditorsIn(QWidget *parent)
{
    parent->installEventFilter(this);
}

bool ClipboardGuard::eventFilter(QObject *watched, QEvent *event)
{
    // An editor is taken on when it is polished, by then a whole QLineEdit (ChildAdded comes mid-construction).
    if (event->type() == QEvent::ChildPolished) {
        auto *child = static_cast<QChildEvent *>(event)->child();
        if (auto *edit = qobject_cast<QLineEdit *>(child))
            edit->installEventFilter(this);
        return QObject::eventFilter(watched, event);
    }
    auto *edit = qobject_cast<QLineEdit *>(watched);
    // Only key presses and shortcut overrides on line editors are handled. Everything else passes
    // through unchanged.
    if (!edit || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const bool copy = key->matches(QKeySequence::Copy);
    const bool cut = key->matches(QKeySequence::Cut);
    // An editor with no selection, or one not in Normal echo mode, keeps Qt's own handling.
    if ((!copy && !cut) || !edit->hasSelectedText() || edit->echoMode() != QLineEdit::Normal)
        return QObject::eventFilter(watched, event);
    // The key stays the editor's, never a shortcut of the window around it.
    if (event->type() == QEvent::ShortcutOverride) {
        key->accept();
        return true;
    }
    // Returning true keeps QLineEdit from copying on its own, which would put the text up without
    // the marker or timer.
    setText(edit->selectedText());
    // In a read-only editor, cut acts as copy.
    if (cut && !edit->isReadOnly())
        edit->del();
    return true;
}
