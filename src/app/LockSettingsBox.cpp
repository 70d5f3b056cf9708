/*
 * Builds a margin-free grid with two rows, each a word-wrapped label and a spin box, one for the
 * idle lock minutes and one for the clipboard seconds. load() copies the Cfg values into the
 * boxes. apply() copies the boxes back into Cfg and tries to store them under the INI file's App
 * section. UpdateStrings() sets the label texts in the current language, and setTabOrderBetween()
 * threads both boxes into the surrounding window's tab chain.
 */
#include "app/LockSettingsBox.h"

#include "env/Translation.h"
#include "env/UConfig.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace {
QSpinBox *numberBox(QWidget *parent, const QString &name, int maximum)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(name);
    // Zero is the lowest value, and the maximum comes from TCfg, so a box can never hand apply() a
    // negative value.
    box->setRange(0, maximum);
    box->setAlignment(Qt::AlignRight);
    return box;
}
}

LockSettingsBox::LockSettingsBox(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LockSettings"));
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lblLockMinutes = new QLabel(this);
    lblLockMinutes->setObjectName(QStringLiteral("lblLockMinutes"));
    lblLockMinutes->setWordWrap(true);
    edLockMinutes = numberBox(this, QStringLiteral("edLockMinutes"), TCfg::MaxLockMinutes);
    // The buddy lets the label's shortcut move the focus to its box.
    lblLockMinutes->setBuddy(edLockMinutes);
    lblClipboardSeconds = new QLabel(this);
    lblClipboardSeconds->setObjectName(QStringLiteral("lblClipboardSeconds"));
    lblClipboardSeconds->setWordWrap(true);
    edClipboardSeconds = numberBox(this, QStringLiteral("edClipboardSeconds"), TCfg::MaxClipboardSeconds);
    lblClipboardSeconds->setBuddy(edClipboardSeconds);
    layout->addWidget(lblLockMinutes, 0, 0);
    layout->addWidget(edLockMinutes, 0, 1);
    layout->addWidget(lblClipboardSeconds, 1, 0);
    layout->addWidget(edClipboardSeconds, 1, 1);
    // Only the label column stretches, so the spare width goes to the text and the box stays
    // narrow.
    layout->setColumnStretch(0, 1);
}

void LockSettingsBox::load()
{
    // QSpinBox clamps to its range, so a Cfg value above TCfg::MaxLockMinutes shows as the
    // maximum. A later apply() stores that clamped value.
    edLockMinutes->setValue(Cfg.LockMinutes);
    edClipboardSeconds->setValue(Cfg.ClipboardSeconds);
}

void LockSettingsBox::apply()
{
    Cfg.LockMinutes = edLockMinutes->value();
    Cfg.ClipboardSeconds = edClipboardSeconds->value();
    // The choice holds for this run even when the INI file cannot take it.
    Cfg.TrySetIniKey(QStringLiteral("App"), QStringLiteral("LockMinutes"), QString::number(Cfg.LockMinutes));
    Cfg.TrySetIniKey(QStringLiteral("App"), QStringLiteral("ClipboardSeconds"), QString::number(Cfg.ClipboardSeconds));
}

void LockSettingsBox::UpdateStrings()
{
    lblLockMinutes->setText(Translate(QStringLiteral("LockMinutes")));
    lblClipboardSeconds->setText(Translate(QStringLiteral("ClipboardSeconds")));
}

void LockSettingsBox::setTabOrderBetween(QWidget *before, QWidget *after)
{
    // The tab order runs before, then minutes, then seconds, then after, so the two boxes sit
    // between the caller's neighbours.
    setTabOrder(before, edLockMinutes);
    setTabOrder(edLockMinutes, edClipboardSeconds);
    setTabOrder(edClipboardSeconds, after);
}
