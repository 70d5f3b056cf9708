#pragma once

#include "app/AppMessages.h"

#include <functional>

class QDialog;

// The program's message boxes and file dialogs are answered through MessageAnswers (app/AppMessages.h): a test
// queues the answer before the action. The program's own modal windows are driven as a user would:

// Runs `interact` on the next modal dialog (other than a message box) as soon as it is shown, then returns;
// used to fill in and close a dialog that a click opens with exec().
void OnNextModalDialog(const std::function<void(QDialog *)> &interact);
