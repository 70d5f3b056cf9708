/*
 * Drives several simulated devices in one process for the merge tests. Each call first resets the
 * global appConfig to this device's folders and store key, so calls on different devices can
 * interleave. edit opens a RecordStore around the caller's work. sendTo copies raw table files
 * into the peer's incoming folder. merge runs PeerMerge between a local and a peer snapshot and
 * collects its progress lines. state reads every set into a StoreState and then closes without
 * writing.
 */
#include "merge_fixture.h"

#include "test_store_key.h"

void Device::use() const
{
    // A fresh configuration first, so no setting of the device used before carries over into this
    // one.
    appConfig = AppConfig();
    appConfig.start({u"-datadir"_s, m_root, u"-docsdir"_s, m_root + u"/docs"_s}, QString());
    // The devices share one store key here: the files a device sends are copied as they are, as the exchange's own
    // tests show they arrive.
    if (m_password.isEmpty())
        useTestStoreKey();
    else
        useTestStoreKey(m_password);
}

void Device::edit(const std::function<void(RecordStore &)> &work)
{
    use();
    RecordStore store;
    store.open();
    work(store);
    store.close();
}

void Device::sendTo(const Device &other) const
{
    const QString from = m_root + u"/db"_s;
    const QString to = other.m_root + u"/datain/db"_s;
    // The incoming folder is emptied first, so files from an earlier send that this device no
    // longer has are not merged again.
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + u'/' + name, to + u'/' + name);
}

QStringList Device::merge(const MergeOptions &options, MergeReport *report)
{
    use();
    QStringList progress;
    LocalSnapshot local;
    PeerSnapshot peer;
    // Progress lines are gathered in the order the merge reports them. The report is copied out
    // only when the caller passed somewhere to put it.
    const MergeReport done = PeerMerge(local, peer, [&](const QString &line) { progress << line; }).run(options);
    if (report)
        *report = done;
    return progress;
}

namespace {
// LocalSnapshot without writing: a state read changes no file.
struct TdmRead : LocalSnapshot
{
    void closeWithoutWriting() { closeSets(); }
};
}

StoreState Device::state()
{
    use();
    StoreState s;
    TdmRead snapshot;
    snapshot.open();
    for (snapshot.folderSet.first(); !snapshot.folderSet.eof(); snapshot.folderSet.next())
        s.folders.insert(snapshot.folderNameField->asString(), snapshot.folderNotesField->asString());
    QMap<QString, QString> tableKeys; // folded key -> exact key
    for (snapshot.tableSet.first(); !snapshot.tableSet.eof(); snapshot.tableSet.next()) {
        const QString key = snapshot.tableFolderField->asString() + u'/' + snapshot.tableNameField->asString();
        s.tables.insert(key, {snapshot.tableNotesField->asString(), snapshot.tableTitle1Field->asString(),
                              snapshot.tableTitle2Field->asString(), snapshot.tableTitle3Field->asString()});
        // Folded keys let a line whose folder or table differs only in case still find its table.
        // The line is then filed under the table's exact key. For example, a line under
        // "Home/List" whose table is stored as "home/list" is filed under "home/list".
        tableKeys.insert(key.toCaseFolded(), key);
    }
    // Lines are read through the Order index, so each table's list in lineOrders comes out in
    // index order.
    snapshot.lineSet.setIndexName(u"Order"_s);
    for (snapshot.lineSet.first(); !snapshot.lineSet.eof(); snapshot.lineSet.next()) {
        const QString key = snapshot.lineFolderField->asString() + u'/' + snapshot.lineTableField->asString();
        const QString uid = snapshot.lineUidField->asString();
        // A line with no table under any spelling of case is listed as an orphan. It is still
        // recorded under its own folder/table key.
        if (!tableKeys.contains(key.toCaseFolded()))
            s.orphanLines << uid;
        s.lines.insert(uid, {tableKeys.value(key.toCaseFolded(), key), snapshot.lineValue1Field->asString(),
                             snapshot.lineValue2Field->asString(), snapshot.lineValue3Field->asString()});
        s.lineOrders[tableKeys.value(key.toCaseFolded(), key)] << snapshot.lineOrderField->asInteger();
    }
    snapshot.folderSet.setIndexName(u"Order"_s);
    for (snapshot.folderSet.first(); !snapshot.folderSet.eof(); snapshot.folderSet.next())
        s.folderOrders[QString()] << snapshot.folderOrderField->asInteger();
    snapshot.tableSet.setIndexName(u"Order"_s);
    for (snapshot.tableSet.first(); !snapshot.tableSet.eof(); snapshot.tableSet.next())
        s.folderOrders[snapshot.tableFolderField->asString().toCaseFolded()] << snapshot.tableOrderField->asInteger();
    for (snapshot.deletionLog.first(); !snapshot.deletionLog.eof(); snapshot.deletionLog.next())
        s.deletions << snapshot.deletedUidField->asString();
    // Closes only the sets, so reading a state leaves every file as it was.
    snapshot.closeWithoutWriting();
    return s;
}
