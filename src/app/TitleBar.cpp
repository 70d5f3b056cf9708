/*
 * Builds the dark title strip that the working dialogs put at their top: a fixed-height bar
 * holding a back arrow and a centred title label. The arrow is wired to the dialog's reject(), so
 * it closes the window the way Cancel does. The widgets are parented to the dialog, which owns
 * them. The returned struct only hands back pointers to them so the caller can keep and restyle
 * them.
 */
#include "app/TitleBar.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {
constexpr int kTitleBarHeight = 77;
constexpr int kTitlePointSize = 24;
}

TitleBar MakeTitleBar(QDialog *window, const QString &titleName, const QString &titleText)
{
    TitleBar made;
    made.bar = new QWidget(window);
    made.bar->setObjectName(QStringLiteral("TitleBar"));
    made.bar->setAttribute(Qt::WA_StyledBackground);
    made.bar->setFixedHeight(kTitleBarHeight);
    auto *layout = new QHBoxLayout(made.bar);
    made.back = new QToolButton(made.bar);
    made.back->setObjectName(QStringLiteral("btnBack"));
    made.back->setArrowType(Qt::LeftArrow);
    made.back->setAutoRaise(true);
    // reject() is virtual, so a dialog that overrides it gets its own version here, not QDialog's.
    QObject::connect(made.back, &QToolButton::clicked, window, &QDialog::reject);
    layout->addWidget(made.back);
    made.title = new QLabel(titleText, made.bar);
    made.title->setObjectName(titleName);
    made.title->setAlignment(Qt::AlignCenter);
    QFont font = made.title->font();
    font.setPointSize(kTitlePointSize);
    made.title->setFont(font);
    // Stretch factor 1 gives the label all the width left over beside the arrow and the balancing
    // space.
    layout->addWidget(made.title, 1);
    // Balances the back arrow, so that the title sits in the middle of the window.
    layout->addSpacing(made.back->sizeHint().width());
    return made;
}
