#pragma once

#include <QDialog>

class FieldBinder;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class RecordStore;

// Edits the name, the three column titles and the notes of the table set's current record. The caller puts the
// record into insert or edit mode and calls exec(). Escape cancels; the close box keeps the changes (it posts,
// and an invalid record keeps the dialog open with the error shown).
class TableDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TableDialog(RecordStore &store, QWidget *parent = nullptr);

    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void refreshOnShow();
    void postTable();
    void okClicked();
    void cancelClicked();
    void backClicked();

    RecordStore &m_store;
    QLabel *m_folderLabel = nullptr;
    QLineEdit *m_tableNameEdit = nullptr;
    QToolButton *m_backButton = nullptr;
    QGroupBox *m_titlesBox = nullptr;
    QLineEdit *m_title1Edit = nullptr;
    QLineEdit *m_title2Edit = nullptr;
    QLineEdit *m_title3Edit = nullptr;
    QGroupBox *m_notesBox = nullptr;
    QPlainTextEdit *m_notesEdit = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_okButton = nullptr;

    FieldBinder *m_binder = nullptr;
};

extern TableDialog *tableDialog;
