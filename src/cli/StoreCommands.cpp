#include "cli/StoreCommands.h"

#include "cipher/KvCipher.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "cli/Console.h"
#include "cli/EditCommands.h"
#include "env/FileAccess.h"
#include "env/KError.h"
#include "env/TextFormat.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/Password.h"
#include "store/TableFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// For commands that need a store that exists: a store never created holds no folder.
TDM &openExistingStore(CliSession &session, const QString &folder)
{
    if (!CliSession::storeExists())
        throw KError(Translate(QStringLiteral("ENoFolderNamed")).arg(folder));
    return session.openStore();
}

void passwd(const QStringList &)
{
    CliSession session;
    QString current;
    if (!Cfg.HP.isEmpty())
        current = Console::readLine(Translate(QStringLiteral("CurrentPassword")), true);
    const QString fresh = Console::readLine(Translate(QStringLiteral("NewPassword")), true);
    const QString repeated = Console::readLine(Translate(QStringLiteral("RepeatPassword")), true);
    Cfg.HP = NewPasswordHash(Cfg.HP, current, fresh, repeated);
    session.settings.SaveInfo();
}

void ls(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    if (!CliSession::storeExists()) {
        if (!args.isEmpty())
            throw KError(Translate(QStringLiteral("ENoFolderNamed")).arg(args.first()));
        return;
    }
    TDM &dm = session.openStore();
    if (args.isEmpty()) {
        for (dm.TFol.first(); !dm.TFol.eof(); dm.TFol.next())
            printLine(dm.TFolFolderID->asString());
        return;
    }
    session.goToFolder(args.first());
    for (dm.TTbl.first(); !dm.TTbl.eof(); dm.TTbl.next())
        printLine(dm.TTblTableID->asString());
}

void cat(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    // -n numbers the lines from 1, as edit and rm count them.
    const bool numbered = args.size() == 3;
    if (numbered && args.first() != QStringLiteral("-n"))
        throw KError(QStringLiteral("usage: kestrin-cli cat [-n] FOLDER TABLE"));
    const QStringList names = numbered ? args.mid(1) : args;
    TDM &dm = openExistingStore(session, names.first());
    session.goToTable(names.at(0), names.at(1));
    int number = 0;
    for (dm.TVal.first(); !dm.TVal.eof(); dm.TVal.next()) {
        printLine((numbered ? QString::number(++number) + u'\t' : QString()) + escapeValue(dm.TValValue1->asString())
                  + u'\t' + escapeValue(dm.TValValue2->asString()) + u'\t' + escapeValue(dm.TValValue3->asString()));
    }
}

void add(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    TDM &dm = session.openStore();
    const QString folder = CliSession::storedName(dm.TFolFolderID, args.at(0));
    if (dm.TFol.findKey({folder})) {
        if (args.size() == 1)
            throw KError(Translate(QStringLiteral("EDupFolder")));
    } else {
        dm.TFol.append();
        dm.TFolFolderID->setAsString(folder);
        dm.TFol.post();
    }
    if (args.size() >= 2) {
        const QString table = CliSession::storedName(dm.TTblTableID, args.at(1));
        if (dm.TTbl.findKey({dm.TFolFolderID->asString(), table})) {
            if (args.size() == 2)
                throw KError(Translate(QStringLiteral("EDupTable")));
        } else {
            dm.TTbl.append();
            dm.TTblTableID->setAsString(table);
            dm.TTbl.post();
        }
    }
    if (args.size() >= 3) {
        dm.TVal.append();
        Field *values[] = {dm.TValValue1, dm.TValValue2, dm.TValValue3};
        for (qsizetype i = 2; i < args.size(); ++i)
            values[i - 2]->setAsString(args.at(i));
        dm.TVal.post();
    }
    session.saveStore();
}

void rm(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    TDM &dm = openExistingStore(session, args.first());
    dm.MergeAllChanges();
    if (args.size() == 1) {
        session.goToFolder(args.at(0));
        dm.TFol.deleteRecord();
    } else if (args.size() == 2) {
        session.goToTable(args.at(0), args.at(1));
        dm.TTbl.deleteRecord();
    } else {
        session.goToTable(args.at(0), args.at(1));
        GoToLine(dm, args.at(2));
        dm.TVal.deleteRecord();
    }
    session.saveStore();
}

void import(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    TDM &dm = openExistingStore(session, args.first());
    session.goToTable(args.at(0), args.at(1));
    const QString text = Console::readRest();
    int count = 0;
    try {
        count = dm.PasteLines(text);
    } catch (const KError &) {
        // The lines before the refused one stay, as in a paste.
        dm.TVal.cancel();
        session.saveStore();
        throw;
    }
    if (count > 0)
        session.saveStore();
    printLine(Translate(QStringLiteral("LinesImported")).arg(count));
}

QJsonValue jsonValue(const Field *field)
{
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
    const QByteArray bytes = readFileBounded(path, kMaxTableFile);
    RecordSet set;
    try {
        set.loadFromBytes(path.endsWith(QStringLiteral(".cds")) ? bytes : decipherStored(bytes, Cfg.NK1));
    } catch (const KError &e) {
        throw KError(Translate(QStringLiteral("ENotTableFile")).arg(path, e.message()));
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
        if (key && key->asString().compare(QStringLiteral("ComPassword"), Qt::CaseInsensitive) == 0
            && !row.value(QStringLiteral("Value")).toString().isEmpty())
            row.insert(QStringLiteral("Value"), QStringLiteral("********"));
        rows.append(row);
    }
    const QJsonObject document{{QStringLiteral("name"), set.name()},
                               {QStringLiteral("fields"), fields},
                               {QStringLiteral("indexes"), indexes},
                               {QStringLiteral("rows"), rows}};
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
}

void set(const QStringList &args)
{
    // The arguments are checked before the password is asked for.
    const QString key = args.at(0);
    QString *target = nullptr;
    if (key == QStringLiteral("OwnerName"))
        target = &Cfg.OwnerName;
    else if (key == QStringLiteral("EMail"))
        target = &Cfg.EMail;
    else if (key == QStringLiteral("DeviceName"))
        target = &Cfg.DeviceName;
    else if (key == QStringLiteral("ComPassword"))
        target = &Cfg.ComPassword;
    else
        throw CliUsageError(Translate(QStringLiteral("EUnknownSetting")).arg(key));

    const bool secret = target == &Cfg.ComPassword;
    if (secret != (args.size() == 1))
        throw CliUsageError(secret ? Translate(QStringLiteral("ESecretArgument"))
                                   : QStringLiteral("usage: kestrin-cli set %1 VALUE").arg(key));
    CliSession session;
    session.checkOwner();
    const QString value = secret ? Console::readLine(Translate(QStringLiteral("SyncPassword")), true) : args.at(1);
    *target = TrimControl(value);
    session.settings.SaveInfo();
}

void backup(const QStringList &args)
{
    if (!args.isEmpty() && (args.size() != 2 || args.first() != QStringLiteral("--note")))
        throw CliUsageError(QStringLiteral("usage: kestrin-cli backup [--note TEXT]"));
    CliSession session;
    session.checkOwner();
    QString name = TDM::BackupNote(args.isEmpty() ? QString() : args.at(1));
    TDM &dm = session.openStore();
    printLine(dm.CreateBackup(Cfg.BKDir, name, true));
    dm.CloseDB();
}

void restore(const QStringList &args)
{
    CliSession session;
    session.checkOwner();
    // The store is not opened first: a restore is what a damaged store needs.
    TDM().RestoreBackup(args.first(), Cfg.DBDir);
}

} // namespace

QList<CliCommand> StoreCommands()
{
    const auto cmd = [](const char *name, const char *usage, int minArgs, int maxArgs,
                        std::function<void(const QStringList &)> run) {
        return CliCommand{QString::fromLatin1(name), QString::fromLatin1(usage), minArgs, maxArgs, std::move(run)};
    };
    return {
        cmd("passwd", "passwd                       set or change the owner's password", 0, 0, passwd),
        cmd("ls", "ls [FOLDER]                  list the folders, or the tables of a folder", 0, 1, ls),
        cmd("cat", "cat [-n] FOLDER TABLE        print a table's lines, TAB between values (-n: numbered)", 2, 3, cat),
        cmd("add", "add FOLDER [TABLE [V1 [V2 [V3]]]]  add a folder, a table or a line", 1, 5, add),
        cmd("rm", "rm FOLDER [TABLE [N]]        delete a folder or a table with all it holds, or line N", 1, 3, rm),
        cmd("import", "import FOLDER TABLE          append TAB-separated lines from standard input", 2, 2, import),
        cmd("dump", "dump FILE                    print a table or settings file as JSON", 1, 1, dump),
        cmd("set", "set OwnerName|EMail|DeviceName VALUE | set ComPassword   change a setting", 1, 2, set),
        cmd("backup", "backup [--note TEXT]         archive the table files into the backup folder", 0, 2, backup),
        cmd("restore", "restore ARCHIVE              replace the table files by those of a backup", 1, 1, restore),
    };
}
