#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// The program's message boxes. Every one is modal over `parent` (or the active window) and carries the
// caption "Kestrin", so tests can find and answer them like a user would.

// Shows an error the way the program shows every failure that reaches the user: the message alone, with OK.
void ShowErrorMessage(QWidget *parent, const QString &text);

// A plain notice with OK.
void ShowNotice(QWidget *parent, const QString &text);

// A question with Yes and No; No is the default. Returns true for Yes.
bool AskYesNo(QWidget *parent, const QString &question);

// The text a caught exception shows: a KError's text for the user (a system error's details go to the log), else a
// general failure text (what the exception says goes to the log).
QString ErrorText(const std::exception &error);

// Runs an action as an event handler does: an error it raises is shown with ShowErrorMessage and the
// window stays as it was. Returns whether the action ran to its end.
template <class Action>
bool RunShowingErrors(QWidget *parent, Action &&action)
{
    try {
        std::forward<Action>(action)();
        return true;
    } catch (const std::exception &error) {
        ShowErrorMessage(parent, ErrorText(error));
        return false;
    }
}
