#pragma once

#include "cipher/StoreKey.h"
#include "store/StoreSets.h"

#include <QObject>

// A copy of the four stored sets, opened from the table files of one folder for a synchronisation: the same
// fields as the record store plus a UID index on every set, and no links, no rules and no preview. LocalSnapshot is the
// local copy, written back when it closes; PeerSnapshot the peer's, read-only and never written.
class SnapshotStore : public QObject, public StoreSets
{
    Q_OBJECT

public:
    // The folder the sets were opened from.
    const QString &folder() const { return m_folder; }

protected:
    SnapshotStore(bool readOnly, QObject *parent);

    // Loads the four sets from the folder (an unreadable .ccds falls back to the .cds beside it; nothing is ever
    // converted, created or deleted), sets the default indexes and moves each set to its first row. Throws KError
    // with "EInvalidDB" + " : " + base path for a set that has no readable file.
    void openFrom(const QString &folder, const StoreKey *key = nullptr);
    // Empties and closes the open sets without writing anything.
    void closeSets();
    // Merges each open set's change log and writes the four sets into the folder as one commit.
    void saveTo(const QString &folder);

private:
    bool m_readOnly;
    QString m_folder;
    // The generation of the protected files read.
    quint64 m_generation = 0;
};

// The local copy, over the record store's own table files (appConfig.dbDir).
class LocalSnapshot : public SnapshotStore
{
    Q_OBJECT

public:
    explicit LocalSnapshot(QObject *parent = nullptr);
    void open();
    // Writes the four table files, then closes.
    void close();
    // Closes without writing anything: a dry run, or a merge that failed before it wrote.
    void discard();
};

// The peer's copy, over the table files unpacked from its archive (appConfig.dbInDir). Read-only.
class PeerSnapshot : public SnapshotStore
{
    Q_OBJECT

public:
    explicit PeerSnapshot(QObject *parent = nullptr);
    void open();
    // Opens the table files of another folder (a dry run reads them where they are).
    // key: the other store's key, for a folder of another protected store.
    void openFolder(const QString &folder, const StoreKey *key = nullptr);
    void close();
};
