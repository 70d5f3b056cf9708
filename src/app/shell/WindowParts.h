#pragma once

#include <QLabel>
#include <QString>

class QDialog;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QWidget;

// Pieces that several windows share, built the same way everywhere.

// The dark strip at the top of the working windows: a back arrow that closes the window as Cancel does, and a
// title in the middle of the window.
struct TitleBar
{
    QWidget *bar = nullptr;
    QToolButton *back = nullptr;
    QLabel *title = nullptr;
};

// Builds the strip for `window`; the title label takes `titleName` as its object name and `titleText` as its text.
TitleBar makeTitleBar(QDialog *window, const QString &titleName, const QString &titleText = {});

// The bottom bar of a dialog: Cancel at the left, OK (the default button) at the right.
QHBoxLayout *makeCancelOkBar(QDialog *window, QPushButton *&cancel, QPushButton *&ok);

// A label that shows a user's name: a name too long for it is cut with an ellipsis, whole in the label's tip, and
// its length never widens the window. A title label first draws a long text smaller, down to a least size.
class NameLabel final : public QLabel
{
public:
    explicit NameLabel(QWidget *parent = nullptr);

    // Draws a text too long for the label in smaller type, down to `pointSize`, before it cuts it.
    void setLeastPointSize(int pointSize) { m_leastPointSize = pointSize; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_leastPointSize = 0;
};

// Places every dialog of the program, each time it opens, with its middle on the middle of its parent window (within
// the screen), wherever it was before; message boxes keep Qt's own placement over their parent. Installed on the
// application by the main window.
class DialogPlacement final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// The program's name and version, and its line under them, in the chosen language.
QString programInfoText();

// After an error about what `box` holds: the box takes the focus with its text selected, so the user sees what was
// refused and the next key typed replaces it.
void selectFault(QLineEdit *box);

// Sets the point size of a widget's font, keeping the rest of it.
void setPointSize(QWidget *widget, int size);

// The "Notes" group box with its word-wrapped memo named `memoName`; Tab leaves the memo.
QGroupBox *makeNotesBox(QWidget *parent, QPlainTextEdit *&memo, const QString &memoName);
