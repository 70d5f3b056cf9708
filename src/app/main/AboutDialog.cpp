/*
 * Builds the about window once and refills it each time it is shown by the program: the title is
 * translated again, the text is read from the current language's about file in the resource folder
 * with a size bound, and the bottom label names the program version, the system and the Qt
 * runtime. A failed read or decode leaves the text empty and reports the error once the show has
 * finished.
 */
#include "app/main/AboutDialog.h"

#include "app/shell/AppMessages.h"
#include "app/shell/WindowParts.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/TextDecode.h"
#include "env/Translation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QSysInfo>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// Starts null; MainWindow enables its about action only while this is set.
AboutDialog *aboutDialog = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
// An about text is a few paragraphs; anything far larger is not one.
constexpr qint64 kMaxAboutFileSize = 1024 * 1024;
}

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    buildControls();
}

void AboutDialog::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);

    // The title bar's back button and label are kept as members; the bar widget itself goes
    // straight into the layout.
    const TitleBar titleBar = makeTitleBar(this, QStringLiteral("titleLabel"), QStringLiteral("Kestrin"));
    m_backButton = titleBar.back;
    m_titleLabel = titleBar.title;
    layout->addWidget(titleBar.bar);

    m_aboutText = new QPlainTextEdit(this);
    m_aboutText->setObjectName(QStringLiteral("aboutText"));
    m_aboutText->setReadOnly(true);
    m_aboutText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(m_aboutText, 1);

    m_infoLabel = new QLabel(this);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));
    m_infoLabel->setAlignment(Qt::AlignCenter);
    setPointSize(m_infoLabel, 9);
    layout->addWidget(m_infoLabel);

    // Same fixed size as the main window, so the dialog covers it exactly.
    setFixedSize(kClientWidth, kClientHeight);
}

void AboutDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only shows asked for by show() or exec() refresh; a spontaneous show from the window system,
    // such as restoring a minimised window, does not read the file again.
    if (!event->spontaneous())
        refreshOnShow();
}

void AboutDialog::refreshOnShow()
{
    setWindowTitle(translated(QStringLiteral("AboutTitle")));
    // Cleared first, so a failed read leaves no text of an earlier language.
    m_aboutText->clear();
    const QString fileName = joinPath(appConfig.resourceDir,
                                      QStringLiteral("about-") + appConfig.languageId + QStringLiteral(".txt"));
    QString text;
    try {
        // Any std::exception from reading past the bound or from decoding ends the refresh here,
        // before the version line is set.
        text = decodeText(readFileBounded(fileName, kMaxAboutFileSize));
    } catch (const std::exception &error) {
        // Shown once the window is on screen, over it, as every other failure is.
        const QString message = errorText(error);
        // The message is copied into the lambda; the timer is tied to this dialog, so it is
        // dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this, message] { showErrorMessage(this, message); });
        return;
    }
    m_aboutText->setPlainText(splitLines(text).join(u'\n'));
    // Two lines: the program version, then the system's product name and the Qt version loaded at
    // run time.
    m_infoLabel->setText(QStringLiteral("Kestrin ") + appConfig.versionText + u'\n' + QSysInfo::prettyProductName()
                         + QStringLiteral(", Qt ") + QLatin1String(qVersion()));
}
