/*
 * Implements the commands that read and change the store and its settings, each in a fresh
 * CliSession that holds the data folder lock for the command's run. Most call checkOwner first,
 * then open the store, move with goToFolder or goToTable and save only when they changed it.
 * Standard input is read in a fixed order: the owner's password, then any further secret a command
 * asks for, then for import the rest of the input. passwd and set check their arguments before the
 * lock is taken or any password read.
 */
#include "cli/StoreCommands.h"

#include "cipher/SecretBytes.h"
#include "cipher/TableFileCipher.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "cli/Console.h"
#include "cli/EditCommands.h"
#include "cli/FormatCommands.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "store/OwnerAccess.h"
#include "store/StoreKeys.h"
#include "store/TableFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <cstdio>

namespace {

// For commands that need a store that exists: a store never created holds no folder.
RecordStore &openExistingStore(CliSession &session, const QString &folder)
{
    // Reports the missing store as a missing folder, naming the folder the command was given.
    if (!CliSession::storeExists())
        throw KError(translated(QStringLiteral("ENoFolderNamed")).arg(folder));
    return session.openStore();
}

void passwd(const QStringList &args)
{
    // Only "--recovery-code" is accepted as the single argument; any other argument is a usage
    // error before the session is made.
    const bool recovery = args.size() == 1 && args.first() == u"--recovery-code";
    if (!args.isEmpty() && !recovery)
        throw CliUsageError(QStringLiteral("usage: kestrin-cli passwd [--recovery-code]"));
    CliSession session;
    if (recovery) {
        // A recovery code needs the owner's password; it is printed after the notice line.
        session.checkOwner();
        const QString code = makeRecoveryCode();
        printLine(translated(QStringLiteral("RecoveryCodeShown")));
        printLine(code);
        return;
    }
    // With no password yet there is nothing to check: the new password and its repeat are the
    // first two lines of input, and a fresh RecordStore is handed to setFirstPassword.
    if (!ownerHasPassword()) {
        const QString fresh = Console::readLine(translated(QStringLiteral("NewPassword")), true);
        const QString repeated = Console::readLine(translated(QStringLiteral("RepeatPassword")), true);
        RecordStore store;
        setFirstPassword(store, session.settings, fresh, repeated);
        return;
    }
    // Changing reads three lines in this order: current, new and repeated; checkOwner is not
    // called, the current password goes to changePassword instead.
    const QString current = Console::readLine(translated(QStringLiteral("CurrentPassword")), true);
    const QString fresh = Console::readLine(translated(QStringLiteral("NewPassword")), true);
    const QString repeated = Console::readLine(translated(QStringLiteral("RepeatPassword")), true);
    changePassword(session.settings, current, fresh, repeated);
}

void ls(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    // A store never created lists nothing for "ls" and exits 0, but "ls FOLDER" fails because the
    // folder cannot exist.
    if (!CliSession::storeExists()) {
        if (!args.isEmpty())
            throw KError(translated(QStringLiteral("ENoFolderNamed")).arg(args.first()));
        return;
    }
    RecordStore &store = session.openStore();
    if (args.isEmpty()) {
        for (store.folderSet.first(); !store.folderSet.eof(); store.folderSet.next())
            printLine(store.folderNameField->asString());
        return;
    }
    session.goToFolder(args.first());
    for (store.tableSet.first(); !store.tableSet.eof(); store.tableSet.next())
        printLine(store.tableNameField->asString());
}

void cat(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    // -n numbers the lines from 1, as edit and rm count them.
    const bool numbered = args.size() == 3;
    // With three arguments the first must be -n; with two, the names are the arguments themselves.
    if (numbered && args.first() != QStringLiteral("-n"))
        throw KError(QStringLiteral("usage: kestrin-cli cat [-n] FOLDER TABLE"));
    const QStringList names = numbered ? args.mid(1) : args;
    RecordStore &store = openExistingStore(session, names.first());
    session.goToTable(names.at(0), names.at(1));
    int number = 0;
    for (store.lineSet.first(); !store.lineSet.eof(); store.lineSet.next()) {
        // Each value is escaped, so a TAB inside a value cannot be mistaken for the separator
        // printed between values.
        printLine((numbered ? QString::number(++number) + u'\t' : QString())
                  + escapeValue(store.lineValue1Field->asString()) + u'\t'
                  + escapeValue(store.lineValue2Field->asString()) + u'\t'
                  + escapeValue(store.lineValue3Field->asString()));
    }
}

void add(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    RecordStore &store = session.openStore();
    const QString folder = CliSession::storedName(store.folderNameField, args.at(0));
    // Names are compared in their stored form. An existing folder is a duplicate only when it is
    // the last name given: "add F T" with F present goes on to the table, while "add F" alone
    // throws EDupFolder.
    if (store.folderSet.findKey({folder})) {
        if (args.size() == 1)
            throw KError(translated(QStringLiteral("EDupFolder")));
    } else {
        store.folderSet.append();
        store.folderNameField->setAsString(folder);
        store.folderSet.post();
    }
    if (args.size() >= 2) {
        const QString table = CliSession::storedName(store.tableNameField, args.at(1));
        // The key pairs the stored name of the current folder row with the table's stored name; an
        // existing table is a duplicate only when no values follow it.
        if (store.tableSet.findKey({store.folderNameField->asString(), table})) {
            if (args.size() == 2)
                throw KError(translated(QStringLiteral("EDupTable")));
        } else {
            store.tableSet.append();
            store.tableNameField->setAsString(table);
            store.tableSet.post();
        }
    }
    if (args.size() >= 3) {
        store.lineSet.append();
        Field *values[] = {store.lineValue1Field, store.lineValue2Field, store.lineValue3Field};
        // Given values fill V1 onward; with maxArgs 5 at most three are set, and fields not given
        // keep what the append gave them.
        for (qsizetype i = 2; i < args.size(); ++i)
            values[i - 2]->setAsString(args.at(i));
        store.lineSet.post();
    }
    session.saveStore();
}

void rm(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    RecordStore &store = openExistingStore(session, args.first());
    // Earlier changes are merged before the delete, as openForEdit does for the edit commands.
    store.mergeAllChanges();
    // One argument deletes a folder, two a table, three line N of a table, counted from 1 by
    // goToLine.
    if (args.size() == 1) {
        session.goToFolder(args.at(0));
        store.folderSet.deleteRecord();
    } else if (args.size() == 2) {
        session.goToTable(args.at(0), args.at(1));
        store.tableSet.deleteRecord();
    } else {
        session.goToTable(args.at(0), args.at(1));
        goToLine(store, args.at(2));
        store.lineSet.deleteRecord();
    }
    session.saveStore();
}

void import(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    RecordStore &store = openExistingStore(session, args.first());
    session.goToTable(args.at(0), args.at(1));
    // Everything left on standard input is the data, so it is read only after checkOwner has taken
    // the password line.
    const QString text = Console::readRest();
    int count = 0;
    try {
        count = store.pasteLines(text);
    } catch (const KError &) {
        // The lines before the refused one stay, as in a paste.
        store.lineSet.cancel();
        session.saveStore();
        throw;
    }
    // Nothing pasted leaves the store unsaved, but the count 0 is still printed.
    if (count > 0)
        session.saveStore();
    printLine(translated(QStringLiteral("LinesImported")).arg(count));
}

QJsonValue jsonValue(const Field *field)
{
    // Null becomes JSON null before the kind is looked at; integers stay numbers, date-times
    // become text with milliseconds, and every other kind is written as its string.
    if (field->isNull())
        return QJsonValue::Null;
    switch (field->kind()) {
    case FieldKind::Integer:
        return field->asInteger();
    case FieldKind::DateTime:
        return field->asDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    default:
        return field->asString();
    }
}

void dump(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    const QString path = args.first();
    RecordSet set;
    try {
        // readStoreFile may ask for the owner's key; any failure in reading or loading is reported
        // with the file's path.
        QByteArray packet = readStoreFile(session, path);
        set.loadFromBytes(packet);
        wipeBytes(packet);
    } catch (const KError &e) {
        throw KError(translated(QStringLiteral("ENotTableFile")).arg(path, e.message()));
    }

    QJsonArray fields;
    for (const FieldDef &def : set.fieldDefs()) {
        fields.append(QJsonObject{{QStringLiteral("name"), def.name},
                                  {QStringLiteral("kind"), fieldKindName(def.kind)},
                                  {QStringLiteral("size"), def.size},
                                  {QStringLiteral("required"), def.required},
                                  {QStringLiteral("readOnly"), def.readOnly}});
    }
    QJsonArray indexes;
    for (const IndexDef &def : set.indexDefs()) {
        indexes.append(QJsonObject{{QStringLiteral("name"), def.name},
                                   {QStringLiteral("fields"), QJsonArray::fromStringList(def.fields)},
                                   {QStringLiteral("unique"), def.options.testFlag(IndexOption::Unique)},
                                   {QStringLiteral("caseInsensitive"),
                                    def.options.testFlag(IndexOption::CaseInsensitive)}});
    }
    // The synchronisation password of a settings file never leaves the file in the clear.
    const Field *key = set.findField(QStringLiteral("Key"));
    QJsonArray rows;
    for (set.first(); !set.eof(); set.next()) {
        QJsonObject row;
        for (int i = 0; i < set.fieldCount(); ++i)
            row.insert(set.field(i)->name(), jsonValue(set.field(i)));
        // key is the Key field of the row being written, so the check runs on each row; only a
        // non-empty Value is masked, so Key "compassword" with Value "x" prints "********" while
        // an empty Value stays empty.
        if (key && key->asString().compare(QStringLiteral("ComPassword"), Qt::CaseInsensitive) == 0
            && !row.value(QStringLiteral("Value")).toString().isEmpty())
            row.insert(QStringLiteral("Value"), QStringLiteral("********"));
        rows.append(row);
    }
    const QJsonObject document{{QStringLiteral("name"), set.name()},
                               {QStringLiteral("fields"), fields},
                               {QStringLiteral("indexes"), indexes},
                               {QStringLiteral("rows"), rows}};
    // The whole JSON document is built in memory and written once to standard output.
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
}

void set(const QStringList &args)
{
    // The arguments are checked before the password is asked for.
    const QString key = args.at(0);
    QString *target = nullptr;
    // Each accepted key maps to a field of appConfig; anything else is a usage error before the
    // lock is taken or a password read.
    if (key == QStringLiteral("OwnerName"))
        target = &appConfig.ownerName;
    else if (key == QStringLiteral("EMail"))
        target = &appConfig.email;
    else if (key == QStringLiteral("DeviceName"))
        target = &appConfig.deviceName;
    else if (key == QStringLiteral("ComPassword"))
        target = &appConfig.syncPassword;
    else
        throw CliUsageError(translated(QStringLiteral("EUnknownSetting")).arg(key));

    const bool secret = target == &appConfig.syncPassword;
    // ComPassword must come alone and is then read from input; every other key needs exactly one
    // value, so "set ComPassword x" and "set EMail" both fail.
    if (secret != (args.size() == 1))
        throw CliUsageError(secret ? translated(QStringLiteral("ESecretArgument"))
                                   : QStringLiteral("usage: kestrin-cli set %1 VALUE").arg(key));
    CliSession session;
    session.checkOwner();
    const QString value = secret ? Console::readLine(translated(QStringLiteral("SyncPassword")), true) : args.at(1);
    *target = trimControl(value);
    session.settings.save();
}

void backup(const QStringList &args)
{
    QString note;
    bool legacy = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // --note takes the next argument as its text; a --note at the end, or any other argument,
        // is a usage error. A repeated --note keeps the last text.
        if (args.at(i) == u"--note" && i + 1 < args.size())
            note = args.at(++i);
        else if (args.at(i) == u"--legacy")
            legacy = true;
        else
            throw CliUsageError(QStringLiteral("usage: kestrin-cli backup [--note TEXT] [--legacy]"));
    }
    CliSession session;
    session.checkOwner();
    QString name = RecordStore::backupNote(note);
    RecordStore &store = session.openStore();
    printLine(store.createBackup(appConfig.backupDir, name, true,
                                 legacy ? RecordStore::BackupFormat::Old : RecordStore::BackupFormat::Current));
    store.close();
}

void restore(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    // The store is not opened first: a restore is what a damaged store needs.
    RecordStore store;
    try {
        store.restoreBackup(args.first(), appConfig.dbDir);
    } catch (const BackupPasswordNeeded &) {
        // Another store's backup: the password it was made with is the next line.
        QString password = Console::readLine(translated(QStringLiteral("BackupPassword")), true);
        const auto wipe = qScopeGuard([&password] { wipeText(password); });
        // The retry passes that password; a second failure is not caught here.
        store.restoreBackup(args.first(), appConfig.dbDir, password);
    }
}

} // namespace

QList<CliCommand> storeCommands()
{
    // Runs returning void are wrapped by CliCommand to exit with 0; the least and most argument
    // counts below are enforced by runCliCommand before any run.
    const auto cmd = [](const char *name, const char *usage, int minArgs, int maxArgs,
                        std::function<void(const QStringList &)> run) {
        return CliCommand{QString::fromLatin1(name), QString::fromLatin1(usage), minArgs, maxArgs, std::move(run)};
    };
    return {
        cmd("passwd", "passwd [--recovery-code]     set or change the owner's password, or make a recovery code", 0, 1,
            passwd),
        cmd("ls", "ls [FOLDER]                  list the folders, or the tables of a folder", 0, 1, ls),
        cmd("cat", "cat [-n] FOLDER TABLE        print a table's lines, TAB between values (-n: numbered)", 2, 3, cat),
        cmd("add", "add FOLDER [TABLE [V1 [V2 [V3]]]]  add a folder, a table or a line", 1, 5, add),
        cmd("rm", "rm FOLDER [TABLE [N]]        delete a folder or a table with all it holds, or line N", 1, 3, rm),
        cmd("import", "import FOLDER TABLE          append TAB-separated lines from standard input", 2, 2, import),
        cmd("dump", "dump FILE                    print a table or settings file as JSON", 1, 1, dump),
        cmd("set", "set OwnerName|EMail|DeviceName VALUE | set ComPassword   change a setting", 1, 2, set),
        cmd("backup", "backup [--note TEXT] [--legacy]  archive the table files into the backup folder", 0, 3, backup),
        cmd("restore", "restore ARCHIVE              replace the table files by those of a backup", 1, 1, restore),
    };
}
