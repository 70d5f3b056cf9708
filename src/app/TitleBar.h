#pragma once

#include <QString>

class QDialog;
class QLabel;
class QToolButton;
class QWidget;

// The dark strip at the top of the working windows: a back arrow that closes the window as Cancel does, and a
// title in the middle of the window.
struct TitleBar
{
    QWidget *bar = nullptr;
    QToolButton *back = nullptr;
    QLabel *title = nullptr;
};

// Builds the strip for `window`; the title label takes `titleName` as its object name and `titleText` as its text.
TitleBar MakeTitleBar(QDialog *window, const QString &titleName, const QString &titleText = {});
