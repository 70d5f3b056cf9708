#pragma once

// Two or more devices in one process, each with its own data folder, for the merge's tests. Cfg is global, so
// every operation on a device first makes it the current one; a device's store is open only inside `edit`.

#include "env/Clock.h"
#include "env/Translation.h"
#include "env/UConfig.h"
#include "store/UDM.h"
#include "sync/Merge.h"
#include "sync/SnapshotStore.h"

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
    QMap<QString, QString> folders;                 // name -> notes
    QMap<QString, QStringList> tables;              // "folder/table" -> notes, titles
    QMap<QString, QStringList> lines;               // UID -> folder, table, values
    QMap<QString, QList<int>> folderOrders;         // "" for folders, folder name for its tables
    QMap<QString, QList<int>> lineOrders;           // "folder/table" -> the Orders of its lines
    QStringList orphanLines;                        // lines whose folder and table do not exist
    QStringList deletions;                          // UIDs in the deletion log

    bool operator==(const StoreState &o) const
    {
        return folders == o.folders && tables == o.tables && lines == o.lines;
    }
};

// The store's clock, set by the test: it moves only when told to, so that times are distinct or equal at will.
class TestClock
{
public:
    TestClock()
        : m_now(QDate(2026, 3, 1), QTime(9, 0))
    {
        Clock::setSource([this] { return m_now; });
    }
    ~TestClock() { Clock::setSource({}); }
    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;

    void advance(int seconds = 1) { m_now = m_now.addSecs(seconds); }
    QDateTime now() const { return m_now; }

private:
    QDateTime m_now;
};

class Device
{
public:
    explicit Device(QTemporaryDir &root, const QString &name)
        : m_root(root.filePath(name))
    {
    }

    void use() const
    {
        Cfg = TCfg();
        Cfg.start({u"-datadir"_s, m_root, u"-docsdir"_s, m_root + u"/docs"_s}, QString());
    }

    // Runs `work` on the open record store (with its rules), then saves it.
    void edit(const std::function<void(TDM &)> &work)
    {
        use();
        TDM dm;
        dm.OpenDB();
        work(dm);
        dm.CloseDB();
    }

    // Copies this device's table files to where an exchange unpacks them on `other`.
    void sendTo(const Device &other) const
    {
        const QString from = m_root + u"/db"_s;
        const QString to = other.m_root + u"/datain/db"_s;
        QDir(to).removeRecursively();
        QDir().mkpath(to);
        for (const QString &name : QDir(from).entryList(QDir::Files))
            QFile::copy(from + u'/' + name, to + u'/' + name);
    }

    // Merges what another device sent. Throws what the merge throws.
    QStringList merge(const MergeOptions &options = {}, MergeReport *report = nullptr)
    {
        use();
        QStringList progress;
        TdmL local;
        TdmR peer;
        const MergeReport done =
            PeerMerge(local, peer, [&](const QString &line) { progress << line; }).SynchronizeData(options);
        if (report)
            *report = done;
        return progress;
    }

    StoreState state()
    {
        use();
        StoreState s;
        TdmRead snapshot;
        snapshot.OpenDBL();
        for (snapshot.TFol.first(); !snapshot.TFol.eof(); snapshot.TFol.next())
            s.folders.insert(snapshot.TFolFolderID->asString(), snapshot.TFolNotes->asString());
        QMap<QString, QString> tableKeys; // folded key -> exact key
        for (snapshot.TTbl.first(); !snapshot.TTbl.eof(); snapshot.TTbl.next()) {
            const QString key = snapshot.TTblFolderID->asString() + u'/' + snapshot.TTblTableID->asString();
            s.tables.insert(key, {snapshot.TTblNotes->asString(), snapshot.TTblCol1Title->asString(),
                                  snapshot.TTblCol2Title->asString(), snapshot.TTblCol3Title->asString()});
            tableKeys.insert(key.toCaseFolded(), key);
        }
        snapshot.TVal.setIndexName(u"Order"_s);
        for (snapshot.TVal.first(); !snapshot.TVal.eof(); snapshot.TVal.next()) {
            const QString key = snapshot.TValFolderID->asString() + u'/' + snapshot.TValTableID->asString();
            const QString uid = snapshot.TValUID->asString();
            if (!tableKeys.contains(key.toCaseFolded()))
                s.orphanLines << uid;
            s.lines.insert(uid, {tableKeys.value(key.toCaseFolded(), key), snapshot.TValValue1->asString(),
                                 snapshot.TValValue2->asString(), snapshot.TValValue3->asString()});
            s.lineOrders[tableKeys.value(key.toCaseFolded(), key)] << snapshot.TValOrder->asInteger();
        }
        snapshot.TFol.setIndexName(u"Order"_s);
        for (snapshot.TFol.first(); !snapshot.TFol.eof(); snapshot.TFol.next())
            s.folderOrders[QString()] << snapshot.TFolOrder->asInteger();
        snapshot.TTbl.setIndexName(u"Order"_s);
        for (snapshot.TTbl.first(); !snapshot.TTbl.eof(); snapshot.TTbl.next())
            s.folderOrders[snapshot.TTblFolderID->asString().toCaseFolded()] << snapshot.TTblOrder->asInteger();
        for (snapshot.TDel.first(); !snapshot.TDel.eof(); snapshot.TDel.next())
            s.deletions << snapshot.TDelUID->asString();
        snapshot.closeWithoutWriting();
        return s;
    }

    QString root() const { return m_root; }

private:
    // TdmL without writing: a state read changes no file.
    struct TdmRead : TdmL
    {
        void closeWithoutWriting() { closeSets(); }
    };

    QString m_root;
};
