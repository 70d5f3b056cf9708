/*
 * Merges this device's store sets with a peer's copy and writes the result into the local sets.
 * SideReader reads each copy into a Side, tying tables to folders and lines to tables by
 * case-folded names. Planner's constructor then runs a fixed sequence: merge the two deletion
 * logs, pair rows by identity (and, for folders and tables, by name), choose each pair's version
 * by time and then by content, decide which rows survive the log, resolve name collisions,
 * renumber orders and count the changes. Planner::apply must come after that constructor, since it
 * writes from the lists those steps fill. PeerMerge::run opens both snapshots, plans, refuses a
 * merge that deletes too many lines unless forced, and then applies and closes the local copy, or
 * discards it for a dry run or on any failure.
 */
#include "sync/Merge.h"

#include "dataset/Arena.h"
#include "dataset/RowValues.h"
#include "dataset/Values.h"
#include "env/AppConfig.h"
#include "env/FileAccess.h"
#include "env/Translation.h"
#include "store/StoreSchema.h"
#include "sync/SnapshotStore.h"

#include <QHash>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// A date-time as stored (see Values); 0 is a row without a time, older than any other.
using Stamp = qint64;

// Identities in the order of their text form, "{XXXXXXXX-XXXX-...}".
int compareUid(const QUuid &a, const QUuid &b)
{
    // Fields are compared in the order their hex digits appear in the text form; memcmp compares
    // data4 as unsigned bytes, which matches that order, and may return any negative or positive
    // value, so callers test only the sign.
    if (a.data1 != b.data1)
        return a.data1 < b.data1 ? -1 : 1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2 ? -1 : 1;
    if (a.data3 != b.data3)
        return a.data3 < b.data3 ? -1 : 1;
    return std::memcmp(a.data4, b.data4, sizeof a.data4);
}

const QUuid &firstUid(const QUuid &a, const QUuid &b)
{
    // On equal identities `a` is returned, so which of two equal arguments is kept does not depend
    // on a swap.
    return compareUid(a, b) <= 0 ? a : b;
}

int compareInt(int a, int b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

QString folded(const QString &name)
{
    // Every name key in this file goes through case folding, so "Home" and "HOME" count as the
    // same folder.
    return name.toCaseFolded();
}

// One folder row as read from either copy; time 0 means the row has no update time.
struct FolderRow
{
    QUuid uid;
    QString name, notes;
    int order = 0;
    Stamp time = 0;
};

// `folder` is resolved from folderName at read time; for a local orphan it stays a null identity
// and only folderName is written back.
struct TableRow
{
    QUuid uid;
    QUuid folder;
    QString folderName; // as stored: what an orphan keeps
    QString name, notes;
    QString titles[3];
    int order = 0;
    Stamp time = 0;
};

// Lines are many: their texts are read where their set stores them, which stays open until the merge is written.
struct LineRow
{
    QUuid uid;
    // The identity of the table this line's folder and table names resolved to, or null for an
    // orphan.
    QUuid table;
    QAnyStringView folderName, tableName; // as stored: what an orphan keeps
    QAnyStringView values[3];
    int order = 0;
    Stamp time = 0;
};

// rowType is matched against RowTypeLine, RowTypeTable or RowTypeFolder when deciding survival.
struct DeletionRow
{
    QUuid uid;
    QString rowType;
    Stamp time = 0;
};

// The content that decides between two versions of equal time: the one that sorts first wins. Names come last,
// so that a name the collision pass gave ("Home (2)") does not decide over the rest of the row.
int compareContent(const FolderRow &a, const FolderRow &b)
{
    // Example: two versions with equal notes and orders, "Home" and "Home (2)", differ only on the
    // name, so "Home" sorts first and wins the tie.
    if (const int c = a.notes.compare(b.notes))
        return c;
    if (const int c = compareInt(a.order, b.order))
        return c;
    return a.name.compare(b.name);
}

int compareContent(const TableRow &a, const TableRow &b)
{
    // By the time this runs, Merged::choose has pointed `folder` at the kept identity, so two
    // versions under name-paired folders compare as equal here.
    if (const int c = compareUid(a.folder, b.folder))
        return c;
    if (const int c = a.notes.compare(b.notes))
        return c;
    for (int i = 0; i < 3; ++i) {
        if (const int c = a.titles[i].compare(b.titles[i]))
            return c;
    }
    if (const int c = compareInt(a.order, b.order))
        return c;
    return a.name.compare(b.name);
}

int compareContent(const LineRow &a, const LineRow &b)
{
    // Lines have no name, so the parent table, the three values and the order decide alone.
    if (const int c = compareUid(a.table, b.table))
        return c;
    for (int i = 0; i < 3; ++i) {
        if (const int c = QAnyStringView::compare(a.values[i], b.values[i]))
            return c;
    }
    return compareInt(a.order, b.order);
}

// One row of the result: this device's version, the peer's, and the one that stays.
template<typename Row>
struct Merged
{
    // For a pair by identity `kept` is that shared identity; for a pair by name it is the one
    // firstUid chose. Either pointer may be null, but not both.
    Merged(const QUuid &kept, const Row *localRow, const Row *peerRow)
        : uid(kept)
        , local(localRow)
        , peer(peerRow)
    {
    }

    // The newer version, or of equal times the content that sorts first (this device's when both are equal).
    // `canonical` points the parent at the identity it keeps.
    void choose(const std::function<void(Row &)> &canonical)
    {
        // Both versions are copied and canonicalised before comparing, so a parent identity
        // replaced by a name pair does not make two versions differ. Example: local time 100, peer
        // time 200, so the peer wins whatever the content; at equal times 100 the peer wins only
        // when its content sorts strictly first.
        if (local && peer) {
            Row l = *local, p = *peer;
            canonical(l);
            canonical(p);
            const int content = compareContent(p, l);
            peerWon = p.time != l.time ? p.time > l.time : content < 0;
            differ = content != 0;
            result = peerWon ? p : l;
        } else {
            // With one version only, peerWon is true exactly when the row exists only on the peer,
            // and `differ` stays false.
            peerWon = !local;
            result = local ? *local : *peer;
            canonical(result);
        }
        // A name pair loses the identity of the later-sorting row here; every child already points
        // at the kept one through `canonical`.
        result.uid = uid;
    }

    QUuid uid; // the identity it keeps
    // Point into the Side vectors of the Planner, which are not resized after pairing.
    const Row *local;
    const Row *peer;
    Row result;
    bool peerWon = false;
    bool differ = false; // both devices hold it and their versions differ, times aside
    // Set by Planner::decideSurvival; dead rows are neither written nor counted as changed.
    bool alive = true;
    // Set by resolveNames when a suffix was added, so countChanges counts the row as changed.
    bool renamed = false;
};

// One device's rows, each table and line tied to its parent by identity.
struct Side
{
    std::vector<FolderRow> folders;
    std::vector<TableRow> tables;
    std::vector<LineRow> lines;
    std::vector<DeletionRow> deletions;
    // Rows whose parent does not exist: kept as they are on this device, ignored from the peer.
    std::vector<TableRow> orphanTables;
    std::vector<LineRow> orphanLines;
    // Identity to index in `folders` and `tables`, used by pairRows to find a row's counterpart on
    // the other side.
    QHash<QUuid, qsizetype> folderAt, tableAt;
    // The line count of the local set before any filtering, orphans included; it is the "of" in a
    // merge refusal.
    int lineCount = 0;
};

// Reads one copy. A peer row without an identity, or with a text longer than this device's field, is refused
// naming the peer's file.
class SideReader
{
public:
    // `sets` is the copy being read, and `local` is this device's sets, whose field sizes bound
    // the peer's texts. `folder` names the copy in error messages. With `peer` false nothing is
    // refused and orphans are kept.
    SideReader(StoreSets &sets, const StoreSets &local, bool peer, const QString &folder)
        : m_sets(sets)
        , m_local(local)
        , m_peer(peer)
        , m_folder(folder)
    {
    }

    // The order is required: readFolders fills m_folderByName, which readTables needs, and
    // readTables fills m_tableByName, which readLines needs.
    Side read()
    {
        Side side;
        readFolders(side);
        readTables(side);
        readLines(side);
        readDeletions(side);
        return side;
    }

private:
    using Stored = QList<QVariant>;

    static QString textOf(const Stored &row, const Field *field) { return row.at(field->index()).toString(); }
    static int integerOf(const Stored &row, const Field *field) { return row.at(field->index()).toInt(); }
    static Stamp stampOf(const Stored &row, const Field *field) { return row.at(field->index()).toLongLong(); }

    KError tooLong(const Field *field) const
    {
        return KError(translated(QStringLiteral("EPeerTooLong")) + QStringLiteral(" : ")
                      + joinPath(m_folder, field->recordSet()->name()) + QStringLiteral(" (") + field->name()
                      + QStringLiteral(")"));
    }

    KError noIdentity(const Field *uid) const
    {
        return KError(translated(QStringLiteral("EPeerNoUID")) + QStringLiteral(" : ")
                      + joinPath(m_folder, uid->recordSet()->name()));
    }

    // Only peer rows are checked, and a local field size of 0 means no bound. Example: a local
    // name field of 40 against a 41-character peer name throws tooLong.
    QString checked(const Stored &row, const Field *field, const Field *localField)
    {
        QString text = textOf(row, field);
        if (m_peer && localField->size() > 0 && text.size() > localField->size())
            throw tooLong(field);
        return text;
    }

    // A local row without an identity yields a null QUuid (a QVariant with no value converts to a
    // default one); a peer row throws instead.
    QUuid identity(const Stored &row, const Field *uid)
    {
        const QVariant &value = row.at(uid->index());
        if (!value.isValid() && m_peer)
            throw noIdentity(uid);
        return value.value<QUuid>();
    }

    void readFolders(Side &side)
    {
        // The walk follows the UID index.
        m_sets.folderSet.setIndexName(QStringLiteral("UID"));
        m_sets.folderSet.forEachRow([&](const Stored &values) {
            FolderRow row;
            row.uid = identity(values, m_sets.folderUidField);
            row.name = checked(values, m_sets.folderNameField, m_local.folderNameField);
            row.notes = checked(values, m_sets.folderNotesField, m_local.folderNotesField);
            row.order = integerOf(values, m_sets.folderOrderField);
            row.time = stampOf(values, m_sets.folderUpdatedField);
            // When two folders fold to the same name, the one walked last takes the key, and
            // tables naming that folder attach to it.
            m_folderByName.insert(folded(row.name), row.uid);
            side.folderAt.insert(row.uid, qsizetype(side.folders.size()));
            side.folders.push_back(std::move(row));
        });
    }

    void readTables(Side &side)
    {
        m_sets.tableSet.setIndexName(QStringLiteral("UID"));
        m_sets.tableSet.forEachRow([&](const Stored &values) {
            TableRow row;
            row.uid = identity(values, m_sets.tableUidField);
            row.folderName = textOf(values, m_sets.tableFolderField);
            row.name = checked(values, m_sets.tableNameField, m_local.tableNameField);
            row.notes = checked(values, m_sets.tableNotesField, m_local.tableNotesField);
            row.titles[0] = checked(values, m_sets.tableTitle1Field, m_local.tableTitle1Field);
            row.titles[1] = checked(values, m_sets.tableTitle2Field, m_local.tableTitle2Field);
            row.titles[2] = checked(values, m_sets.tableTitle3Field, m_local.tableTitle3Field);
            row.order = integerOf(values, m_sets.tableOrderField);
            row.time = stampOf(values, m_sets.tableUpdatedField);
            // Tables point at their folder by name only; the identity is found here. A table whose
            // folder is missing is kept as an orphan on this device and dropped from the peer.
            const auto folder = m_folderByName.constFind(folded(row.folderName));
            if (folder == m_folderByName.cend()) {
                if (!m_peer)
                    side.orphanTables.push_back(std::move(row));
                return;
            }
            row.folder = *folder;
            // The NUL between the two names keeps folder "ab" with table "c" from matching folder
            // "a" with table "bc".
            m_tableByName.insert(folded(row.folderName) + QChar(0) + folded(row.name), row.uid);
            side.tableAt.insert(row.uid, qsizetype(side.tables.size()));
            side.tables.push_back(std::move(row));
        });
    }

    // A line's fields are read from its stored block (Field::storedIndex), without a copy.
    QAnyStringView checkedText(const RowValues &values, const Field *field, const Field *localField)
    {
        // The same rule as `checked`, applied to a view into the stored row, so no text is copied.
        const QAnyStringView text = values.text(field->storedIndex());
        if (m_peer && localField->size() > 0 && text.size() > localField->size())
            throw tooLong(field);
        return text;
    }

    void readLines(Side &side)
    {
        RecordSet &set = m_sets.lineSet;
        // In table order, so that the table of the line before is mostly the table of this one.
        set.setIndexName(QStringLiteral("Order"));
        // Taken before orphans are set aside, so it counts every stored line.
        side.lineCount = set.recordCount();
        side.lines.reserve(size_t(side.lineCount));
        const int uidAt = m_sets.lineUidField->storedIndex();
        const int orderAt = m_sets.lineOrderField->storedIndex();
        const int timeAt = m_sets.lineUpdatedField->storedIndex();
        QAnyStringView lastFolder, lastTable;
        bool lastKnown = false, lastFound = false;
        QUuid lastUid;
        set.forEachStoredRow([&](const RowValues &values) {
            LineRow row;
            // A local line with a null UID keeps a null identity; on the peer it is refused.
            if (values.isNull(uidAt)) {
                if (m_peer)
                    throw noIdentity(m_sets.lineUidField);
            } else {
                // The 16 stored bytes are in RFC 4122 byte order, the same order rfc4122()
                // produces when the lines are written back.
                row.uid = QUuid::fromRfc4122(QByteArrayView(values.guidBytes(uidAt), 16));
            }
            row.folderName = values.text(m_sets.lineFolderField->storedIndex());
            row.tableName = values.text(m_sets.lineTableField->storedIndex());
            row.values[0] = checkedText(values, m_sets.lineValue1Field, m_local.lineValue1Field);
            row.values[1] = checkedText(values, m_sets.lineValue2Field, m_local.lineValue2Field);
            row.values[2] = checkedText(values, m_sets.lineValue3Field, m_local.lineValue3Field);
            row.order = values.isNull(orderAt) ? 0 : values.integer(orderAt);
            row.time = values.isNull(timeAt) ? 0 : values.stamp(timeAt);
            // The name lookup runs only when the folder or table name changes from the previous
            // line. Example: 1,000 lines in three tables walked in order cost three lookups.
            // lastKnown forces a lookup on the first line even when its names are empty.
            if (!lastKnown || row.folderName != lastFolder || row.tableName != lastTable) {
                lastKnown = true;
                lastFolder = row.folderName;
                lastTable = row.tableName;
                const auto table = m_tableByName.constFind(folded(row.folderName.toString()) + QChar(0)
                                                           + folded(row.tableName.toString()));
                lastFound = table != m_tableByName.cend();
                lastUid = lastFound ? *table : QUuid();
            }
            // A line whose folder and table names match no table is an orphan: kept as it stands
            // locally, dropped from the peer.
            if (!lastFound) {
                if (!m_peer)
                    side.orphanLines.push_back(row);
                return;
            }
            row.table = lastUid;
            side.lines.push_back(row);
        });
    }

    void readDeletions(Side &side)
    {
        m_sets.deletionLog.setIndexName(QStringLiteral("UID"));
        m_sets.deletionLog.forEachRow([&](const Stored &values) {
            const QVariant &uid = values.at(m_sets.deletedUidField->index());
            // Log rows without an identity are skipped, since nothing could match them.
            if (uid.isValid()) {
                side.deletions.push_back({uid.value<QUuid>(), textOf(values, m_sets.deletedRowTypeField),
                                          stampOf(values, m_sets.deletedTimeField)});
            }
        });
    }

    StoreSets &m_sets;
    const StoreSets &m_local;
    bool m_peer;
    QString m_folder;
    // Case-folded folder name to folder identity, filled by readFolders.
    QHash<QString, QUuid> m_folderByName;
    // Folded folder name, NUL and folded table name, mapped to the table identity; filled by
    // readTables.
    QHash<QString, QUuid> m_tableByName;
};

// Pairs the rows of one kind: by identity, then (for the rows that no identity and no deletion log names) by a
// name key, the pair keeping the identity that sorts first. `canonical` maps each identity to the one it keeps.
template<typename Row>
std::vector<Merged<Row>> pairRows(const std::vector<Row> &local, const std::vector<Row> &peer,
                                  const QHash<QUuid, qsizetype> &localAt, const QHash<QUuid, qsizetype> &peerAt,
                                  const QHash<QUuid, DeletionRow> &log,
                                  const std::function<QString(const Row &)> &nameKey, QHash<QUuid, QUuid> &canonical)
{
    // Capacity for the worst case, where no row pairs.
    std::vector<Merged<Row>> merged;
    merged.reserve(local.size() + peer.size());
    QHash<QString, const Row *> localByName;
    for (const Row &row : local) {
        const auto match = peerAt.constFind(row.uid);
        if (match != peerAt.cend()) {
            // Same identity on both sides: a pair, whatever the names.
            merged.emplace_back(row.uid, &row, &peer[size_t(*match)]);
        } else if (nameKey && !log.contains(row.uid)) {
            localByName.insert(nameKey(row), &row);
        } else {
            merged.emplace_back(row.uid, &row, nullptr);
        }
    }
    for (const Row &row : peer) {
        // Already paired by identity in the first loop.
        if (localAt.contains(row.uid))
            continue;
        const Row *named = nullptr;
        if (nameKey && !log.contains(row.uid))
            named = localByName.take(nameKey(row));
        if (named) {
            // Example: local B "Home" and peer A "home" have the same folded key, so A is kept,
            // canonical maps both B and A to A, and children of either folder follow A.
            const QUuid kept = firstUid(named->uid, row.uid);
            canonical.insert(named->uid, kept);
            canonical.insert(row.uid, kept);
            merged.emplace_back(kept, named, &row);
        } else {
            merged.emplace_back(row.uid, nullptr, &row);
        }
    }
    // Local rows that waited for a name but found no partner are emitted alone.
    for (const Row *row : std::as_const(localByName))
        merged.emplace_back(row->uid, row, nullptr);
    return merged;
}

// An identity as two numbers that order as compareUid does: cheap to sort many by.
std::pair<quint64, quint64> uidKey(const QUuid &uid)
{
    // data1 fills the top 32 bits, then data2 and data3 the next 16 each, so the first number
    // orders like data1, data2, data3 in sequence. data4 read big-endian orders like its bytes
    // under memcmp.
    return {quint64(uid.data1) << 32 | quint64(uid.data2) << 16 | uid.data3, qFromBigEndian<quint64>(uid.data4)};
}

// Pairs lines by identity only, walking both sides in identity order.
std::vector<Merged<LineRow>> pairLines(const std::vector<LineRow> &local, const std::vector<LineRow> &peer)
{
    using Keyed = std::pair<std::pair<quint64, quint64>, const LineRow *>;
    const auto byUid = [](const std::vector<LineRow> &rows) {
        std::vector<Keyed> sorted;
        sorted.reserve(rows.size());
        for (const LineRow &row : rows)
            sorted.emplace_back(uidKey(row.uid), &row);
        std::sort(sorted.begin(), sorted.end(), [](const Keyed &a, const Keyed &b) { return a.first < b.first; });
        return sorted;
    };
    const std::vector<Keyed> mine = byUid(local), theirs = byUid(peer);
    std::vector<Merged<LineRow>> merged;
    merged.reserve(mine.size() + theirs.size());
    size_t i = 0, j = 0;
    while (i < mine.size() || j < theirs.size()) {
        // Equal keys set both flags, so the two rows advance together as a pair; otherwise only
        // the smaller side advances. Example: mine 1,3 and theirs 2,3 give (1,-), (-,2), (3,3).
        const bool takeMine = j == theirs.size() || (i < mine.size() && mine[i].first <= theirs[j].first);
        const bool takeTheirs = i == mine.size() || (j < theirs.size() && theirs[j].first <= mine[i].first);
        const LineRow *l = takeMine ? mine[i++].second : nullptr;
        const LineRow *p = takeTheirs ? theirs[j++].second : nullptr;
        merged.emplace_back(l ? l->uid : p->uid, l, p);
    }
    return merged;
}

QUuid canonicalOf(const QHash<QUuid, QUuid> &canonical, const QUuid &uid)
{
    // An identity that no name pair replaced maps to itself.
    return canonical.value(uid, uid);
}

// Gives every name but the first of each group of colliding names (case-insensitive) the name with " (2)",
// " (3)" ... (the first free one, the name cut so that it fits `nameSize`): the identity that sorts first keeps
// the name. `members` are the live rows of one scope.
template<typename Row>
void resolveNames(std::vector<Merged<Row> *> members, int nameSize)
{
    // Every current name goes into `taken` before any rename, so a suffix never takes a name
    // another row already holds. Example: with "Home", "home" and "Home (2)" present, the second
    // member of the "home" group becomes "home (3)".
    std::vector<std::pair<QString, Merged<Row> *>> byName;
    QSet<QString> taken;
    for (Merged<Row> *m : members) {
        byName.emplace_back(folded(m->result.name), m);
        taken.insert(byName.back().first);
    }
    // Within each folded name, identity order decides who keeps the name, so both devices pick the
    // same one.
    std::sort(byName.begin(), byName.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : compareUid(a.second->uid, b.second->uid) < 0;
    });
    for (size_t i = 1; i < byName.size(); ++i) {
        // Keys are the names before renaming, so every member of a group after the first is
        // renamed, not only the second.
        if (byName[i].first != byName[i - 1].first)
            continue;
        Merged<Row> &m = *byName[i].second;
        for (int n = 2;; ++n) {
            const QString suffix = QStringLiteral(" (%1)").arg(n);
            // The base is cut to nameSize minus the suffix length, so the result fits the field.
            // Example: size 10 and " (2)" leave 6 characters of base. A size of 0 means no bound.
            const QString base = nameSize > 0 ? Values::cutToSize(m.result.name, nameSize - int(suffix.size()))
                                              : m.result.name;
            const QString candidate = base + suffix;
            if (!taken.contains(folded(candidate))) {
                taken.insert(folded(candidate));
                m.result.name = candidate;
                m.renamed = true;
                break;
            }
        }
    }
}

// Numbers the live rows of one scope 1, 2, 3 ... in (Order, UID) order. A row whose Order changes gets an UpdTime
// one millisecond later: the renumbered order is the newer one at the next merge.
template<typename Row>
void renumber(std::vector<Merged<Row> *> &members)
{
    // Ties on Order are broken by identity, so both devices number the same rows alike.
    std::sort(members.begin(), members.end(), [](const Merged<Row> *a, const Merged<Row> *b) {
        if (a->result.order != b->result.order)
            return a->result.order < b->result.order;
        return compareUid(a->uid, b->uid) < 0;
    });
    int number = 0;
    for (Merged<Row> *m : members) {
        // Example: orders 1, 1, 5 become 1, 2, 3; the second and third rows change and their times
        // move on by one, while a time of 0 stays 0 so a timeless row stays timeless.
        if (m->result.order != ++number) {
            m->result.order = number;
            if (m->result.time != 0)
                ++m->result.time;
        }
    }
}

// A text as the sets keep it: an empty one is null.
QVariant text(const QString &value)
{
    // Both stored null and stored empty text read as an empty QString, so they compare equal
    // across devices.
    return value.isEmpty() ? QVariant() : QVariant(value);
}

// A text as the sets keep it, built into a stored row.
void addText(RowValues::Builder &builder, QAnyStringView value)
{
    // Empty text is stored as null, as in text().
    if (value.isEmpty()) {
        builder.addNull();
        return;
    }
    // Latin-1 and UTF-16 views are handed over as they are; any other encoding, which is UTF-8, is
    // converted to a QString first.
    value.visit([&](auto text) {
        if constexpr (std::is_same_v<decltype(text), QLatin1StringView>)
            builder.addLatin1(text.data(), text.size());
        else if constexpr (std::is_same_v<decltype(text), QStringView>)
            builder.addText(text);
        else
            builder.addText(text.toString());
    });
}

std::array<char, 16> rfc4122(const QUuid &uid)
{
    // Big-endian fields followed by data4: the byte order that QUuid::fromRfc4122 reads in
    // readLines.
    std::array<char, 16> bytes;
    qToBigEndian(uid.data1, bytes.data());
    qToBigEndian(uid.data2, bytes.data() + 4);
    qToBigEndian(uid.data3, bytes.data() + 6);
    std::memcpy(bytes.data() + 8, uid.data4, 8);
    return bytes;
}

QVariant stamp(Stamp time)
{
    // 0 is written as null, the stored form of a row without a time.
    return time == 0 ? QVariant() : QVariant(time);
}

// The rows that replace a set's, built field by field and loaded in one go.
class Rows
{
public:
    explicit Rows(RecordSet &set)
        : m_set(set)
    {
    }

    void add(std::initializer_list<std::pair<const Field *, QVariant>> values)
    {
        // Fields not named in `values` stay as null QVariants.
        QList<QVariant> row(m_set.fieldCount());
        for (const auto &[field, value] : values)
            row[field->index()] = value;
        m_rows.push_back(std::move(row));
    }

    // Replaces the set's rows with those added, in the order they were added.
    void load() { m_set.loadRows(m_rows); }

private:
    RecordSet &m_set;
    std::vector<QList<QVariant>> m_rows;
};

class Planner
{
public:
    // Members are built in declaration order, so m_sets is bound before either side is read. The
    // local side is read with itself as the bound, so it is never refused. Each step below needs
    // the results of those before it.
    Planner(StoreSets &local, StoreSets &peer, const QString &localFolder, const QString &peerFolder)
        : m_sets(local)
        , m_local(SideReader(local, local, false, localFolder).read())
        , m_peer(SideReader(peer, local, true, peerFolder).read())
    {
        mergeLogs();
        pairAll();
        decideSurvival();
        finishNames();
        finishOrders();
        countChanges();
    }

    const MergeReport &report() const { return m_report; }

    // Writes the result into the local sets, every set rebuilt in one order (folders, then each folder's tables,
    // then each table's lines, each by Order; the deletion log by identity), so that two devices that merged each
    // other's copies hold the same files row for row.
    void apply()
    {
        writeFolders();
        writeTables();
        writeLines();
        writeDeletions();
    }

private:
    void mergeLogs()
    {
        // Merges both logs into m_log, keeping the later entry of an identity and, at equal times,
        // the one with the smaller row type, and records which device logged each identity for
        // `logged`.
        for (const Side *side : {&m_local, &m_peer}) {
            QSet<QUuid> &names = side == &m_local ? m_localLogged : m_peerLogged;
            for (const DeletionRow &d : side->deletions) {
                names.insert(d.uid);
                auto it = m_log.find(d.uid);
                if (it == m_log.end())
                    m_log.insert(d.uid, d);
                else if (d.time > it->time || (d.time == it->time && d.rowType < it->rowType))
                    *it = d;
            }
        }
    }

    // Folders pair first so that m_folderCanon is complete before the tables' name keys and
    // parents use it; tables likewise fill m_tableCanon before the lines are canonicalised.
    void pairAll()
    {
        m_folders = pairRows<FolderRow>(
            m_local.folders, m_peer.folders, m_local.folderAt, m_peer.folderAt, m_log,
            [](const FolderRow &f) { return folded(f.name); }, m_folderCanon);
        for (auto &f : m_folders)
            f.choose([](FolderRow &) {});

        const auto tableParent = [this](const TableRow &t) { return canonicalOf(m_folderCanon, t.folder); };
        m_tables = pairRows<TableRow>(
            m_local.tables, m_peer.tables, m_local.tableAt, m_peer.tableAt, m_log,
            [&](const TableRow &t) { return tableParent(t).toString() + folded(t.name); }, m_tableCanon);
        for (auto &t : m_tables)
            t.choose([&](TableRow &row) { row.folder = tableParent(row); });

        // Lines are paired by identity only: they carry no name to match on.
        m_lines = pairLines(m_local.lines, m_peer.lines);
        for (auto &l : m_lines)
            l.choose([this](LineRow &row) { row.table = canonicalOf(m_tableCanon, row.table); });
    }

    // Whether a row goes: an entry of its kind in either log deletes it; a row that one device holds only is not
    // taken over when the other device's log names it, whatever the kind.
    template<typename Row>
    bool logged(const Merged<Row> &m, const QString &rowType) const
    {
        // The entry must be of the row's own kind. Example: a folder held only locally whose
        // identity the peer logged as any kind goes, while a row both devices hold goes only
        // through an entry of its kind.
        const auto entry = m_log.constFind(m.uid);
        if (entry != m_log.cend() && entry->rowType == rowType)
            return true;
        if (!m.peer)
            return m_peerLogged.contains(m.uid);
        if (!m.local)
            return m_localLogged.contains(m.uid);
        return false;
    }

    // A line in a log goes. A table in a log stays (and its entry goes) while a surviving line holds it; a folder
    // likewise while a surviving table does. No entry stays for a row that lives.
    void decideSurvival()
    {
        // Lines, then tables, then folders: each level needs the parents held by the living level
        // below. A table deletion therefore takes effect only when every line under it is deleted
        // too.
        QSet<QUuid> heldTables, heldFolders;
        const QString lineType = QString::fromUtf16(RowTypeLine);
        for (auto &l : m_lines) {
            l.alive = !logged(l, lineType);
            if (l.alive)
                heldTables.insert(l.result.table);
        }
        for (auto &t : m_tables) {
            // heldTables uses the canonical table identity, and `t.uid` is the kept one, so lines
            // under a name-paired table hold it.
            t.alive = !logged(t, QString::fromUtf16(RowTypeTable)) || heldTables.contains(t.uid);
            if (t.alive)
                heldFolders.insert(t.result.folder);
        }
        for (auto &f : m_folders)
            f.alive = !logged(f, QString::fromUtf16(RowTypeFolder)) || heldFolders.contains(f.uid);
        // After this, m_log keeps no entry for any living row; entries of dead rows and of
        // identities no row has remain.
        dropEntriesOfLiving(m_folders);
        dropEntriesOfLiving(m_tables);
        dropEntriesOfLiving(m_lines);
    }

    template<typename Row>
    void dropEntriesOfLiving(const std::vector<Merged<Row>> &rows)
    {
        for (const auto &m : rows) {
            if (m.alive)
                m_log.remove(m.uid);
        }
    }

    void finishNames()
    {
        std::vector<Merged<FolderRow> *> folders;
        for (auto &f : m_folders) {
            if (f.alive)
                folders.push_back(&f);
        }
        // Folders all share one scope; tables collide only within their kept folder. Lines have no
        // names.
        resolveNames(folders, m_sets.folderNameField->size());
        QHash<QUuid, std::vector<Merged<TableRow> *>> byFolder;
        for (auto &t : m_tables) {
            if (t.alive)
                byFolder[t.result.folder].push_back(&t);
        }
        for (auto &tables : byFolder)
            resolveNames(tables, m_sets.tableNameField->size());
    }

    void finishOrders()
    {
        // Besides numbering, this fills m_folderOrder, m_tablesOf and m_linesOf, which every write
        // step walks, so apply must come after the constructor.
        for (auto &f : m_folders) {
            if (f.alive)
                m_folderOrder.push_back(&f);
        }
        renumber(m_folderOrder);
        for (auto &t : m_tables) {
            if (t.alive)
                m_tablesOf[t.result.folder].push_back(&t);
        }
        for (auto &tables : m_tablesOf)
            renumber(tables);
        for (auto &l : m_lines) {
            if (l.alive)
                m_linesOf[l.result.table].push_back(&l);
        }
        for (auto &lines : m_linesOf)
            renumber(lines);
    }

    template<typename Row>
    void count(const std::vector<Merged<Row>> &rows, MergeReport::Counts &counts,
               const std::function<bool(const Row &, const Row &)> &sameContent)
    {
        for (const Merged<Row> &m : rows) {
            // A row the peer brought is added when it lives; one that dies is not counted at all.
            if (!m.local) {
                counts.added += m.alive ? 1 : 0;
                continue;
            }
            if (!m.alive) {
                ++counts.deleted;
                continue;
            }
            const Row &before = *m.local;
            // A renumbered Order alone does not count as a change; a peer version that won with a
            // different Order does.
            const bool peerOrder = m.peerWon && m.peer->order != before.order;
            if (m.uid != before.uid || m.renamed || peerOrder || !sameContent(before, m.result))
                ++counts.changed;
            // Both devices hold the row and the versions differ, but the local one is newer and
            // was kept.
            if (m.peer && m.differ && before.time > m.peer->time)
                ++m_report.newerKept;
        }
    }

    void countChanges()
    {
        // The base for the refusal test in PeerMerge::run.
        m_report.linesBefore = m_local.lineCount;
        count<FolderRow>(m_folders, m_report.folders,
                         [](const FolderRow &a, const FolderRow &b) { return a.name == b.name && a.notes == b.notes; });
        count<TableRow>(m_tables, m_report.tables, [this](const TableRow &a, const TableRow &b) {
            // The old parent is mapped through the name pairs before comparing, so a folder
            // replaced by its partner does not count as moving the table.
            return canonicalOf(m_folderCanon, a.folder) == b.folder && a.name == b.name && a.notes == b.notes
                   && a.titles[0] == b.titles[0] && a.titles[1] == b.titles[1] && a.titles[2] == b.titles[2];
        });
        count<LineRow>(m_lines, m_report.lines, [this](const LineRow &a, const LineRow &b) {
            return canonicalOf(m_tableCanon, a.table) == b.table && a.values[0] == b.values[0]
                   && a.values[1] == b.values[1] && a.values[2] == b.values[2];
        });
    }

    template<typename Row>
    static const std::vector<Merged<Row> *> &scope(const QHash<QUuid, std::vector<Merged<Row> *>> &scopes,
                                                   const QUuid &parent)
    {
        // Returned for a parent with no living children.
        static const std::vector<Merged<Row> *> none;
        const auto it = scopes.constFind(parent);
        return it == scopes.cend() ? none : *it;
    }

    void writeFolders()
    {
        Rows rows(m_sets.folderSet);
        // In renumbered order, with the kept identity and the possibly suffixed name.
        for (const auto *f : m_folderOrder) {
            rows.add({{m_sets.folderNameField, f->result.name},
                      {m_sets.folderOrderField, f->result.order},
                      {m_sets.folderNotesField, text(f->result.notes)},
                      {m_sets.folderUpdatedField, stamp(f->result.time)},
                      {m_sets.folderUidField, QVariant::fromValue(f->uid)}});
        }
        rows.load();
    }

    void addTable(Rows &rows, const TableRow &row, const QString &folder, const QUuid &uid)
    {
        // Tables name their folder by text, which is how readTables ties them back.
        rows.add({{m_sets.tableFolderField, folder},
                  {m_sets.tableNameField, row.name},
                  {m_sets.tableNotesField, text(row.notes)},
                  {m_sets.tableTitle1Field, text(row.titles[0])},
                  {m_sets.tableTitle2Field, text(row.titles[1])},
                  {m_sets.tableTitle3Field, text(row.titles[2])},
                  {m_sets.tableOrderField, row.order},
                  {m_sets.tableUpdatedField, stamp(row.time)},
                  {m_sets.tableUidField, QVariant::fromValue(uid)}});
    }

    void writeTables()
    {
        Rows rows(m_sets.tableSet);
        for (const auto *f : m_folderOrder) {
            for (const auto *t : scope(m_tablesOf, f->uid))
                addTable(rows, t->result, f->result.name, t->uid);
        }
        // Local orphans follow the live tables unchanged, neither renamed nor renumbered, with
        // their stored folder name.
        for (const TableRow &orphan : m_local.orphanTables)
            addTable(rows, orphan, orphan.folderName, orphan.uid);
        rows.load();
    }

    // Lines are built in stored form, field by field in the order the set stores them.
    void writeLines()
    {
        const StoreSets &sets = m_sets;
        const QList<FieldDef> defs = m_sets.lineSet.fieldDefs();
        // Stored index to Field; a stored slot that no field claims stays null and is written as
        // null.
        std::vector<const Field *> fieldAt(size_t(defs.size()), nullptr);
        for (int f = 0; f < m_sets.lineSet.fieldCount(); ++f) {
            const Field *field = m_sets.lineSet.field(f);
            if (field->storedIndex() >= 0)
                fieldAt[size_t(field->storedIndex())] = field;
        }
        auto arena = std::make_unique<Arena>();
        std::vector<RowValues> rows;
        rows.reserve(m_lines.size() + m_local.orphanLines.size());
        RowValues::Builder builder;
        // A row of UpdTime 0 falls through to the last branch and is stored as null. Every row is
        // built into the new arena before loadStoredRows replaces the set's rows, and LineRow's
        // views still point into those old rows until then.
        const auto add = [&](const LineRow &row, QAnyStringView folder, QAnyStringView table, const QUuid &uid) {
            builder.start(defs.size());
            for (const Field *field : fieldAt) {
                if (field == sets.lineFolderField)
                    addText(builder, folder);
                else if (field == sets.lineTableField)
                    addText(builder, table);
                else if (field == sets.lineOrderField)
                    builder.addInteger(row.order);
                else if (field == sets.lineValue1Field)
                    addText(builder, row.values[0]);
                else if (field == sets.lineValue2Field)
                    addText(builder, row.values[1]);
                else if (field == sets.lineValue3Field)
                    addText(builder, row.values[2]);
                else if (field == sets.lineUpdatedField && row.time != 0)
                    builder.addStamp(row.time);
                else if (field == sets.lineUidField)
                    builder.addGuid(rfc4122(uid).data());
                else
                    builder.addNull();
            }
            rows.push_back(builder.finish(arena.get()));
        };
        for (const auto *f : m_folderOrder) {
            for (const auto *t : scope(m_tablesOf, f->uid)) {
                // The folder and table names come from the results, so lines follow a renamed
                // parent.
                for (const auto *l : scope(m_linesOf, t->uid))
                    add(l->result, f->result.name, t->result.name, l->uid);
            }
        }
        // Local orphan lines keep the folder and table names they were stored with.
        for (const LineRow &orphan : m_local.orphanLines)
            add(orphan, orphan.folderName, orphan.tableName, orphan.uid);
        // The arena that holds the built texts is handed over with the rows.
        m_sets.lineSet.loadStoredRows(std::move(rows), std::move(arena));
    }

    void writeDeletions()
    {
        std::vector<const DeletionRow *> entries;
        entries.reserve(size_t(m_log.size()));
        for (const DeletionRow &d : std::as_const(m_log))
            entries.push_back(&d);
        // Identity order, so both devices write the log row for row alike.
        std::sort(entries.begin(), entries.end(),
                  [](const DeletionRow *a, const DeletionRow *b) { return compareUid(a->uid, b->uid) < 0; });
        Rows rows(m_sets.deletionLog);
        for (const DeletionRow *d : entries) {
            rows.add({{m_sets.deletedUidField, QVariant::fromValue(d->uid)},
                      {m_sets.deletedRowTypeField, text(d->rowType)},
                      {m_sets.deletedTimeField, stamp(d->time)}});
        }
        rows.load();
    }

    StoreSets &m_sets;
    Side m_local;
    Side m_peer;
    // The merged deletion log; after decideSurvival it names no living row.
    QHash<QUuid, DeletionRow> m_log;
    // The identities each device's own log named, before any entry was dropped.
    QSet<QUuid> m_localLogged, m_peerLogged;
    // Identity to the identity a name pair kept; identities not present map to themselves.
    QHash<QUuid, QUuid> m_folderCanon, m_tableCanon;
    std::vector<Merged<FolderRow>> m_folders;
    std::vector<Merged<TableRow>> m_tables;
    std::vector<Merged<LineRow>> m_lines;
    std::vector<Merged<FolderRow> *> m_folderOrder;
    QHash<QUuid, std::vector<Merged<TableRow> *>> m_tablesOf;
    QHash<QUuid, std::vector<Merged<LineRow> *>> m_linesOf;
    MergeReport m_report;
};

QString countsLine(const QString &kind, const MergeReport::Counts &c)
{
    // The untranslated form, used for the application log.
    return QStringLiteral("%1: %2 added, %3 changed, %4 deleted").arg(kind).arg(c.added).arg(c.changed).arg(c.deleted);
}

QString translatedCounts(const QString &key, const MergeReport::Counts &c)
{
    // The translation carries the %1 to %3 places for added, changed and deleted.
    return translated(key).arg(c.added).arg(c.changed).arg(c.deleted);
}

} // namespace

QStringList MergeReport::text() const
{
    return {countsLine(QStringLiteral("folders"), folders), countsLine(QStringLiteral("tables"), tables),
            countsLine(QStringLiteral("lines"), lines), QStringLiteral("newer kept: %1").arg(newerKept)};
}

QStringList MergeReport::translatedText() const
{
    return {translatedCounts(QStringLiteral("MergeFolders"), folders),
            translatedCounts(QStringLiteral("MergeTables"), tables),
            translatedCounts(QStringLiteral("MergeLines"), lines),
            translated(QStringLiteral("MergeNewerKept")).arg(newerKept)};
}

MergeRefused::MergeRefused(int wouldDelete, int of)
    : KError(QStringLiteral("refused: would delete %1 of %2 lines").arg(wouldDelete).arg(of))
    , m_wouldDelete(wouldDelete)
    , m_of(of)
{
}

QString MergeRefused::question() const
{
    // The translated text takes the deleted count as %1 and the line count as %2.
    return translated(QStringLiteral("MergeRefused")).arg(m_wouldDelete).arg(m_of) + QStringLiteral(" ?");
}

PeerMerge::PeerMerge(LocalSnapshot &local, PeerSnapshot &peer, Progress progress)
    : m_local(local)
    , m_peer(peer)
    , m_progress(std::move(progress))
{
}

MergeReport PeerMerge::run(const MergeOptions &options)
{
    m_progress(QStringLiteral("Synchronizing..."));
    // With no folder given, the peer snapshot opens its default copy; otherwise the named folder
    // is opened with the key given in the options.
    if (options.peerFolder.isEmpty())
        m_peer.open();
    else
        m_peer.openFolder(options.peerFolder, options.peerKey.get());
    try {
        // If the local copy fails to open, the peer copy already opened is closed before
        // rethrowing.
        m_local.open();
    } catch (...) {
        m_peer.close();
        throw;
    }

    MergeReport report;
    try {
        // Planning reads both copies but writes nothing to the local sets.
        Planner plan(m_local, m_peer, m_local.folder(), m_peer.folder());
        report = plan.report();
        const int deleted = report.lines.deleted;
        // Refused when at least MinLines lines go and they are more than half of those held
        // before. Example: 51 of 100 gives 102 > 100, so the merge is refused unless forced.
        if (!options.force && deleted >= MergeRefused::MinLines && 2 * deleted > report.linesBefore)
            throw MergeRefused(deleted, report.linesBefore);
        if (options.dryRun) {
            // A dry run returns the report but drops the planned local copy.
            m_local.discard();
        } else {
            plan.apply();
            m_local.close();
        }
    } catch (...) {
        // Nothing reached the files: the local copy is dropped as it stands.
        m_local.discard();
        m_peer.close();
        throw;
    }
    m_peer.close();
    // Only a merge that was written goes into the log.
    if (!options.dryRun)
        appConfig.addToLog(QStringLiteral("Merge: ") + report.text().join(QStringLiteral("; ")));
    m_progress(QStringLiteral("Synchronization done"));
    return report;
}
