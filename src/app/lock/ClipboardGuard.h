#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QTimer;
class QWidget;

// Keeps what the program copies out of sight: every text it puts on the clipboard is marked so that clipboard
// managers keep no history of it, and is removed again after appConfig.clipboardSeconds (0: it stays), or at once by
// clearNow() when the program locks or closes. Only while the clipboard still holds exactly that text: whatever the
// user copied since stays. One instance, living as long as the application.
class ClipboardGuard : public QObject
{
    Q_OBJECT

public:
    // The format that asks clipboard managers to keep no copy, and its value.
    static constexpr char SecretFormat[] = "x-kde-passwordManagerHint";
    static constexpr char SecretValue[] = "secret";

    static ClipboardGuard &instance();

    void setText(const QString &text);
    // Removes the text now when the clipboard still holds it.
    void clearNow();
    // What the timer does when it runs out: removes the text when its time (Clock::steady()) has come, else waits for
    // the rest. A test that moves the clock calls it rather than wait for the timer.
    void check();
    // The line editors that open inside `parent` (a view's cell editors) copy and cut through this guard.
    void watchEditorsIn(QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ClipboardGuard(QObject *parent);

    QTimer *m_timer = nullptr;
    QString m_text;
    bool m_holding = false;
    // When the text goes; none while it stays.
    std::optional<std::chrono::milliseconds> m_clearAt;
};
