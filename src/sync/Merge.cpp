#include "sync/Merge.h"

#include "dataset/CopyFieldValues.h"
#include "env/KError.h"
#include "store/StoreSchema.h"
#include "store/UDM.h"
#include "sync/SnapshotStore.h"

#include <exception>

namespace {

constexpr FilterOptions kFolded = FilterOption::CaseInsensitive;

const QString kNoExceptions;
const QString kKeepFolderName = QStringLiteral("FolderID");
const QString kKeepFolderNameAndNotes = QStringLiteral("FolderID;Notes");
const QString kKeepNamesAndNotes = QStringLiteral("FolderID;TableID;Notes");

// Equal times are not newer; a row without a time is older than any other.
bool peerNewer(const Field *peer, const Field *local)
{
    return peer->compareDateTime(*local) > 0;
}

bool sameFolder(const QString &a, const QString &b)
{
    return a.toCaseFolded() == b.toCaseFolded();
}

} // namespace

PeerMerge::PeerMerge(TdmL &local, TdmR &peer, Progress progress)
    : m_local(local), m_peer(peer), m_progress(std::move(progress))
{
}

void PeerMerge::SynchronizeData()
{
    m_progress(QStringLiteral("Synchronizing..."));
    m_peer.OpenDBR();
    try {
        m_local.OpenDBL();
    } catch (const KError &) {
        m_peer.CloseDBR();
        throw;
    }

    std::exception_ptr failure;
    try {
        MergeFolders();
        DeleteRemovedValues();
        DeleteRemovedTables();
        DeleteRemovedFolders();
        RenumberAll();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        m_local.CloseDBL();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    m_peer.CloseDBR();
    if (failure)
        std::rethrow_exception(failure);
    m_progress(QStringLiteral("Synchronization done"));
}

bool PeerMerge::findOn(RecordSet &set, const QString &index, const QVariantList &key)
{
    const QString current = set.indexName();
    set.setIndexName(index);
    const bool found = set.findKey(key);
    set.setIndexName(current);
    return found;
}

bool PeerMerge::inLocalDeletionLog(const QVariant &uid)
{
    return m_local.TDel.findKey({uid});
}

// ---- Pass 1: folders, their tables and the tables' lines ----

void PeerMerge::MergeFolders()
{
    m_local.TFol.setIndexName(QStringLiteral("UID"));
    m_local.TDel.setIndexName(QStringLiteral("UID"));
    for (m_peer.TFol.first(); !m_peer.TFol.eof(); m_peer.TFol.next()) {
        QString L;
        const QVariant uid = m_peer.TFolUID->value();
        if (!uid.isNull() && m_local.TFol.findKey({uid})) {
            MergeFolder();
            L = m_local.TFolFolderID->asString();
        } else if (findOn(m_local.TFol, QStringLiteral("FolderID"), {m_peer.TFolFolderID->asString()})) {
            MergeFolder();
            L = m_local.TFolFolderID->asString();
        } else if (!uid.isNull() && inLocalDeletionLog(uid)) {
            continue;
        } else {
            m_local.TFol.append();
            CopyFieldValues(&m_peer.TFol, &m_local.TFol, kNoExceptions);
            m_local.TFol.post();
            L = m_local.TFolFolderID->asString();
        }
        if (!L.isEmpty())
            MergeTables(L);
    }
}

void PeerMerge::MergeFolder()
{
    const QString oldName = m_local.TFolFolderID->asString();
    const QString newName = m_peer.TFolFolderID->asString();
    m_local.TFol.edit();
    if (peerNewer(m_peer.TFolUpdTime, m_local.TFolUpdTime)) {
        CopyFieldValues(&m_peer.TFol, &m_local.TFol, kNoExceptions);
        if (oldName != newName) {
            TDM::UpdateColumn(m_local.TTbl, QStringLiteral("FolderID"), newName, TDM::FolderCondition(oldName),
                              kFolded);
            TDM::UpdateColumn(m_local.TVal, QStringLiteral("FolderID"), newName, TDM::FolderCondition(oldName),
                              kFolded);
        }
    } else {
        CopyFieldValues(&m_peer.TFol, &m_local.TFol, kKeepFolderNameAndNotes);
    }
    m_local.TFol.post();
}

void PeerMerge::MergeTables(const QString &F)
{
    m_local.TTbl.setIndexName(QStringLiteral("UID"));
    m_peer.TTbl.setIndexName(QStringLiteral("TableID"));
    const QString peerFolder = m_peer.TFolFolderID->asString();
    m_peer.TTbl.setRange({peerFolder}, {peerFolder});
    for (m_peer.TTbl.first(); !m_peer.TTbl.eof(); m_peer.TTbl.next()) {
        QString T;
        QString folder = F;
        const QVariant uid = m_peer.TTblUID->value();
        if (!uid.isNull() && m_local.TTbl.findKey({uid})) {
            folder = MergeTable(F);
            T = m_local.TTblTableID->asString();
        } else if (findOn(m_local.TTbl, QStringLiteral("TableID"), {F, m_peer.TTblTableID->asString()})) {
            folder = MergeTable(F);
            T = m_local.TTblTableID->asString();
        } else if (!uid.isNull() && inLocalDeletionLog(uid)) {
            continue;
        } else {
            m_local.TTbl.append();
            CopyFieldValues(&m_peer.TTbl, &m_local.TTbl, kNoExceptions);
            m_local.TTblFolderID->setAsString(F);
            m_local.TTbl.post();
            T = m_local.TTblTableID->asString();
        }
        if (!T.isEmpty())
            MergeValues(folder, T);
    }
    m_peer.TTbl.cancelRange();
}

QString PeerMerge::MergeTable(const QString &F)
{
    const QString localFolder = m_local.TTblFolderID->asString();
    const QString oldName = m_local.TTblTableID->asString();
    const QString newName = m_peer.TTblTableID->asString();
    m_local.TTbl.edit();
    if (peerNewer(m_peer.TTblUpdTime, m_local.TTblUpdTime)) {
        CopyFieldValues(&m_peer.TTbl, &m_local.TTbl, kKeepFolderName);
        if (!sameFolder(localFolder, F)) {
            // The peer moved the table to another folder more recently: the table and its lines follow.
            m_local.TTblFolderID->setAsString(F);
            TDM::UpdateColumns(m_local.TVal, QStringLiteral("FolderID"), QStringLiteral("TableID"), F, newName,
                               TDM::LinesCondition(localFolder, oldName), kFolded);
        } else if (oldName != newName) {
            TDM::UpdateColumn(m_local.TVal, QStringLiteral("TableID"), newName, TDM::LinesCondition(F, oldName),
                              kFolded);
        }
    } else {
        CopyFieldValues(&m_peer.TTbl, &m_local.TTbl, kKeepNamesAndNotes);
    }
    m_local.TTbl.post();
    return m_local.TTblFolderID->asString();
}

void PeerMerge::MergeValues(const QString &F, const QString &T)
{
    m_local.TVal.setIndexName(QStringLiteral("UID"));
    m_peer.TVal.setIndexName(QStringLiteral("Order"));
    const QString peerFolder = m_peer.TTblFolderID->asString();
    const QString peerTable = m_peer.TTblTableID->asString();
    m_peer.TVal.setRange({peerFolder, peerTable}, {peerFolder, peerTable});
    for (m_peer.TVal.first(); !m_peer.TVal.eof(); m_peer.TVal.next()) {
        const QVariant uid = m_peer.TValUID->value();
        if (!uid.isNull() && m_local.TVal.findKey({uid})) {
            if (peerNewer(m_peer.TValUpdTime, m_local.TValUpdTime))
                UpdateValue(F, T);
        } else if (!uid.isNull() && inLocalDeletionLog(uid)) {
            continue;
        } else {
            m_local.TVal.append();
            CopyFieldValues(&m_peer.TVal, &m_local.TVal, kNoExceptions);
            m_local.TValFolderID->setAsString(F);
            m_local.TValTableID->setAsString(T);
            m_local.TVal.post();
        }
    }
}

void PeerMerge::UpdateValue(const QString &F, const QString &T)
{
    m_local.TVal.edit();
    CopyFieldValues(&m_peer.TVal, &m_local.TVal, kNoExceptions);
    m_local.TValFolderID->setAsString(F);
    m_local.TValTableID->setAsString(T);
    m_local.TVal.post();
}

// ---- Passes 2 to 4: the peer's deletions ----

void PeerMerge::DeleteRemovedValues()
{
    m_local.TVal.setIndexName(QStringLiteral("UID"));
    m_peer.TDel.setIndexName(QStringLiteral("UID"));
    const QString rowType = QString::fromUtf16(RowTypeLine);
    for (m_peer.TDel.first(); !m_peer.TDel.eof(); m_peer.TDel.next()) {
        if (m_peer.TDelRowType->asString() == rowType && !m_peer.TDelUID->isNull()
            && m_local.TVal.findKey({m_peer.TDelUID->value()}))
            m_local.TVal.deleteRecord();
    }
}

void PeerMerge::DeleteRemovedTables()
{
    m_local.TTbl.setIndexName(QStringLiteral("UID"));
    m_local.TVal.setIndexName(QStringLiteral("Order"));
    m_peer.TDel.setIndexName(QStringLiteral("UID"));
    const QString rowType = QString::fromUtf16(RowTypeTable);
    for (m_peer.TDel.first(); !m_peer.TDel.eof(); m_peer.TDel.next()) {
        if (m_peer.TDelRowType->asString() != rowType || m_peer.TDelUID->isNull()
            || !m_local.TTbl.findKey({m_peer.TDelUID->value()}))
            continue;
        // Every line of the table, whatever its Order (also none), keeps the table.
        const QString folder = m_local.TTblFolderID->asString();
        const QString table = m_local.TTblTableID->asString();
        m_local.TVal.setRange({folder, table}, {folder, table});
        const bool empty = m_local.TVal.isEmpty();
        m_local.TVal.cancelRange();
        if (empty)
            m_local.TTbl.deleteRecord();
    }
}

void PeerMerge::DeleteRemovedFolders()
{
    m_local.TFol.setIndexName(QStringLiteral("UID"));
    m_local.TTbl.setIndexName(QStringLiteral("Order"));
    m_peer.TDel.setIndexName(QStringLiteral("UID"));
    const QString rowType = QString::fromUtf16(RowTypeFolder);
    for (m_peer.TDel.first(); !m_peer.TDel.eof(); m_peer.TDel.next()) {
        if (m_peer.TDelRowType->asString() != rowType || m_peer.TDelUID->isNull()
            || !m_local.TFol.findKey({m_peer.TDelUID->value()}))
            continue;
        const QString folder = m_local.TFolFolderID->asString();
        m_local.TTbl.setRange({folder}, {folder});
        const bool empty = m_local.TTbl.isEmpty();
        m_local.TTbl.cancelRange();
        if (empty)
            m_local.TFol.deleteRecord();
    }
}

// ---- Pass 5: gapless orders ----

void PeerMerge::RenumberAll()
{
    TDM::RenumberTable(m_local.TFol, QString());
    for (m_local.TFol.first(); !m_local.TFol.eof(); m_local.TFol.next())
        TDM::RenumberTable(m_local.TTbl, TDM::FolderCondition(m_local.TFolFolderID->asString()));
    for (m_local.TTbl.first(); !m_local.TTbl.eof(); m_local.TTbl.next()) {
        TDM::RenumberTable(m_local.TVal, TDM::LinesCondition(m_local.TTblFolderID->asString(),
                                                              m_local.TTblTableID->asString()));
    }
}
