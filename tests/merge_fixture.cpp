#include "merge_fixture.h"

void Device::use() const
{
    Cfg = TCfg();
    Cfg.start({u"-datadir"_s, m_root, u"-docsdir"_s, m_root + u"/docs"_s}, QString());
}

void Device::edit(const std::function<void(TDM &)> &work)
{
    use();
    TDM dm;
    dm.OpenDB();
    work(dm);
    dm.CloseDB();
}

void Device::sendTo(const Device &other) const
{
    const QString from = m_root + u"/db"_s;
    const QString to = other.m_root + u"/datain/db"_s;
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + u'/' + name, to + u'/' + name);
}

QStringList Device::merge(const MergeOptions &options, MergeReport *report)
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

namespace {
// TdmL without writing: a state read changes no file.
struct TdmRead : TdmL
{
    void closeWithoutWriting() { closeSets(); }
};
}

StoreState Device::state()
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
