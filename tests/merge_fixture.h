#pragma once

// Two or more devices in one process, each with its own data folder, for the merge's tests. appConfig is global, so
// every operation on a device first makes it the current one; a device's store is open only inside `edit`.

#include "env/AppConfig.h"
#include "env/Translation.h"
#include "store/RecordStore.h"
#include "sync/Merge.h"
#include "sync/SnapshotStore.h"
#include "test_clock.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <tuple>

using namespace Qt::StringLiterals;

// What a store holds, in a form two devices can be compared by.
struct StoreState
{
    QMap<QString, QString> folders;         // name -> notes
    QMap<QString, QStringList> tables;      // "folder/table" -> notes, titles
    QMap<QString, QStringList> lines;       // UID -> folder, table, values
    QMap<QString, QList<int>> folderOrders; // "" for folders, folder name for its tables
    QMap<QString, QList<int>> lineOrders;   // "folder/table" -> the Orders of its lines
    QStringList orphanLines;                // lines whose folder and table do not exist
    QStringList deletions;                  // UIDs in the deletion log

    bool operator==(const StoreState &o) const
    {
        return folders == o.folders && tables == o.tables && lines == o.lines;
    }
};

class Device
{
public:
    // password: what opens a store that kestrin-cli made in the device's folder.
    explicit Device(QTemporaryDir &root, const QString &name, const QString &password = {})
        : m_root(root.filePath(name))
        , m_password(password)
    {
    }

    void use() const;

    // Runs `work` on the open record store (with its rules), then saves it.
    void edit(const std::function<void(RecordStore &)> &work);

    // Copies this device's table files to where an exchange unpacks them on `other`.
    void sendTo(const Device &other) const;

    // Merges what another device sent. Throws what the merge throws.
    QStringList merge(const MergeOptions &options = {}, MergeReport *report = nullptr);

    StoreState state();

    QString root() const { return m_root; }

private:
    QString m_root;
    QString m_password;
};
