/*
 * Implements the edit commands: each builds a CliSession, opens the store through openForEdit,
 * moves to the folder, table or line named, puts that row in edit, sets its fields and posts and
 * saves it through postAndSave. goToLine is also used by rm in the store commands.
 */
#include "cli/EditCommands.h"

#include "cli/CliSession.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/RecordStore.h"

namespace {

// The store of a command that changes it: opened, with every earlier change merged, so that the rules see the
// values before this edit as the old ones.
RecordStore &openForEdit(CliSession &session)
{
    // The owner is checked even when no store exists; only after that does the missing store
    // throw.
    session.checkOwner();
    if (!CliSession::storeExists())
        throw KError(translated(QStringLiteral("ENoFolderYet")));
    RecordStore &store = session.openStore();
    store.mergeAllChanges();
    return store;
}

// Posts the current row of `set` through the rules; a refused post leaves the store unsaved.
void postAndSave(CliSession &session, RecordSet &set)
{
    set.post();
    session.saveStore();
}

void renameRow(const QStringList &args)
{
    CliSession session;
    RecordStore &store = openForEdit(session);
    // runCliCommand allows 2 or 3 arguments: two name a folder and its new name, three a table and
    // its new name.
    if (args.size() == 2) {
        session.goToFolder(args.at(0));
        store.folderSet.edit();
        store.folderNameField->setAsString(args.at(1));
        postAndSave(session, store.folderSet);
        return;
    }
    session.goToTable(args.at(0), args.at(1));
    store.tableSet.edit();
    store.tableNameField->setAsString(args.at(2));
    postAndSave(session, store.tableSet);
}

void moveTable(const QStringList &args)
{
    CliSession session;
    RecordStore &store = openForEdit(session);
    // The target folder is found first and its stored name kept, because goToTable then moves the
    // folder row to the source folder and folderNameField would no longer name the target.
    session.goToFolder(args.at(2));
    const QString target = store.folderNameField->asString();
    session.goToTable(args.at(0), args.at(1));
    store.tableSet.edit();
    store.tableFolderField->setAsString(target);
    postAndSave(session, store.tableSet);
}

void titles(const QStringList &args)
{
    CliSession session;
    RecordStore &store = openForEdit(session);
    session.goToTable(args.at(0), args.at(1));
    store.tableSet.edit();
    Field *fields[] = {store.tableTitle1Field, store.tableTitle2Field, store.tableTitle3Field};
    for (int i = 0; i < 3; ++i)
        fields[i]->setAsString(args.value(2 + i));
    postAndSave(session, store.tableSet);
}

void note(const QStringList &args)
{
    CliSession session;
    RecordStore &store = openForEdit(session);
    if (args.size() == 2) {
        session.goToFolder(args.at(0));
        store.folderSet.edit();
        store.folderNotesField->setAsString(args.at(1));
        postAndSave(session, store.folderSet);
        return;
    }
    session.goToTable(args.at(0), args.at(1));
    store.tableSet.edit();
    store.tableNotesField->setAsString(args.at(2));
    postAndSave(session, store.tableSet);
}

void edit(const QStringList &args)
{
    CliSession session;
    RecordStore &store = openForEdit(session);
    session.goToTable(args.at(0), args.at(1));
    goToLine(store, args.at(2));
    store.lineSet.edit();
    Field *values[] = {store.lineValue1Field, store.lineValue2Field, store.lineValue3Field};
    // Only the values given are set; with maxArgs 6, i - 3 stays within the three fields, and
    // "edit F T 2 x" changes value 1 only.
    for (qsizetype i = 3; i < args.size(); ++i)
        values[i - 3]->setAsString(args.at(i));
    postAndSave(session, store.lineSet);
}

} // namespace

void goToLine(RecordStore &store, const QString &number)
{
    bool ok = false;
    const int n = number.toInt(&ok);
    // A number that does not parse is a usage error (exit 2); one out of range is a KError (exit
    // 1).
    if (!ok)
        throw CliUsageError(translated(QStringLiteral("ELineNumber")));
    if (n < 1 || n > store.lineSet.recordCount())
        throw KError(translated(QStringLiteral("ENoLine")) + QStringLiteral(" ") + number + u'.');
    // Rows are counted from 0 here, so line "3" is record 2.
    store.lineSet.setRecNo(n - 1);
}

QList<CliCommand> editCommands()
{
    // The lambda takes a void function, so CliCommand wraps each run to return exit code 0.
    const auto cmd = [](const char *name, const char *usage, int minArgs, int maxArgs,
                        std::function<void(const QStringList &)> run) {
        return CliCommand{QString::fromLatin1(name), QString::fromLatin1(usage), minArgs, maxArgs, std::move(run)};
    };
    return {
        cmd("rename", "rename FOLDER [TABLE] NEW       rename a folder, or a table of it", 2, 3, renameRow),
        cmd("move", "move FOLDER TABLE TO_FOLDER      move a table with its lines to another folder", 3, 3, moveTable),
        cmd("titles", "titles FOLDER TABLE [T1 [T2 [T3]]]  set a table's column titles", 2, 5, titles),
        cmd("note", "note FOLDER [TABLE] TEXT        set the notes of a folder or a table", 2, 3, note),
        cmd("edit", "edit FOLDER TABLE N V1 [V2 [V3]]  change line N of a table (counted from 1)", 4, 6, edit),
    };
}
