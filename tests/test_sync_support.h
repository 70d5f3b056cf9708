#pragma once

// Store edits and file snapshots shared by the synchronisation tests (the devices themselves: merge_fixture.h).

#include "dataset/CopyFieldValues.h"
#include "merge_fixture.h"
#include "store/TableFile.h"
#include "test_store_key.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>

namespace SyncTest {

inline void addFolder(RecordStore &store, const QString &name)
{
    store.folderSet.append();
    store.folderNameField->setAsString(name);
    store.folderSet.post();
}

inline void addLine(RecordStore &store, const QString &folder, const QString &table, const QString &value)
{
    if (!store.folderSet.findKey({folder})) {
        addFolder(store, folder);
    }
    if (!store.tableSet.findKey({store.folderNameField->asString(), table})) {
        store.tableSet.append();
        store.tableNameField->setAsString(table);
        store.tableSet.post();
    }
    store.lineSet.append();
    store.lineValue1Field->setAsString(value);
    store.lineSet.post();
}

inline void renameFolder(RecordStore &store, const QString &from, const QString &to)
{
    if (!store.folderSet.findKey({from}))
        qFatal("no folder %s", qPrintable(from));
    store.mergeAllChanges();
    store.folderSet.edit();
    store.folderNameField->setAsString(to);
    store.folderSet.post();
}

// Rewrites a device's lines file with the first value's field cut to `size` characters: the file's definitions
// rule, so the device then refuses longer values.
inline void shrinkFirstValue(Device &device, int size)
{
    device.use();
    const QString path = appConfig.dbDir + u"/Values.ccds"_s;
    RecordSet stored;
    loadStoredTable(stored, path);
    RecordSet shrunk;
    shrunk.setName(stored.name());
    for (const FieldDef &def : stored.fieldDefs())
        shrunk.addField(def.name, def.kind, def.name == u"Value1"_s ? size : def.size, def.required);
    for (const IndexDef &def : stored.indexDefs())
        shrunk.addIndex(def);
    shrunk.createDataSet();
    for (stored.first(); !stored.eof(); stored.next()) {
        shrunk.append();
        copyFieldValues(&stored, &shrunk, QString());
        shrunk.post();
    }
    shrunk.mergeChangeLog();
    const QByteArray bytes = storedTableBytes(shrunk, path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0)
        qFatal("cannot write %s", qPrintable(path));
}

// Two devices whose merge fails on `failing` and succeeds on `other`: `failing` holds folder One and stores its
// first values in 5 characters; `other` holds a line whose first value is longer, which `failing` refuses.
inline void prepareFailure(Device &failing, Device &other)
{
    failing.edit([](RecordStore &store) { addFolder(store, u"One"_s); });
    shrinkFirstValue(failing, 5);
    other.edit([](RecordStore &store) { addLine(store, u"Three"_s, u"T"_s, u"longer than five"_s); });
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

} // namespace SyncTest
