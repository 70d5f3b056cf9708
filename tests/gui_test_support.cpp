/*
 * Answers the next modal dialog that a click opens with exec(). An application-wide event filter
 * waits for a Show event on a windowed, modal QDialog that is not a QMessageBox. It then removes
 * itself and queues the callback on that dialog.
 */
#include "gui_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

namespace {
// Waits for the Show event of a modal dialog, then hands the dialog over once its own event loop runs.
class NextModalDialog : public QObject
{
public:
    explicit NextModalDialog(std::function<void(QDialog *)> interact)
        : QObject(qApp)
        , m_interact(std::move(interact))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog || !dialog->isWindow() || !dialog->isModal() || qobject_cast<QMessageBox *>(dialog))
            return false;
        qApp->removeEventFilter(this);
        // A zero-delay timer fires only once the dialog's own exec() loop is running, so the
        // callback can fill in and close it. With the dialog as context, the call is dropped if
        // the dialog is destroyed first. interact is captured by value because this filter deletes
        // itself right after.
        QTimer::singleShot(0, dialog, [dialog, interact = m_interact] { interact(dialog); });
        deleteLater();
        return false;
    }

private:
    std::function<void(QDialog *)> m_interact;
};
}

void OnNextModalDialog(const std::function<void(QDialog *)> &interact)
{
    new NextModalDialog(interact);
}
