#pragma once

#include <QDialog>

class FieldBinder;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class RecordStore;

// Edits the name and notes of the folder set's current record. The caller puts the record into insert or edit
// mode and shows the dialog modally; it returns with the record posted or cancelled and the folder set on the
// folder the main window shows. Escape and the close box cancel.
class FolderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FolderDialog(RecordStore &store, QWidget *parent = nullptr);

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void refreshOnShow();
    // Posts the record and makes it the folder the main window shows.
    void postFolder();
    void okClicked();
    void cancelClicked();
    void backClicked();

    RecordStore &m_store;
    QLineEdit *m_folderNameEdit = nullptr;
    QToolButton *m_backButton = nullptr;
    QGroupBox *m_notesBox = nullptr;
    QPlainTextEdit *m_notesEdit = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_okButton = nullptr;

    FieldBinder *m_binder = nullptr;
};

extern FolderDialog *folderDialog;
