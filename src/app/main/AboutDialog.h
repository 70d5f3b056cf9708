#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QToolButton;

// The about window: the descriptive text of the current language, read from "about-<language>.txt" in the program's
// folder each time the window is shown, and a line with the version.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void refreshOnShow();

    QLabel *m_titleLabel = nullptr;
    QToolButton *m_backButton = nullptr;
    QPlainTextEdit *m_aboutText = nullptr;
    QLabel *m_infoLabel = nullptr;
};

extern AboutDialog *aboutDialog;
