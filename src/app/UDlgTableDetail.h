#pragma once

#include <QDialog>

class FieldBinder;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TDM;

// Edits the name, the three column titles and the notes of the table set's current record. The caller puts the
// record into insert or edit mode and calls exec(). Escape cancels; the close box keeps the changes (it posts,
// and an invalid record keeps the dialog open with the error shown).
class TDlgTableDetail : public QDialog
{
    Q_OBJECT

public:
    explicit TDlgTableDetail(TDM &dm, QWidget *parent = nullptr);

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void FormShow();
    void postTable();
    void btnOKClick();
    void btnCancelClick();
    void btnBackClick();

    TDM &m_dm;
    QLabel *lblFolder = nullptr;
    QLineEdit *edTable = nullptr;
    QToolButton *btnBack = nullptr;
    QGroupBox *gbColumns = nullptr;
    QLineEdit *edDetail1 = nullptr;
    QLineEdit *edDetail2 = nullptr;
    QLineEdit *edDetail3 = nullptr;
    QGroupBox *gbNotes = nullptr;
    QPlainTextEdit *MemoTable = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnOK = nullptr;

    FieldBinder *m_binder = nullptr;
};

extern TDlgTableDetail *DlgTableDetail;
