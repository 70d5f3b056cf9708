#pragma once

// Store edits and file snapshots shared by the synchronisation tests (the devices themselves: merge_fixture.h).

#include "merge_fixture.h"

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

// Two devices whose merge fails on `failing`: both know folder One; `other` renames it to Three, then `failing`
// makes a folder "three" of its own, which the rename collides with there. On `other` the merge succeeds.
inline void prepareCollision(Device &failing, Device &other)
{
    failing.edit([](TDM &dm) { addFolder(dm, u"One"_s); });
    other.edit([](TDM &) {});
    failing.sendTo(other);
    other.merge();
    other.edit([](TDM &dm) { renameFolder(dm, u"One"_s, u"Three"_s); });
    failing.edit([](TDM &dm) { addFolder(dm, u"three"_s); });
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
