#pragma once

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

// Answers the modal message boxes a GUI test provokes, the way a user would: each box that appears is
// recorded (its text) and answered with the next button of the queue. A box that appears with the queue
// empty is answered with its escape button, so a test never blocks.
class MessageBoxAnswerer
{
public:
    MessageBoxAnswerer();
    ~MessageBoxAnswerer();

    MessageBoxAnswerer(const MessageBoxAnswerer &) = delete;
    MessageBoxAnswerer &operator=(const MessageBoxAnswerer &) = delete;

    // Queues the answer for the next message box.
    void answer(QMessageBox::StandardButton button);

    // The texts of the boxes answered so far, oldest first.
    const QStringList &texts() const { return m_texts; }
    QString lastText() const { return m_texts.isEmpty() ? QString() : m_texts.last(); }
    // The captions of the buttons of every box answered so far.
    const QStringList &buttonTexts() const { return m_buttonTexts; }
    void clear()
    {
        m_texts.clear();
        m_buttonTexts.clear();
    }

private:
    void poll();

    QList<QMessageBox::StandardButton> m_answers;
    QStringList m_texts;
    QStringList m_buttonTexts;
    class QTimer *m_timer = nullptr;
};

// Runs `interact` on the next modal dialog (other than a message box) that becomes active, then returns;
// used to fill in and close a dialog that a click opens with exec().
void OnNextModalDialog(const std::function<void(class QDialog *)> &interact);
