#pragma once

#include <QDialog>

class QAction;
class QFileDialog;
class QGroupBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class RecordStore;

// The backups window: lists the archives in appConfig.backupDir and makes, restores, deletes, exports and imports them.
// Shown modally from the main window's drawer; it refills its list each time it is shown.
class BackupWindow : public QDialog
{
    Q_OBJECT

public:
    explicit BackupWindow(RecordStore &store, QWidget *parent = nullptr);

    // True while the note of a new backup is being asked for; the actions are disabled meanwhile.
    bool isBackingUp() const { return m_backingUp; }

Q_SIGNALS:
    // A backup was restored over the record store, which is open again on the restored files; `folderID` is the
    // folder now current in it (the first by name, or empty). The main window shows that folder.
    void restored(const QString &folderID);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_backingUp = false;

    QLabel *m_titleLabel = nullptr;
    QToolButton *m_backButton = nullptr;
    QGroupBox *m_backupsBox = nullptr;
    // One entry per file of the backup folder: the file name without extension, the full path as Qt::UserRole.
    QListWidget *m_backupList = nullptr;
    QPushButton *m_newBackupButton = nullptr;
    QPushButton *m_deleteBackupButton = nullptr;
    QPushButton *m_restoreButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_importButton = nullptr;
    QAction *m_newBackupAction = nullptr;
    QAction *m_restoreAction = nullptr;
    QAction *m_deleteBackupAction = nullptr;
    QAction *m_exportAction = nullptr;
    QAction *m_importAction = nullptr;
    // Qt's own (non-native) dialogs, so that they behave alike everywhere; run through askForFile.
    QFileDialog *m_openDialog = nullptr;
    QFileDialog *m_saveDialog = nullptr;

    void buildControls();
    QPushButton *addActionButton(QAction *action, const QString &objectName);
    void refreshOnShow();
    void listBackups();
    void updateActions();
    bool hasSelection() const;
    QListWidgetItem *appendEntry(const QString &text, const QString &path);
    // Makes the entry the one selection, so that the next restore, delete or export acts on it.
    void selectEntry(QListWidgetItem *item);
    // The question of `key` naming the selected archive.
    QString selectedQuestion(const QString &key) const;

    void newBackup();
    void restore();
    // Asks for the password another store's backup was made with; empty when the user gives none.
    QString askBackupPassword(const QString &backupName);
    void deleteBackup();
    void exportBackup();
    void importBackup();

    RecordStore &m_store;
};

extern BackupWindow *backupWindow;
