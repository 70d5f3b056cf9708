#pragma once

// Store edits and file snapshots shared by the synchronisation tests (the devices themselves: merge_fixture.h).

#include "dataset/CopyFieldValues.h"
#include "merge_fixture.h"
#include "store/TableFile.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>

namespace SynchTest {

inline void addFolder(TDM &dm, const QString &name)
{
    dm.TFol.append();
    dm.TFolFolderID->setAsString(name);
    dm.TFol.post();
}

inline void addLine(TDM &dm, const QString &folder, const QString &table, const QString &value)
{
    if (!dm.TFol.findKey({folder})) {
        addFolder(dm, folder);
    }
    if (!dm.TTbl.findKey({dm.TFolFolderID->asString(), table})) {
        dm.TTbl.append();
        dm.TTblTableID->setAsString(table);
        dm.TTbl.post();
    }
    dm.TVal.append();
    dm.TValValue1->setAsString(value);
    dm.TVal.post();
}

inline void renameFolder(TDM &dm, const QString &from, const QString &to)
{
    if (!dm.TFol.findKey({from}))
        qFatal("no folder %s", qPrintable(from));
    dm.MergeAllChanges();
    dm.TFol.edit();
    dm.TFolFolderID->setAsString(to);
    dm.TFol.post();
}

// Rewrites a device's lines file with the first value's field cut to `size` characters: the file's definitions
// rule, so the device then refuses longer values.
inline void shrinkFirstValue(Device &device, int size)
{
    device.use();
    const QString path = Cfg.DBDir + u"/Values.ccds"_s;
    RecordSet stored;
    LoadEncipheredTable(stored, path, Cfg.NK1);
    RecordSet shrunk;
    shrunk.setName(stored.name());
    for (const FieldDef &def : stored.fieldDefs())
        shrunk.addField(def.name, def.kind, def.name == u"Value1"_s ? size : def.size, def.required);
    for (const IndexDef &def : stored.indexDefs())
        shrunk.addIndex(def);
    shrunk.createDataSet();
    for (stored.first(); !stored.eof(); stored.next()) {
        shrunk.append();
        CopyFieldValues(&stored, &shrunk, QString());
        shrunk.post();
    }
    shrunk.mergeChangeLog();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(EncipheredTableBytes(shrunk, Cfg.NK1)) < 0)
        qFatal("cannot write %s", qPrintable(path));
}

// Two devices whose merge fails on `failing` and succeeds on `other`: `failing` holds folder One and stores its
// first values in 5 characters; `other` holds a line whose first value is longer, which `failing` refuses.
inline void prepareFailure(Device &failing, Device &other)
{
    failing.edit([](TDM &dm) { addFolder(dm, u"One"_s); });
    shrinkFirstValue(failing, 5);
    other.edit([](TDM &dm) { addLine(dm, u"Three"_s, u"T"_s, u"longer than five"_s); });
}

// Every file below `folder` with its bytes.
inline QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(file.fileName(), file.readAll());
    }
    return files;
}

} // namespace SynchTest
