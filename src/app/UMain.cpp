#include "app/UMain.h"

#include "env/Translation.h"
#include "env/UConfig.h"
#include "env/UkvUtils.h"

#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

TFMain *FMain = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
}

TFMain::TFMain(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FMain"));
    setWindowTitle(QStringLiteral("Kestrin"));
    buildControls();
    FormCreate();
}

void TFMain::buildControls()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    PanelMain = new QWidget(central);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    layout->addWidget(PanelMain, 1);

    AniIndicator1 = new QProgressBar(central);
    AniIndicator1->setObjectName(QStringLiteral("AniIndicator1"));
    AniIndicator1->setRange(0, 0); // an endless busy indicator
    AniIndicator1->setTextVisible(false);
    layout->addWidget(AniIndicator1, 0, Qt::AlignCenter);

    lblCloseHint = new QLabel(QStringLiteral("Press <Back> to close the application "), central);
    lblCloseHint->setObjectName(QStringLiteral("lblCloseHint"));
    lblCloseHint->setAlignment(Qt::AlignCenter);
    QFont hintFont = lblCloseHint->font();
    hintFont.setPointSize(16);
    lblCloseHint->setFont(hintFont);
    layout->addWidget(lblCloseHint, 0, Qt::AlignCenter);

    setCentralWidget(central);
    setFixedSize(kClientWidth, kClientHeight);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFMain::FormCreate()
{
    FolderID.clear();
    PanelMain->hide();
    LoadLanguageFile(joinPath(Cfg.FilesDirApp, QStringLiteral("language-") + Cfg.LanguageID + QStringLiteral(".ini")));
    IsLogged = false;
}
