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
class TDM;

// The backups window: lists the archives in Cfg.BKDir and makes, restores, deletes, exports and imports them.
// Shown modally from the main window's drawer; it refills its list each time it is shown.
class TFBackup : public QDialog
{
    Q_OBJECT

public:
    explicit TFBackup(TDM &store, QWidget *parent = nullptr);

    // True while the note of a new backup is being asked for; the actions are disabled meanwhile.
    bool doingBackup() const { return DoingBackup; }

Q_SIGNALS:
    // A backup was restored over the record store, which is open again on the restored files; `folderID` is the
    // folder now current in it (the first by name, or empty). The main window shows that folder.
    void Restored(const QString &folderID);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool DoingBackup = false;

    QLabel *lblTitle = nullptr;
    QToolButton *btnBack = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    // One entry per file of the backup folder: the file name without extension, the full path as Qt::UserRole.
    QListWidget *ListBox1 = nullptr;
    QPushButton *btnBK = nullptr;
    QPushButton *btnDelBK = nullptr;
    QPushButton *btnResBK = nullptr;
    QPushButton *btnExportBK = nullptr;
    QPushButton *btnImportBK = nullptr;
    QAction *acNewBK = nullptr;
    QAction *acResBK = nullptr;
    QAction *acDelBK = nullptr;
    QAction *acExportBK = nullptr;
    QAction *acImportBK = nullptr;
    // Qt's own (non-native) dialogs, so that they behave alike everywhere; run through ChooseFile.
    QFileDialog *OpenDialog1 = nullptr;
    QFileDialog *SaveDialog1 = nullptr;

    void buildControls();
    QPushButton *addActionButton(QAction *action, const QString &objectName);
    void FormShow();
    void ListBackups();
    void updateActions();
    bool hasSelection() const;
    QListWidgetItem *appendEntry(const QString &text, const QString &path);
    // Makes the entry the one selection, so that the next restore, delete or export acts on it.
    void selectEntry(QListWidgetItem *item);
    // The question of `key` naming the selected archive.
    QString selectedQuestion(const QString &key) const;

    void acNewBKExecute();
    void acResBKExecute();
    void acDelBKExecute();
    void acExportBKExecute();
    void acImportBKExecute();

    TDM &m_store;
};

extern TFBackup *FBackup;
