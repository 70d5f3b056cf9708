/*
 * Sends every message box and file dialog through AppDialogs. AppDialogs builds the real box or
 * dialog, then either runs it modally or, while a MessageAnswers is active, takes the answer from
 * its queues and records what would have been shown. The free functions call runBox with the icon,
 * buttons and default each kind of message uses. errorText turns a caught exception into the text
 * for the user and logs the details. A MessageAnswers becomes the active one when it is built and
 * unsets itself only if it is still the active one.
 */
#include "app/shell/AppMessages.h"

#include "env/AppConfig.h"
#include "env/KError.h"
#include "env/Translation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>

// Null outside tests; runBox and chooseFile check it for each box and dialog.
MessageAnswers *MessageAnswers::s_active = nullptr;

// Runs the boxes and dialogs, or takes their answers from the test's queues.
class AppDialogs
{
public:
    static int runBox(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                      QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    {
        // Texts of the language files break lines with a lone CR, which a message box would not show as a break.
        QString shown = text;
        // CRLF is replaced first; otherwise its CR would become a break of its own and the pair
        // would make two breaks.
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        QMessageBox box(icon, QStringLiteral("Kestrin"), shown, buttons,
                        parent ? parent : QApplication::activeWindow());
        box.setObjectName(QStringLiteral("KestrinMessage"));
        box.setDefaultButton(defaultButton);
        MessageAnswers *answers = MessageAnswers::s_active;
        if (!answers)
            return box.exec();
        // An empty queue answers with the box's default button.
        const QMessageBox::StandardButton queued = answers->m_answers.isEmpty() ? defaultButton
                                                                                : answers->m_answers.takeFirst();
        // The queued marker makes this box run for real while later ones are still answered from
        // the queue.
        if (queued == kShowBox)
            return box.exec();
        // The text recorded is the converted one, so tests see LF breaks.
        answers->m_texts.append(box.text());
        for (const QAbstractButton *button : box.buttons())
            answers->m_buttonTexts.append(button->text());
        // A queued button the box lacks falls back to the default: Yes queued for an OK box
        // returns OK.
        return buttons.testFlag(queued) ? queued : defaultButton;
    }

    static QString chooseFile(QFileDialog *dialog, const QString &folder, const QString &proposedName)
    {
        dialog->setDirectory(folder);
        if (!proposedName.isEmpty())
            dialog->selectFile(proposedName);
        if (MessageAnswers *answers = MessageAnswers::s_active) {
            // The request is recorded even when no file is queued; an empty path then stands for a
            // cancelled dialog.
            answers->m_fileRequests.append({dialog->windowTitle(), folder, proposedName});
            return answers->m_files.isEmpty() ? QString() : answers->m_files.takeFirst();
        }
        // A rejected dialog or one with nothing selected returns an empty path.
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return {};
        return dialog->selectedFiles().constFirst();
    }

    // Queued in place of a button: the box runs for real.
    static constexpr QMessageBox::StandardButton kShowBox = QMessageBox::NoButton;
};

void showErrorMessage(QWidget *parent, const QString &text)
{
    AppDialogs::runBox(parent, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

void showNotice(QWidget *parent, const QString &text)
{
    AppDialogs::runBox(parent, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool askYesNo(QWidget *parent, const QString &question)
{
    return AppDialogs::runBox(parent, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No)
           == QMessageBox::Yes;
}

QString askForFile(QFileDialog *dialog, const QString &folder, const QString &proposedName)
{
    return AppDialogs::chooseFile(dialog, folder, proposedName);
}

QString errorText(const std::exception &error)
{
    // For the program's own errors only system errors are logged; the user sees the short text
    // either way.
    if (const auto *own = dynamic_cast<const KError *>(&error)) {
        // The window shows the short text; which file and why go to the log.
        if (own->isSystemError())
            appConfig.addToLog(own->message());
        return own->userText();
    }
    // Any other exception is logged with what() read as local 8-bit text, and the user gets a
    // general failure text.
    appConfig.addToLog(QString::fromLocal8Bit(error.what()));
    return translated(QStringLiteral("EUnexpected"));
}

MessageAnswers::MessageAnswers()
{
    s_active = this;
}

MessageAnswers::~MessageAnswers()
{
    // When a newer one has taken over, destroying an older one leaves the newer one active.
    if (s_active == this)
        s_active = nullptr;
}

void MessageAnswers::answer(QMessageBox::StandardButton button)
{
    m_answers.append(button);
}

void MessageAnswers::showNextBox()
{
    m_answers.append(AppDialogs::kShowBox);
}

void MessageAnswers::chooseFile(const QString &path)
{
    m_files.append(path);
}

void MessageAnswers::clear()
{
    // Only recorded texts and requests go; the queued answers and files stay for the boxes to
    // come.
    m_texts.clear();
    m_buttonTexts.clear();
    m_fileRequests.clear();
}
