#include "cli/EditCommands.h"

#include "cli/CliSession.h"
#include "env/KError.h"
#include "env/Translation.h"

#include "store/UDM.h"

namespace {

// The store of a command that changes it: opened, with every earlier change merged, so that the rules see the
// values before this edit as the old ones.
TDM &openForEdit(CliSession &session)
{
    session.checkOwner();
    if (!CliSession::storeExists())
        throw KError(Translate(QStringLiteral("ENoFolderYet")));
    TDM &dm = session.openStore();
    dm.MergeAllChanges();
    return dm;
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
    TDM &dm = openForEdit(session);
    if (args.size() == 2) {
        session.goToFolder(args.at(0));
        dm.TFol.edit();
        dm.TFolFolderID->setAsString(args.at(1));
        postAndSave(session, dm.TFol);
        return;
    }
    session.goToTable(args.at(0), args.at(1));
    dm.TTbl.edit();
    dm.TTblTableID->setAsString(args.at(2));
    postAndSave(session, dm.TTbl);
}

void moveTable(const QStringList &args)
{
    CliSession session;
    TDM &dm = openForEdit(session);
    session.goToFolder(args.at(2));
    const QString target = dm.TFolFolderID->asString();
    session.goToTable(args.at(0), args.at(1));
    dm.TTbl.edit();
    dm.TTblFolderID->setAsString(target);
    postAndSave(session, dm.TTbl);
}

void titles(const QStringList &args)
{
    CliSession session;
    TDM &dm = openForEdit(session);
    session.goToTable(args.at(0), args.at(1));
    dm.TTbl.edit();
    Field *fields[] = {dm.TTblCol1Title, dm.TTblCol2Title, dm.TTblCol3Title};
    for (int i = 0; i < 3; ++i)
        fields[i]->setAsString(args.value(2 + i));
    postAndSave(session, dm.TTbl);
}

void note(const QStringList &args)
{
    CliSession session;
    TDM &dm = openForEdit(session);
    if (args.size() == 2) {
        session.goToFolder(args.at(0));
        dm.TFol.edit();
        dm.TFolNotes->setAsString(args.at(1));
        postAndSave(session, dm.TFol);
        return;
    }
    session.goToTable(args.at(0), args.at(1));
    dm.TTbl.edit();
    dm.TTblNotes->setAsString(args.at(2));
    postAndSave(session, dm.TTbl);
}

void edit(const QStringList &args)
{
    CliSession session;
    TDM &dm = openForEdit(session);
    session.goToTable(args.at(0), args.at(1));
    GoToLine(dm, args.at(2));
    dm.TVal.edit();
    Field *values[] = {dm.TValValue1, dm.TValValue2, dm.TValValue3};
    for (qsizetype i = 3; i < args.size(); ++i)
        values[i - 3]->setAsString(args.at(i));
    postAndSave(session, dm.TVal);
}

} // namespace

void GoToLine(TDM &dm, const QString &number)
{
    bool ok = false;
    const int n = number.toInt(&ok);
    if (!ok)
        throw CliUsageError(Translate(QStringLiteral("ELineNumber")));
    if (n < 1 || n > dm.TVal.recordCount())
        throw KError(Translate(QStringLiteral("ENoLine")) + QStringLiteral(" ") + number + u'.');
    dm.TVal.setRecNo(n - 1);
}

QList<CliCommand> EditCommands()
{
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
