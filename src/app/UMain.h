#pragma once

#include <QMainWindow>

class QLabel;
class QProgressBar;
class QWidget;

// The main window. Until a logon it shows only the busy indicator and the close hint.
class TFMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit TFMain(QWidget *parent = nullptr);

    QString FolderID;
    bool IsLogged = false;

    QWidget *PanelMain = nullptr;
    QProgressBar *AniIndicator1 = nullptr;
    QLabel *lblCloseHint = nullptr;

private:
    void buildControls();
    void FormCreate();
};

extern TFMain *FMain;
