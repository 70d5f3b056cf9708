/*
 * Builds the widgets that several dialogs share: a title strip, a Cancel/OK row, a notes box, and
 * a label that first draws long text smaller and then cuts it. Each builder parents what it
 * creates to the given window or widget, so Qt deletes the pieces with it. DialogPlacement is an
 * event filter that moves each parented dialog onto the middle of its parent window at every show.
 */
#include "app/shell/WindowParts.h"

#include "env/AppConfig.h"
#include "env/Translation.h"

#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kTitleBarHeight = 77;
constexpr int kTitlePointSize = 24;
// The least size of a title's type before it is cut: still a title beside the body text.
constexpr int kTitleLeastPointSize = 14;
}

TitleBar makeTitleBar(QDialog *window, const QString &titleName, const QString &titleText)
{
    TitleBar made;
    made.bar = new QWidget(window);
    made.bar->setObjectName(QStringLiteral("TitleBar"));
    // Without this attribute a plain QWidget ignores a style sheet's background, which is selected
    // here by the "TitleBar" object name.
    made.bar->setAttribute(Qt::WA_StyledBackground);
    made.bar->setFixedHeight(kTitleBarHeight);
    auto *layout = new QHBoxLayout(made.bar);
    made.back = new QToolButton(made.bar);
    made.back->setObjectName(QStringLiteral("backButton"));
    made.back->setArrowType(Qt::LeftArrow);
    made.back->setAutoRaise(true);
    // The arrow goes through reject(), so it takes the same path as Cancel and Escape, including
    // any reject() override in the window.
    QObject::connect(made.back, &QToolButton::clicked, window, &QDialog::reject);
    layout->addWidget(made.back);
    auto *title = new NameLabel(made.bar);
    title->setText(titleText);
    // paintEvent shrinks from the 24-point size set below towards this floor. For example, a title
    // too wide at 24 points is drawn at the first smaller size that fits, or at 14 points and cut
    // with an ellipsis.
    title->setLeastPointSize(kTitleLeastPointSize);
    made.title = title;
    made.title->setObjectName(titleName);
    made.title->setAlignment(Qt::AlignCenter);
    setPointSize(made.title, kTitlePointSize);
    // Stretch 1 gives the title all the width left between the arrow and the balancing spacing.
    layout->addWidget(made.title, 1);
    // Balances the back arrow, so that the title sits in the middle of the window.
    layout->addSpacing(made.back->sizeHint().width());
    return made;
}

QHBoxLayout *makeCancelOkBar(QDialog *window, QPushButton *&cancel, QPushButton *&ok)
{
    auto *bar = new QHBoxLayout;
    cancel = new QPushButton(window);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // With autoDefault off, focusing Cancel does not make it the default button, so Enter still
    // presses OK.
    cancel->setAutoDefault(false);
    bar->addWidget(cancel);
    bar->addStretch(1);
    ok = new QPushButton(window);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    bar->addWidget(ok);
    return bar;
}

QGroupBox *makeNotesBox(QWidget *parent, QPlainTextEdit *&memo, const QString &memoName)
{
    auto *box = new QGroupBox(parent);
    box->setObjectName(QStringLiteral("notesBox"));
    auto *layout = new QVBoxLayout(box);
    memo = new QPlainTextEdit(box);
    memo->setObjectName(memoName);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves the focus to the next control instead of typing a tab character into the memo.
    memo->setTabChangesFocus(true);
    layout->addWidget(memo);
    return box;
}

bool DialogPlacement::eventFilter(QObject *watched, QEvent *event)
{
    // Every path returns false, so the Show event still reaches the dialog; the filter only
    // changes its geometry.
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *dialog = qobject_cast<QDialog *>(watched);
    // Only top-level dialogs that have a parent are placed; message boxes and parentless dialogs
    // keep Qt's placement.
    if (!dialog || !dialog->isWindow() || qobject_cast<QMessageBox *>(dialog) || !dialog->parentWidget())
        return false;
    const QWidget *parent = dialog->parentWidget()->window();
    // A hidden parent's geometry gives no useful middle to centre on.
    if (!parent->isVisible())
        return false;
    // Client area on client area: the window frames, whose sizes the window manager may tell late or not at all,
    // play no part, so every opening lands on the same place.
    QRect placed(QPoint(), dialog->size());
    placed.moveCenter(parent->geometry().center());
    if (const QScreen *screen = parent->screen()) {
        const QRect room = screen->availableGeometry();
        // qMax keeps the upper bound at least room.left(), so a dialog wider than the screen is
        // pinned to the left edge. Example: room 0..1919, dialog 400 wide, centred left at 1700:
        // the bound is 1919 - 400 = 1519, so left becomes 1519.
        placed.moveLeft(qBound(room.left(), placed.left(), qMax(room.left(), room.right() - placed.width())));
        placed.moveTop(qBound(room.top(), placed.top(), qMax(room.top(), room.bottom() - placed.height())));
    }
    // setGeometry on a window sets its client area, the same kind of rectangle that
    // parent->geometry() gives.
    dialog->setGeometry(placed);
    return false;
}

void selectFault(QLineEdit *box)
{
    box->setFocus(Qt::OtherFocusReason);
    box->selectAll();
}

void setPointSize(QWidget *widget, int size)
{
    QFont font = widget->font();
    font.setPointSize(size);
    widget->setFont(font);
}

QString programInfoText()
{
    return QStringLiteral("Kestrin ") + appConfig.versionText + QLatin1Char('\n')
           + translated(QStringLiteral("Tagline"));
}

NameLabel::NameLabel(QWidget *parent)
    : QLabel(parent)
{
    // Plain text, so a name containing markup characters is shown literally.
    setTextFormat(Qt::PlainText);
}

QSize NameLabel::sizeHint() const
{
    // The preferred size equals the minimum, so a long name never asks the layout for more width.
    return minimumSizeHint();
}

QSize NameLabel::minimumSizeHint() const
{
    const int margins = contentsMargins().left() + contentsMargins().right();
    // The least width is one "W" and an ellipsis plus the margins; the height comes from QLabel.
    return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")) + margins, QLabel::minimumSizeHint().height()};
}

void NameLabel::paintEvent(QPaintEvent *)
{
    const QRect area = contentsRect();
    QFont type = font();
    // Drops one point at a time while the text is wider than the contents. A least size of 0, the
    // default, turns shrinking off, so the label only elides.
    while (type.pointSize() > m_leastPointSize && m_leastPointSize > 0
           && QFontMetrics(type).horizontalAdvance(text()) > area.width())
        type.setPointSize(type.pointSize() - 1);
    // The text is elided at the final size, so if it is still too wide at the least size, its end
    // is cut.
    const QString shown = QFontMetrics(type).elidedText(text(), Qt::ElideRight, area.width());
    // Read whenever the text or the width changed, since both repaint the label.
    setToolTip(shown == text() ? QString() : text());
    QPainter painter(this);
    painter.setFont(type);
    // Drawn through the style with the label's alignment, palette and enabled state, using the
    // shrunk font that QLabel's own painting would not use.
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}
