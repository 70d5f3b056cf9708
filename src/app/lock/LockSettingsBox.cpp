/*
 * Shows two labelled spin boxes for appConfig.lockMinutes and appConfig.clipboardSeconds in a
 * two-column grid. load() copies appConfig into the boxes, and apply() copies them back and writes
 * both as INI keys under the "App" section. The label texts are empty until retranslate() sets
 * them. setTabOrderBetween() lets the owning window place the boxes in its own tab chain.
 */
#include "app/lock/LockSettingsBox.h"

#include "env/AppConfig.h"
#include "env/Translation.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace {
// The range starts at 0, the value that turns the lock or the clipboard removal off.
QSpinBox *numberBox(QWidget *parent, const QString &name, int maximum)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, maximum);
    box->setAlignment(Qt::AlignRight);
    return box;
}
}

LockSettingsBox::LockSettingsBox(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("lockSettings"));
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_lockMinutesLabel = new QLabel(this);
    m_lockMinutesLabel->setObjectName(QStringLiteral("lockMinutesLabel"));
    m_lockMinutesLabel->setWordWrap(true);
    m_lockMinutesBox = numberBox(this, QStringLiteral("lockMinutesBox"), AppConfig::MaxLockMinutes);
    // The buddy lets a mnemonic in the label move focus to its spin box.
    m_lockMinutesLabel->setBuddy(m_lockMinutesBox);
    m_clipboardSecondsLabel = new QLabel(this);
    m_clipboardSecondsLabel->setObjectName(QStringLiteral("clipboardSecondsLabel"));
    m_clipboardSecondsLabel->setWordWrap(true);
    m_clipboardSecondsBox = numberBox(this, QStringLiteral("clipboardSecondsBox"), AppConfig::MaxClipboardSeconds);
    m_clipboardSecondsLabel->setBuddy(m_clipboardSecondsBox);
    layout->addWidget(m_lockMinutesLabel, 0, 0);
    layout->addWidget(m_lockMinutesBox, 0, 1);
    layout->addWidget(m_clipboardSecondsLabel, 1, 0);
    layout->addWidget(m_clipboardSecondsBox, 1, 1);
    // Column 0 takes the spare width, so the word-wrapped labels grow and the spin boxes keep
    // their size.
    layout->setColumnStretch(0, 1);
}

void LockSettingsBox::load()
{
    // QSpinBox clamps a configured value outside 0..maximum into that range.
    m_lockMinutesBox->setValue(appConfig.lockMinutes);
    m_clipboardSecondsBox->setValue(appConfig.clipboardSeconds);
}

void LockSettingsBox::apply()
{
    // appConfig is updated before the INI writes, so the new values act at once.
    appConfig.lockMinutes = m_lockMinutesBox->value();
    appConfig.clipboardSeconds = m_clipboardSecondsBox->value();
    // The choice holds for this run even when the INI file cannot take it.
    appConfig.setIniKey(QStringLiteral("App"), QStringLiteral("LockMinutes"), QString::number(appConfig.lockMinutes));
    appConfig.setIniKey(QStringLiteral("App"), QStringLiteral("ClipboardSeconds"),
                        QString::number(appConfig.clipboardSeconds));
}

void LockSettingsBox::retranslate()
{
    // The translation keys match the INI key names.
    m_lockMinutesLabel->setText(translated(QStringLiteral("LockMinutes")));
    m_clipboardSecondsLabel->setText(translated(QStringLiteral("ClipboardSeconds")));
}

void LockSettingsBox::setTabOrderBetween(QWidget *before, QWidget *after)
{
    // The boxes follow `before` in the order lock minutes, then clipboard seconds, then `after`.
    setTabOrder(before, m_lockMinutesBox);
    setTabOrder(m_lockMinutesBox, m_clipboardSecondsBox);
    setTabOrder(m_clipboardSecondsBox, after);
}
