/*
 * Runs the about dialog. Its widgets are built once, in the constructor. Each show that the
 * program asks for re-reads the about text of the current language from the program's folder, with
 * a size bound, and decodes it. The text goes into a read-only, wrapping box, and a line below
 * gives the program version, the system name and the Qt version. A read or decode failure leaves
 * the box empty and reports the error after the window is on screen.
 */
#include "app/UAbout.h"

#include "app/AppMessages.h"
#include "app/WindowParts.h"
#include "env/FileAccess.h"
#include "env/TextDecode.h"
#include "env/Translation.h"
#include "env/UConfig.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QSysInfo>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TFAbout *FAbout = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
// An about text is a few paragraphs; anything far larger is not one.
constexpr qint64 kMaxAboutFileSize = 1024 * 1024;
}

TFAbout::TFAbout(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FAbout"));
    buildControls();
}

void TFAbout::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    // No margins except at the bottom, so the title strip runs flush to the window's edges.
    layout->setContentsMargins(0, 0, 0, 8);

    const TitleBar titleBar = MakeTitleBar(this, QStringLiteral("Label1"), QStringLiteral("Kestrin"));
    btnBack = titleBar.back;
    Label1 = titleBar.title;
    layout->addWidget(titleBar.bar);

    MemoAbout = new QPlainTextEdit(this);
    MemoAbout->setObjectName(QStringLiteral("MemoAbout"));
    MemoAbout->setReadOnly(true);
    MemoAbout->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(MemoAbout, 1);

    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setAlignment(Qt::AlignCenter);
    SetPointSize(lblInfo, 9);
    layout->addWidget(lblInfo);

    setFixedSize(kClientWidth, kClientHeight);
}

void TFAbout::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising;
    // only a show() by the program reloads the text.
    if (!event->spontaneous())
        FormShow();
}

void TFAbout::FormShow()
{
    setWindowTitle(Translate(QStringLiteral("AboutTitle")));
    MemoAbout->clear();
    // With LanguageID "pt" this is "about-pt.txt" in Cfg.FilesDirApp.
    const QString fileName = joinPath(Cfg.FilesDirApp,
                                      QStringLiteral("about-") + Cfg.LanguageID + QStringLiteral(".txt"));
    QString text;
    try {
        text = decodeText(readFileBounded(fileName, kMaxAboutFileSize));
    } catch (const std::exception &error) {
        // Shown once the window is on screen, over it, as every other failure is.
        const QString message = ErrorText(error);
        // A zero timer runs once the event loop resumes, after the show finishes; `this` as
        // context drops the call if the dialog is destroyed first, and the message is captured by
        // value.
        QTimer::singleShot(0, this, [this, message] { ShowErrorMessage(this, message); });
        // The box stays cleared and lblInfo keeps whatever text it had before.
        return;
    }
    // The lines as splitLines cuts them are rejoined with '\n', whatever line endings the file
    // used.
    MemoAbout->setPlainText(splitLines(text).join(u'\n'));
    lblInfo->setText(QStringLiteral("Kestrin ") + Cfg.VersaoApp + u'\n' + QSysInfo::prettyProductName()
                     + QStringLiteral(", Qt ") + QLatin1String(qVersion()));
}
