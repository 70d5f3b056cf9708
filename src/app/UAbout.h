#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QToolButton;

// The about window: the descriptive text of the current language, read from "about-<language>.txt" in the program's
// folder each time the window is shown, and a line with the version.
class TFAbout : public QDialog
{
    Q_OBJECT

public:
    explicit TFAbout(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void FormShow();

    QLabel *Label1 = nullptr;
    QToolButton *btnBack = nullptr;
    QPlainTextEdit *MemoAbout = nullptr;
    QLabel *lblInfo = nullptr;
};

extern TFAbout *FAbout;
