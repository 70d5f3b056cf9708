/*
 * Lists the backup archives found in the backup folder and creates, deletes, restores, exports and
 * imports them. Each command is a QAction mirrored by a push button, and updateActions enables
 * them all from the list selection and from m_backingUp. A list entry shows the file's base name
 * and keeps its full path under Qt::UserRole, which is what every command reads. The list is
 * rebuilt on each non-spontaneous show, and a finished restore emits restored with the current
 * folder's name.
 */
#include "app/backup/BackupWindow.h"

#include "app/shell/AppMessages.h"
#include "app/shell/WindowParts.h"
#include "cipher/SecretBytes.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/RecordStore.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

BackupWindow *backupWindow = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
// An archive of the store stays far below this; the copies read it whole.
constexpr qint64 kMaxArchiveSize = (qint64(1) << 31) - 1;

// An open dialog accepts only an existing file, while a save dialog accepts any name; in both
// cases "zip" is added to a typed name that has no suffix.
QFileDialog *makeFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &objectName)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("zip"));
    return dialog;
}
}

BackupWindow::BackupWindow(RecordStore &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("backupWindow"));
    buildControls();
}

void BackupWindow::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    // No outer margins, so the title bar reaches the window's edges; the body sets its own margins
    // below.
    layout->setContentsMargins(0, 0, 0, 0);

    const TitleBar titleBar = makeTitleBar(this, QStringLiteral("titleLabel"));
    m_backButton = titleBar.back;
    m_titleLabel = titleBar.title;
    layout->addWidget(titleBar.bar);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 10);
    m_backupsBox = new QGroupBox(this);
    m_backupsBox->setObjectName(QStringLiteral("backupsBox"));
    auto *groupLayout = new QVBoxLayout(m_backupsBox);
    m_backupList = new QListWidget(m_backupsBox);
    m_backupList->setObjectName(QStringLiteral("backupList"));
    m_backupList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every change of selection re-evaluates which commands can run.
    connect(m_backupList, &QListWidget::itemSelectionChanged, this, &BackupWindow::updateActions);
    groupLayout->addWidget(m_backupList);
    body->addWidget(m_backupsBox, 1);

    m_newBackupAction = new QAction(this);
    m_newBackupAction->setObjectName(QStringLiteral("newBackupAction"));
    // newBackup is not wrapped like the others because it catches errors around the store call
    // itself, so m_backingUp is always cleared afterwards.
    connect(m_newBackupAction, &QAction::triggered, this, [this] { newBackup(); });
    m_deleteBackupAction = new QAction(this);
    m_deleteBackupAction->setObjectName(QStringLiteral("deleteBackupAction"));
    connect(m_deleteBackupAction, &QAction::triggered, this,
            [this] { runShowingErrors(this, [this] { deleteBackup(); }); });
    m_restoreAction = new QAction(this);
    m_restoreAction->setObjectName(QStringLiteral("restoreAction"));
    connect(m_restoreAction, &QAction::triggered, this, [this] { runShowingErrors(this, [this] { restore(); }); });
    m_exportAction = new QAction(this);
    m_exportAction->setObjectName(QStringLiteral("exportAction"));
    connect(m_exportAction, &QAction::triggered, this, [this] { runShowingErrors(this, [this] { exportBackup(); }); });
    m_importAction = new QAction(this);
    m_importAction->setObjectName(QStringLiteral("importAction"));
    connect(m_importAction, &QAction::triggered, this, [this] { runShowingErrors(this, [this] { importBackup(); }); });

    // The buttons are added to the body in this order, which is the order they appear in.
    m_newBackupButton = addActionButton(m_newBackupAction, QStringLiteral("newBackupButton"));
    m_deleteBackupButton = addActionButton(m_deleteBackupAction, QStringLiteral("deleteBackupButton"));
    m_restoreButton = addActionButton(m_restoreAction, QStringLiteral("restoreButton"));
    m_exportButton = addActionButton(m_exportAction, QStringLiteral("exportButton"));
    m_importButton = addActionButton(m_importAction, QStringLiteral("importButton"));
    for (QPushButton *button :
         {m_newBackupButton, m_deleteBackupButton, m_restoreButton, m_exportButton, m_importButton})
        body->addWidget(button);
    layout->addLayout(body, 1);

    m_openDialog = makeFileDialog(this, QFileDialog::AcceptOpen, QStringLiteral("openDialog"));
    m_saveDialog = makeFileDialog(this, QFileDialog::AcceptSave, QStringLiteral("saveDialog"));

    setFixedSize(kClientWidth, kClientHeight);
    // With the list still empty, only New and Import start out enabled.
    updateActions();
}

// A push button that stands for an action: it shows the action's text and enabling, and clicking it runs it.
QPushButton *BackupWindow::addActionButton(QAction *action, const QString &objectName)
{
    auto *button = new QPushButton(this);
    button->setObjectName(objectName);
    // Not auto-default, so Enter does not press whichever button last held the focus.
    button->setAutoDefault(false);
    const auto follow = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    // follow runs on every change of the action and once right away, keeping the button's text and
    // enabling in step with it.
    connect(action, &QAction::changed, button, follow);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    follow();
    return button;
}

void BackupWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous shows, such as the window system restoring the window, keep the list and the
    // selection as they are.
    if (!event->spontaneous())
        refreshOnShow();
}

void BackupWindow::refreshOnShow()
{
    setWindowTitle(translated(QStringLiteral("Backups")));
    m_titleLabel->setText(windowTitle());
    m_backupsBox->setTitle(translated(QStringLiteral("AvailableBackups")));
    m_newBackupAction->setText(translated(QStringLiteral("NewBackup")));
    m_restoreAction->setText(translated(QStringLiteral("RestoreBackup")));
    m_deleteBackupAction->setText(translated(QStringLiteral("DeleteBackup")));
    m_importAction->setText(translated(QStringLiteral("ImportBackup")));
    m_exportAction->setText(translated(QStringLiteral("ExportBackup")));
    for (QFileDialog *dialog : {m_openDialog, m_saveDialog})
        dialog->setNameFilter(translated(QStringLiteral("Backups")) + QStringLiteral(" (*.zip)"));
    // A show always starts with every command available.
    m_backingUp = false;
    m_backupList->clear();
    // mkpath also succeeds when the folder already exists; on failure the list is still filled
    // from whatever can be read.
    if (!QDir().mkpath(appConfig.backupDir)) {
        const QString message = errorText(folderCreationError(appConfig.backupDir));
        // Shown once the window is on screen, over it.
        QTimer::singleShot(0, this, [this, message] { showErrorMessage(this, message); });
    }
    listBackups();
    updateActions();
}

void BackupWindow::listBackups()
{
    // Sorted by name, so that dated backups appear oldest first.
    const QFileInfoList files =
        QDir(appConfig.backupDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &file : files)
        appendEntry(file.completeBaseName(), file.filePath());
}

QListWidgetItem *BackupWindow::appendEntry(const QString &text, const QString &path)
{
    auto *item = new QListWidgetItem(text, m_backupList);
    // Display text and path are kept apart, since the text drops the folder and the suffix.
    item->setData(Qt::UserRole, path);
    return item;
}

void BackupWindow::selectEntry(QListWidgetItem *item)
{
    // ClearAndSelect keeps exactly one entry selected, which is what the single-selection commands
    // read.
    m_backupList->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    m_backupList->scrollToItem(item);
    m_backupList->setFocus();
}

QString BackupWindow::selectedQuestion(const QString &key) const
{
    // Needs a selection, and every caller checks hasSelection first; the result is the translated
    // question followed by the name in quotes and " ?".
    return translated(key) + QStringLiteral(" \"") + m_backupList->selectedItems().constFirst()->text()
           + QStringLiteral("\" ?");
}

bool BackupWindow::hasSelection() const
{
    return !m_backupList->selectedItems().isEmpty();
}

void BackupWindow::updateActions()
{
    const bool selected = hasSelection();
    // While a backup is being made, every command is off.
    m_newBackupAction->setEnabled(!m_backingUp);
    m_importAction->setEnabled(!m_backingUp);
    m_restoreAction->setEnabled(!m_backingUp && selected);
    m_deleteBackupAction->setEnabled(!m_backingUp && selected);
    m_exportAction->setEnabled(!m_backingUp && selected);
}

void BackupWindow::newBackup()
{
    // Set before the note dialog opens, so the commands stay disabled while it is shown.
    m_backingUp = true;
    updateActions();
    QInputDialog input(this);
    input.setObjectName(QStringLiteral("NoteDialog"));
    input.setWindowTitle(translated(QStringLiteral("NewBackup")));
    input.setLabelText(translated(QStringLiteral("BackupNote")));
    input.setOkButtonText(translated(QStringLiteral("OK")));
    input.setCancelButtonText(translated(QStringLiteral("Cancel")));
    input.setTextValue(QString());
    if (input.exec() == QDialog::Accepted) {
        runShowingErrors(this, [this, &input] {
            // The typed note becomes the backup's name, and createBackup returns the path of the
            // archive it wrote.
            QString name = RecordStore::backupNote(input.textValue());
            const QString path = m_store.createBackup(appConfig.backupDir, name, true);
            // The new entry is appended at the end and selected; it takes its sorted place at the
            // next show.
            selectEntry(appendEntry(name, path));
            showNotice(this, translated(QStringLiteral("BackupEnd")));
        });
    }
    m_backingUp = false;
    updateActions();
}

QString BackupWindow::askBackupPassword(const QString &backupName)
{
    QInputDialog input(this);
    input.setObjectName(QStringLiteral("BackupPasswordDialog"));
    input.setWindowTitle(translated(QStringLiteral("RestoreBackup")));
    input.setLabelText(translated(QStringLiteral("BackupPasswordAsk")).arg(backupName));
    input.setTextEchoMode(QLineEdit::Password);
    input.setOkButtonText(translated(QStringLiteral("OK")));
    input.setCancelButtonText(translated(QStringLiteral("Cancel")));
    if (input.exec() != QDialog::Accepted)
        return {};
    // The dialog's copy is cleared once it has been read; an empty result means either Cancel or
    // an empty entry.
    QString password = input.textValue();
    input.setTextValue(QString());
    return password;
}

void BackupWindow::restore()
{
    if (!hasSelection() || !askYesNo(this, selectedQuestion(QStringLiteral("CanRestoreBK"))))
        return;
    const QString archive = m_backupList->selectedItems().constFirst()->data(Qt::UserRole).toString();
    try {
        // The first attempt uses no password; only BackupPasswordNeeded leads to asking for one.
        m_store.restoreBackup(archive, appConfig.dbDir);
    } catch (const BackupPasswordNeeded &) {
        // A backup of another store opens with the password it was made with.
        QString password = askBackupPassword(QFileInfo(archive).completeBaseName());
        const auto wipe = qScopeGuard([&password] { wipeText(password); });
        // Cancel or an empty password ends the restore with nothing done.
        if (password.isEmpty())
            return;
        m_store.restoreBackup(archive, appConfig.dbDir, password);
    }
    // A store that could not be opened at the logon opens now, on the restored files.
    if (!m_store.isOpen())
        m_store.open();
    showNotice(this, translated(QStringLiteral("RestoreEnd")));
    // An empty folder ID is sent when the folder set is at its end.
    const QString folderID = m_store.folderSet.eof() ? QString() : m_store.folderNameField->asString();
    Q_EMIT restored(folderID);
}

void BackupWindow::deleteBackup()
{
    if (!hasSelection() || !askYesNo(this, selectedQuestion(QStringLiteral("CanDeleteBK"))))
        return;
    // The row is taken before deleting, so that a neighbour can be selected: with three entries
    // and the last one (row 2) deleted, count becomes 2 and row drops to 1.
    int row = m_backupList->currentRow();
    QListWidgetItem *item = m_backupList->selectedItems().constFirst();
    const QString path = item->data(Qt::UserRole).toString();
    // A file that is gone or cannot be deleted leaves the list as it is, without a word.
    if (!QFile::exists(path) || !QFile::remove(path))
        return;
    showNotice(this, translated(QStringLiteral("BackupDel")));
    // Deleting the item also removes it from the list widget.
    delete item;
    if (row >= m_backupList->count())
        row = m_backupList->count() - 1;
    if (m_backupList->count() > 0) {
        m_backupList->setCurrentRow(row);
        m_backupList->setFocus();
    }
    updateActions();
}

void BackupWindow::exportBackup()
{
    if (!hasSelection())
        return;
    const QString source = m_backupList->selectedItems().constFirst()->data(Qt::UserRole).toString();
    m_saveDialog->setWindowTitle(translated(QStringLiteral("ExportBackup")));
    // The save dialog opens in the documents folder and suggests the backup's own file name; an
    // empty answer means nothing was chosen.
    const QString target = askForFile(m_saveDialog, appConfig.docsDir, QFileInfo(source).fileName());
    if (target.isEmpty())
        return;
    // The dialog has asked before an existing file is replaced; the copy replaces it whole or not at all.
    writeFileAtomic(target, readFileBounded(source, kMaxArchiveSize));
    showNotice(this, translated(QStringLiteral("BackupExp")));
}

void BackupWindow::importBackup()
{
    m_openDialog->setWindowTitle(translated(QStringLiteral("ImportBK")));
    const QString source = askForFile(m_openDialog, appConfig.docsDir);
    // A cancelled choice or a file that has disappeared ends the import without a message.
    if (source.isEmpty() || !QFile::exists(source))
        return;
    // The copy keeps the source's file name inside the backup folder.
    const QString target = joinPath(appConfig.backupDir, QFileInfo(source).fileName());
    // Never over an existing backup: QFile::copy refuses an existing target and says so.
    QFile file(source);
    // A failed copy throws a KError carrying both the detailed text and the translation key
    // "EImportBK" with the file name.
    if (!file.copy(target))
        throw KError(
            QStringLiteral("Cannot copy the file \"%1\" to \"%2\": %3").arg(source, target, file.errorString()),
            QStringLiteral("EImportBK"), {QFileInfo(source).fileName()});
    // Like a new backup, the imported entry is appended at the end and selected.
    selectEntry(appendEntry(QFileInfo(target).completeBaseName(), target));
    showNotice(this, translated(QStringLiteral("BackupImp")));
}
