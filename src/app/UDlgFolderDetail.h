#pragma once

#include <QDialog>

class FieldBinder;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class TDM;

// Edits the name and notes of the folder set's current record. The caller puts the record into insert or edit
// mode and shows the dialog modally; it returns with the record posted or cancelled and the folder set on the
// folder the main window shows. Escape and the close box cancel.
class TDlgFolderDetail : public QDialog
{
    Q_OBJECT

public:
    explicit TDlgFolderDetail(TDM &dm, QWidget *parent = nullptr);

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void FormShow();
    // Posts the record and makes it the folder the main window shows.
    void postFolder();
    void btnOKClick();
    void btnCancelClick();
    void btnBackClick();

    TDM &m_dm;
    QLineEdit *edFolder = nullptr;
    QToolButton *btnBack = nullptr;
    QGroupBox *gbNotes = nullptr;
    QPlainTextEdit *MemoFolder = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnOK = nullptr;

    FieldBinder *m_binder = nullptr;
};

extern TDlgFolderDetail *DlgFolderDetail;
