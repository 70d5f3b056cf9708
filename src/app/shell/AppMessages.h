#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <exception>
#include <utility>

class QFileDialog;
class QWidget;

// The program's message boxes and file dialogs. Every box is modal over `parent` (or the active window) and carries
// the caption "Kestrin". A test answers them in advance through MessageAnswers (below).

// Shows an error the way the program shows every failure that reaches the user: the message alone, with OK.
void showErrorMessage(QWidget *parent, const QString &text);

// A plain notice with OK.
void showNotice(QWidget *parent, const QString &text);

// A question with Yes and No; No is the default. Returns true for Yes.
bool askYesNo(QWidget *parent, const QString &question);

// Runs a file dialog opened in `folder` with `proposedName` filled in. Returns the file chosen, or an empty text
// when the dialog was cancelled.
QString askForFile(QFileDialog *dialog, const QString &folder, const QString &proposedName = {});

// The text a caught exception shows: a KError's text for the user (a system error's details go to the log), else a
// general failure text (what the exception says goes to the log).
QString errorText(const std::exception &error);

// Runs an action as an event handler does: an error it raises is shown with showErrorMessage and the
// window stays as it was. Returns whether the action ran to its end.
template<class Action>
bool runShowingErrors(QWidget *parent, Action &&action)
{
    try {
        std::forward<Action>(action)();
        return true;
    } catch (const std::exception &error) {
        showErrorMessage(parent, errorText(error));
        return false;
    }
}

// The tests' hook: while a MessageAnswers lives, message boxes and file dialogs are answered from its queues and not
// shown at all. A box takes the oldest queued button, or its default (No, or OK) when none is queued or the box has
// no such button; a file dialog takes the oldest queued file, or is cancelled when none is queued. So a test states
// its answers before the action and never waits on a window. What each would have shown is kept for the test.
// Only the newest one answers, also once an older one goes.
class MessageAnswers
{
public:
    // What a file dialog would have shown.
    struct FileRequest
    {
        QString title;
        QString folder;
        QString proposedName;
    };

    MessageAnswers();
    ~MessageAnswers();
    MessageAnswers(const MessageAnswers &) = delete;
    MessageAnswers &operator=(const MessageAnswers &) = delete;

    // Queues the button that answers the next message box.
    void answer(QMessageBox::StandardButton button);
    // The next message box is shown and runs for real, for a test about the box itself.
    void showNextBox();
    // Queues the file the next file dialog returns; an empty path cancels it.
    void chooseFile(const QString &path);

    // The texts of the boxes answered so far (as shown, line breaks made LF), oldest first.
    const QStringList &texts() const { return m_texts; }
    QString lastText() const { return m_texts.isEmpty() ? QString() : m_texts.last(); }
    // The captions of the buttons of every box answered so far.
    const QStringList &buttonTexts() const { return m_buttonTexts; }
    const QList<FileRequest> &fileRequests() const { return m_fileRequests; }
    // Forgets what was recorded; queued answers stay.
    void clear();

private:
    friend class AppDialogs; // runs the boxes and dialogs, in AppMessages.cpp

    // The one that answers now, the newest; none outside tests.
    static MessageAnswers *s_active;

    QList<QMessageBox::StandardButton> m_answers;
    QStringList m_files;
    QStringList m_texts;
    QStringList m_buttonTexts;
    QList<FileRequest> m_fileRequests;
};
