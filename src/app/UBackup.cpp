/*
 * Runs the backups dialog over the archives kept in Cfg.BKDir. Five actions (new, restore, delete,
 * export, import) each have a push button that mirrors the action's text and enabled state.
 * updateActions is the one place that sets those states, from the current selection and the
 * DoingBackup flag. Each show re-translates the texts, makes sure the folder exists and refills
 * the list, one entry per file. An entry's text is the file name without its extension, and its
 * Qt::UserRole data is the full path. A failure in an action is shown to the user by
 * RunShowingErrors, and the dialog stays open.
 */
#include "app/UBackup.h"

#include "app/AppMessages.h"
#include "app/WindowParts.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/UDM.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TFBackup *FBackup = nullptr;

namespace {
constexpr int kClientWidth = 350;
constexpr int kClientHeight = 550;
// An archive of the store stays far below this; the copies read it whole.
constexpr qint64 kMaxArchiveSize = (qint64(1) << 31) - 1;

QFileDialog *makeFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, const QString &objectName)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(mode);
    // An open dialog accepts only an existing file; a save dialog accepts any name.
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // A name typed without an extension gets ".zip" added.
    dialog->setDefaultSuffix(QStringLiteral("zip"));
    return dialog;
}
}

TFBackup::TFBackup(TDM &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("FBackup"));
    buildControls();
}

void TFBackup::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // No title text is given here; FormShow sets it to the translated window title on each show.
    const TitleBar titleBar = MakeTitleBar(this, QStringLiteral("lblTitle"));
    btnBack = titleBar.back;
    lblTitle = titleBar.title;
    layout->addWidget(titleBar.bar);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 10);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto *groupLayout = new QVBoxLayout(GroupBox1);
    ListBox1 = new QListWidget(GroupBox1);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Any change of selection re-evaluates which actions are enabled.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, &TFBackup::updateActions);
    groupLayout->addWidget(ListBox1);
    body->addWidget(GroupBox1, 1);

    acNewBK = new QAction(this);
    acNewBK->setObjectName(QStringLiteral("acNewBK"));
    // Not wrapped in RunShowingErrors here, because acNewBKExecute wraps only its own work and
    // must reset DoingBackup afterwards whatever happens.
    connect(acNewBK, &QAction::triggered, this, [this] { acNewBKExecute(); });
    acDelBK = new QAction(this);
    acDelBK->setObjectName(QStringLiteral("acDelBK"));
    connect(acDelBK, &QAction::triggered, this, [this] { RunShowingErrors(this, [this] { acDelBKExecute(); }); });
    acResBK = new QAction(this);
    acResBK->setObjectName(QStringLiteral("acResBK"));
    connect(acResBK, &QAction::triggered, this, [this] { RunShowingErrors(this, [this] { acResBKExecute(); }); });
    acExportBK = new QAction(this);
    acExportBK->setObjectName(QStringLiteral("acExportBK"));
    connect(acExportBK, &QAction::triggered, this, [this] { RunShowingErrors(this, [this] { acExportBKExecute(); }); });
    acImportBK = new QAction(this);
    acImportBK->setObjectName(QStringLiteral("acImportBK"));
    connect(acImportBK, &QAction::triggered, this, [this] { RunShowingErrors(this, [this] { acImportBKExecute(); }); });

    btnBK = addActionButton(acNewBK, QStringLiteral("btnBK"));
    btnDelBK = addActionButton(acDelBK, QStringLiteral("btnDelBK"));
    btnResBK = addActionButton(acResBK, QStringLiteral("btnResBK"));
    btnExportBK = addActionButton(acExportBK, QStringLiteral("btnExportBK"));
    btnImportBK = addActionButton(acImportBK, QStringLiteral("btnImportBK"));
    for (QPushButton *button : {btnBK, btnDelBK, btnResBK, btnExportBK, btnImportBK})
        body->addWidget(button);
    layout->addLayout(body, 1);

    OpenDialog1 = makeFileDialog(this, QFileDialog::AcceptOpen, QStringLiteral("OpenDialog1"));
    SaveDialog1 = makeFileDialog(this, QFileDialog::AcceptSave, QStringLiteral("SaveDialog1"));

    setFixedSize(kClientWidth, kClientHeight);
    // Nothing is selected yet, so restore, delete and export start out disabled.
    updateActions();
}

// A push button that stands for an action: it shows the action's text and enabling, and clicking it runs it.
QPushButton *TFBackup::addActionButton(QAction *action, const QString &objectName)
{
    auto *button = new QPushButton(this);
    button->setObjectName(objectName);
    // Not auto-default, so Enter in the dialog does not press one of these buttons.
    button->setAutoDefault(false);
    const auto follow = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    // QAction::changed fires when the action's text or enabled state changes, so the button
    // follows without extra calls.
    connect(action, &QAction::changed, button, follow);
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    // Called once now so the button starts with the action's current state.
    follow();
    return button;
}

void TFBackup::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TFBackup::FormShow()
{
    setWindowTitle(Translate(QStringLiteral("Backups")));
    lblTitle->setText(windowTitle());
    GroupBox1->setTitle(Translate(QStringLiteral("AvailableBackups")));
    acNewBK->setText(Translate(QStringLiteral("NewBackup")));
    acResBK->setText(Translate(QStringLiteral("RestoreBackup")));
    acDelBK->setText(Translate(QStringLiteral("DeleteBackup")));
    acImportBK->setText(Translate(QStringLiteral("ImportBackup")));
    acExportBK->setText(Translate(QStringLiteral("ExportBackup")));
    for (QFileDialog *dialog : {OpenDialog1, SaveDialog1})
        dialog->setNameFilter(Translate(QStringLiteral("Backups")) + QStringLiteral(" (*.zip)"));
    // Cleared on each show so the actions are never left disabled by an earlier run.
    DoingBackup = false;
    ListBox1->clear();
    // mkpath also returns true for a folder that already exists; on failure the list below is
    // simply empty.
    if (!QDir().mkpath(Cfg.BKDir)) {
        const QString message = ErrorText(FolderCreationError(Cfg.BKDir));
        // Shown once the window is on screen, over it.
        QTimer::singleShot(0, this, [this, message] { ShowErrorMessage(this, message); });
    }
    ListBackups();
    updateActions();
}

void TFBackup::ListBackups()
{
    // Sorted by name, so that dated backups appear oldest first.
    const QFileInfoList files = QDir(Cfg.BKDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &file : files)
        appendEntry(file.completeBaseName(), file.filePath());
}

QListWidgetItem *TFBackup::appendEntry(const QString &text, const QString &path)
{
    // Creating the item with the list as its parent appends it at the end.
    auto *item = new QListWidgetItem(text, ListBox1);
    item->setData(Qt::UserRole, path);
    return item;
}

void TFBackup::selectEntry(QListWidgetItem *item)
{
    ListBox1->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    ListBox1->scrollToItem(item);
    ListBox1->setFocus();
}

QString TFBackup::selectedQuestion(const QString &key) const
{
    // Precondition: a selection exists, because constFirst on an empty list is not allowed; every
    // caller checks hasSelection first. The result reads like: <question> "name" ?
    return Translate(key) + QStringLiteral(" \"") + ListBox1->selectedItems().constFirst()->text()
           + QStringLiteral("\" ?");
}

bool TFBackup::hasSelection() const
{
    return !ListBox1->selectedItems().isEmpty();
}

void TFBackup::updateActions()
{
    const bool selected = hasSelection();
    acNewBK->setEnabled(!DoingBackup);
    acImportBK->setEnabled(!DoingBackup);
    acResBK->setEnabled(!DoingBackup && selected);
    acDelBK->setEnabled(!DoingBackup && selected);
    acExportBK->setEnabled(!DoingBackup && selected);
}

void TFBackup::acNewBKExecute()
{
    // The flag disables every action while the note dialog is modal, so a second backup cannot be
    // started alongside this one.
    DoingBackup = true;
    updateActions();
    QInputDialog input(this);
    input.setObjectName(QStringLiteral("NoteDialog"));
    input.setWindowTitle(Translate(QStringLiteral("NewBackup")));
    input.setLabelText(Translate(QStringLiteral("BackupNote")));
    input.setOkButtonText(Translate(QStringLiteral("OK")));
    input.setCancelButtonText(Translate(QStringLiteral("Cancel")));
    input.setTextValue(QString());
    if (input.exec() == QDialog::Accepted) {
        // The error handling sits inside, so DoingBackup is reset below even when the backup
        // fails.
        RunShowingErrors(this, [this, &input] {
            QString name = TDM::BackupNote(input.textValue());
            // CreateBackup returns the archive's path, which the new list entry keeps as its
            // Qt::UserRole data.
            const QString path = m_store.CreateBackup(Cfg.BKDir, name, true);
            selectEntry(appendEntry(name, path));
            ShowNotice(this, Translate(QStringLiteral("BackupEnd")));
        });
    }
    DoingBackup = false;
    updateActions();
}

void TFBackup::acResBKExecute()
{
    if (!hasSelection() || !AskYesNo(this, selectedQuestion(QStringLiteral("CanRestoreBK"))))
        return;
    // The selected archive's path is restored into Cfg.DBDir.
    m_store.RestoreBackup(ListBox1->selectedItems().constFirst()->data(Qt::UserRole).toString(), Cfg.DBDir);
    // A store that could not be opened at the logon opens now, on the restored files.
    if (!m_store.isOpen())
        m_store.OpenDB();
    ShowNotice(this, Translate(QStringLiteral("RestoreEnd")));
    // An empty TFol gives an empty folder ID; otherwise it is the current folder's ID.
    const QString folderID = m_store.TFol.eof() ? QString() : m_store.TFolFolderID->asString();
    Q_EMIT Restored(folderID);
}

void TFBackup::acDelBKExecute()
{
    if (!hasSelection() || !AskYesNo(this, selectedQuestion(QStringLiteral("CanDeleteBK"))))
        return;
    // The row is taken before the item is deleted, so the selection can stay near the same place.
    int row = ListBox1->currentRow();
    QListWidgetItem *item = ListBox1->selectedItems().constFirst();
    const QString path = item->data(Qt::UserRole).toString();
    // A file that is gone or cannot be deleted leaves the list as it is, without a word.
    if (!QFile::exists(path) || !QFile::remove(path))
        return;
    ShowNotice(this, Translate(QStringLiteral("BackupDel")));
    // Deleting the item also removes it from the list widget.
    delete item;
    // For example, with 3 entries and row 2 deleted, count becomes 2 and row is clamped to 1, the
    // new last entry.
    if (row >= ListBox1->count())
        row = ListBox1->count() - 1;
    if (ListBox1->count() > 0) {
        ListBox1->setCurrentRow(row);
        ListBox1->setFocus();
    }
    updateActions();
}

void TFBackup::acExportBKExecute()
{
    if (!hasSelection())
        return;
    const QString source = ListBox1->selectedItems().constFirst()->data(Qt::UserRole).toString();
    SaveDialog1->setWindowTitle(Translate(QStringLiteral("ExportBackup")));
    // ChooseFile opens in Cfg.DocsDir, suggests the archive's own file name and returns an empty
    // string when the user cancels.
    const QString target = ChooseFile(SaveDialog1, Cfg.DocsDir, QFileInfo(source).fileName());
    if (target.isEmpty())
        return;
    // The dialog has asked before an existing file is replaced; the copy replaces it whole or not at all.
    writeFileAtomic(target, readFileBounded(source, kMaxArchiveSize));
    ShowNotice(this, Translate(QStringLiteral("BackupExp")));
}

void TFBackup::acImportBKExecute()
{
    OpenDialog1->setWindowTitle(Translate(QStringLiteral("ImportBK")));
    const QString source = ChooseFile(OpenDialog1, Cfg.DocsDir);
    // Cancelling gives an empty string; a file gone since it was picked is skipped without a
    // message.
    if (source.isEmpty() || !QFile::exists(source))
        return;
    // The import keeps the file's name, placed in the backup folder.
    const QString target = joinPath(Cfg.BKDir, QFileInfo(source).fileName());
    // Never over an existing backup: QFile::copy refuses an existing target and says so.
    QFile file(source);
    if (!file.copy(target))
        throw KError(
            QStringLiteral("Cannot copy the file \"%1\" to \"%2\": %3").arg(source, target, file.errorString()),
            QStringLiteral("EImportBK"), {QFileInfo(source).fileName()});
    selectEntry(appendEntry(QFileInfo(target).completeBaseName(), target));
    ShowNotice(this, Translate(QStringLiteral("BackupImp")));
}
