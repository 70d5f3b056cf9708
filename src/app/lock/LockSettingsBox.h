#pragma once

#include <QWidget>

class QLabel;
class QSpinBox;

// The profile window's part for the lock and the clipboard: after how many minutes without input the window locks
// and after how many seconds a copied text leaves the clipboard (0: never). Confirming writes both to the INI file.
class LockSettingsBox : public QWidget
{
    Q_OBJECT

public:
    explicit LockSettingsBox(QWidget *parent = nullptr);

    // Shows the values of appConfig.
    void load();
    // Takes the shown values into appConfig and the INI file.
    void apply();
    void retranslate();
    // Puts the box's fields, in their order, between `before` and `after` in the tab order of the window.
    void setTabOrderBetween(QWidget *before, QWidget *after);

private:
    QLabel *m_lockMinutesLabel = nullptr;
    QSpinBox *m_lockMinutesBox = nullptr;
    QLabel *m_clipboardSecondsLabel = nullptr;
    QSpinBox *m_clipboardSecondsBox = nullptr;
};
