#pragma once

#include "app/shell/AppMessages.h"

#include <QObject>
#include <QString>

#include <functional>

class QDialog;

// A window's control, found by its object name as a user finds it by its label: windows keep their controls private.
// Stops the test program, naming the control, when there is none of that name and type: every caller would go on to
// use it.
template<class T>
T *control(const QObject *window, const QString &name)
{
    T *found = window ? window->findChild<T *>(name) : nullptr;
    if (!found)
        qFatal("no control named \"%s\" of the type asked for", qPrintable(name));
    return found;
}

// The program's message boxes and file dialogs are answered through MessageAnswers (app/AppMessages.h): a test
// queues the answer before the action. The program's own modal windows are driven as a user would:

// Runs `interact` on the next modal dialog (other than a message box) as soon as it is shown, then returns;
// used to fill in and close a dialog that a click opens with exec().
void OnNextModalDialog(const std::function<void(QDialog *)> &interact);
