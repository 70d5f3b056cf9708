#include "app/AppMessages.h"

#include "env/KError.h"
#include "env/Translation.h"
#include "env/UConfig.h"

#include <QApplication>
#include <QMessageBox>

namespace {
QWidget *ownerOf(QWidget *parent)
{
    return parent ? parent : QApplication::activeWindow();
}

int runBox(QWidget *parent, QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons,
           QMessageBox::StandardButton defaultButton)
{
    // Texts of the language files break lines with a lone CR, which a message box would not show as a break.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QMessageBox box(icon, QStringLiteral("Kestrin"), shown, buttons, ownerOf(parent));
    box.setObjectName(QStringLiteral("KestrinMessage"));
    box.setDefaultButton(defaultButton);
    return box.exec();
}
}

void ShowErrorMessage(QWidget *parent, const QString &text)
{
    runBox(parent, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

void ShowNotice(QWidget *parent, const QString &text)
{
    runBox(parent, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool AskYesNo(QWidget *parent, const QString &question)
{
    return runBox(parent, QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

QString ErrorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const KError *>(&error)) {
        // The window shows the short text; which file and why go to the log.
        if (own->isSystemError())
            Cfg.AddToLog(own->message());
        return own->userText();
    }
    Cfg.AddToLog(QString::fromLocal8Bit(error.what()));
    return Translate(QStringLiteral("EUnexpected"));
}
