// Three devices start from the same store; their users edit apart (through the record store's sets, so every rule
// runs), with renames onto names another device holds, deletions beside additions, moves, title changes and edits
// at equal times; the devices exchange in random pairs and through one of them as a hub. After a final round in
// which every pair has exchanged, all three must hold the same data: folders, tables with their names, titles and
// notes, lines by identity with the same values, all in the same order. Besides, no edit newer than every other
// edit of its row is lost, and a line deleted on its own never comes back. Each case is one seed; a failure prints
// what each user did.
#include "env/KError.h"
#include "merge_fixture.h"

#include <QTest>

#include <numeric>
#include <random>

namespace {

// Draws from the generator's raw output: the standard distributions differ between libraries, a seed must not.
class Dice
{
public:
    explicit Dice(unsigned seed)
        : m_gen(seed)
    {
    }

    int below(int n) { return int(m_gen() % unsigned(n)); }
    bool oneIn(int n) { return below(n) == 0; }
    const QString &pick(const QStringList &list) { return list.at(below(int(list.size()))); }

private:
    std::mt19937 m_gen;
};

// Names every device may choose, so that the same name turns up on several; apostrophes, asterisks and letter case
// exercise the quoting and the case-insensitive matching.
const QStringList kFolderNames = {u"Home"_s, u"Work"_s, u"O'Brien"_s, u"Tax*"_s, u"Trips"_s};
const QStringList kTableNames = {u"Cars"_s, u"Bills"_s, u"To do"_s, u"It's"_s};
const QStringList kTitles = {QString(), u"Item"_s, u"Qty"_s, u"Due"_s, u"Price"_s};

QString caseVariant(Dice &dice, const QString &name)
{
    switch (dice.below(3)) {
    case 0:
        return name.toUpper();
    case 1:
        return name.toLower();
    default:
        return name;
    }
}

// An edit of a row as its user left it: the time the rules stamped and the content a later merge must not lose
// when that edit is the newest (notes and titles of a table, notes of a folder, values of a line).
struct Edit
{
    qint64 time;
    QString device;
    QStringList content;
};

// What every user did, for the checks and for the report of a failure.
struct History
{
    QMap<QString, QList<Edit>> edits; // by UID
    QSet<QString> deletedLines;       // lines deleted on their own
    QSet<QString> deletedRows;        // every row deleted, on its own or with its table or folder
    QStringList log;

    void record(const QString &uid, const Edit &edit)
    {
        QList<Edit> &list = edits[uid];
        // Two edits of one device at one time: the device holds the later.
        for (Edit &e : list) {
            if (e.time == edit.time && e.device == edit.device) {
                e = edit;
                return;
            }
        }
        list << edit;
    }
};

qint64 stampOf(const QDateTime &time)
{
    return time.toMSecsSinceEpoch();
}

// A user at work on an open store: random operations through folderSet, tableSet and lineSet, each logged.
class User
{
public:
    User(RecordStore &store, Dice &dice, TestClock &clock, History &history, const QString &tag, int &fresh)
        : m_store(store)
        , m_dice(dice)
        , m_clock(clock)
        , m_history(history)
        , m_tag(tag)
        , m_fresh(fresh)
    {
    }

    void newFolder(const QString &name)
    {
        m_store.folderSet.append();
        m_store.folderNameField->setAsString(name);
        m_store.folderNotesField->setAsString(text(u"note"_s));
        post(m_store.folderSet, u"new folder "_s + name);
    }

    void newTable(const QString &name)
    {
        m_store.tableSet.append();
        m_store.tableNameField->setAsString(name);
        if (m_dice.oneIn(2))
            setTitles();
        post(m_store.tableSet, u"new table "_s + m_store.folderNameField->asString() + u'/' + name);
    }

    void newLine()
    {
        m_store.lineSet.append();
        m_store.lineValue1Field->setAsString(text(u"v"_s));
        m_store.lineValue2Field->setAsString(text(u"w"_s));
        post(m_store.lineSet, u"new line in "_s + current());
    }

    // One operation, drawn with the weights below: lines change most, folders least, deletions are rarer. Most
    // operations move the clock a second on; some leave it, so that edits on two devices share a time.
    void act()
    {
        // clang-format off
        enum Op { NewFolder, NewTable, NewLine, RenameFolder, RenameTable, EditFolder, EditTable, EditLine,
                  DeleteLine, DeleteTable, DeleteFolder, MoveTable, OpCount };
        // clang-format on
        static constexpr int weights[OpCount] = {2, 4, 8, 3, 4, 2, 4, 5, 4, 2, 1, 2};
        if (!m_dice.oneIn(4))
            m_clock.advance();
        int roll = m_dice.below(std::accumulate(std::begin(weights), std::end(weights), 0));
        int op = 0;
        while (roll >= weights[op])
            roll -= weights[op++];

        switch (Op(op)) {
        case NewFolder:
            return newFolder(name(kFolderNames, u"Folder"_s));
        case NewTable:
            if (pickFolder())
                newTable(name(kTableNames, u"Table"_s));
            return;
        case NewLine:
            if (pickTable())
                newLine();
            return;
        case RenameFolder:
            if (pickFolder())
                renameFolder();
            return;
        case RenameTable:
            if (pickTable())
                renameTable();
            return;
        case EditFolder:
            if (pickFolder())
                editFolder();
            return;
        case EditTable:
            if (pickTable())
                editTable();
            return;
        case EditLine:
            if (pickLine())
                editLine();
            return;
        case DeleteLine:
            if (pickLine())
                deleteLine();
            return;
        case DeleteTable:
            if (pickTable())
                deleteTable();
            return;
        case DeleteFolder:
            if (pickFolder())
                deleteFolder();
            return;
        case MoveTable:
        case OpCount:
            if (pickTable())
                moveTable();
            return;
        }
    }

private:
    bool pickFolder()
    {
        const int count = m_store.folderSet.recordCount();
        if (count == 0)
            return false;
        m_store.folderSet.setRecNo(m_dice.below(count));
        return true;
    }

    bool pickTable()
    {
        for (int tries = 0; tries < 4; ++tries) {
            if (!pickFolder())
                return false;
            const int count = m_store.tableSet.recordCount();
            if (count > 0) {
                m_store.tableSet.setRecNo(m_dice.below(count));
                return true;
            }
        }
        return false;
    }

    bool pickLine()
    {
        for (int tries = 0; tries < 4; ++tries) {
            if (!pickTable())
                return false;
            const int count = m_store.lineSet.recordCount();
            if (count > 0) {
                m_store.lineSet.setRecNo(m_dice.below(count));
                return true;
            }
        }
        return false;
    }

    void renameFolder()
    {
        const QString from = m_store.folderNameField->asString();
        const QString to = m_dice.oneIn(3) ? caseVariant(m_dice, from) : name(kFolderNames, u"Folder"_s);
        m_store.mergeAllChanges();
        m_store.folderSet.edit();
        m_store.folderNameField->setAsString(to);
        post(m_store.folderSet, u"rename folder "_s + from + u" -> "_s + to);
    }

    void renameTable()
    {
        const QString from = current();
        const QString to = m_dice.oneIn(3) ? caseVariant(m_dice, m_store.tableNameField->asString())
                                           : name(kTableNames, u"Table"_s);
        m_store.mergeAllChanges();
        m_store.tableSet.edit();
        m_store.tableNameField->setAsString(to);
        post(m_store.tableSet, u"rename table "_s + from + u" -> "_s + to);
    }

    // A table to another folder of this device, with its lines.
    void moveTable()
    {
        const QString from = current();
        RecordSet folders;
        folders.cloneCursor(m_store.folderSet);
        folders.setRecNo(m_dice.below(folders.recordCount()));
        const QString to = folders.fieldByName(u"FolderID"_s)->asString();
        folders.close();
        m_store.mergeAllChanges();
        m_store.tableSet.edit();
        m_store.tableFolderField->setAsString(to);
        post(m_store.tableSet, u"move table "_s + from + u" to "_s + to);
    }

    void editFolder()
    {
        m_store.mergeAllChanges();
        m_store.folderSet.edit();
        m_store.folderNotesField->setAsString(text(u"note"_s));
        post(m_store.folderSet, u"edit notes of folder "_s + m_store.folderNameField->asString());
    }

    void editTable()
    {
        m_store.mergeAllChanges();
        m_store.tableSet.edit();
        if (m_dice.oneIn(2))
            m_store.tableNotesField->setAsString(text(u"note"_s));
        else
            setTitles();
        post(m_store.tableSet, u"edit table "_s + current());
    }

    void editLine()
    {
        m_store.lineSet.edit();
        (m_dice.oneIn(2) ? m_store.lineValue1Field : m_store.lineValue3Field)->setAsString(text(u"x"_s));
        post(m_store.lineSet, u"edit line "_s + m_store.lineUidField->asString() + u" of "_s + current());
    }

    void deleteLine()
    {
        const QString uid = m_store.lineUidField->asString();
        m_history.log << m_tag + u": delete line "_s + uid + u" of "_s + current();
        m_store.lineSet.deleteRecord();
        m_history.deletedLines.insert(uid);
        m_history.deletedRows.insert(uid);
    }

    // Notes the identities of the rows of `set` that match the condition, which a deletion is about to take.
    void noteDeleted(RecordSet &set, const QString &condition)
    {
        RecordSet rows;
        rows.cloneCursor(set);
        rows.setFilter(condition, FilterOption::CaseInsensitive);
        for (rows.first(); !rows.eof(); rows.next())
            m_history.deletedRows.insert(rows.fieldByName(u"UID"_s)->asString());
    }

    void deleteTable()
    {
        m_history.log << m_tag + u": delete table "_s + current();
        m_history.deletedRows.insert(m_store.tableUidField->asString());
        noteDeleted(m_store.lineSet, RecordStore::linesCondition(m_store.tableFolderField->asString(),
                                                                 m_store.tableNameField->asString()));
        m_store.mergeAllChanges();
        m_store.tableSet.deleteRecord();
    }

    void deleteFolder()
    {
        m_history.log << m_tag + u": delete folder "_s + m_store.folderNameField->asString();
        m_history.deletedRows.insert(m_store.folderUidField->asString());
        noteDeleted(m_store.tableSet, RecordStore::folderCondition(m_store.folderNameField->asString()));
        noteDeleted(m_store.lineSet, RecordStore::folderCondition(m_store.folderNameField->asString()));
        m_store.mergeAllChanges();
        m_store.folderSet.deleteRecord();
    }

    void setTitles()
    {
        m_store.tableTitle1Field->setAsString(m_dice.pick(kTitles));
        m_store.tableTitle2Field->setAsString(m_dice.pick(kTitles));
        m_store.tableTitle3Field->setAsString(m_dice.pick(kTitles));
    }

    // A name every device may choose, in some letter case, or one only this device uses.
    QString name(const QStringList &shared, const QString &kind)
    {
        if (m_dice.oneIn(2))
            return caseVariant(m_dice, m_dice.pick(shared));
        return u"%1 %2%3"_s.arg(kind, m_tag).arg(++m_fresh);
    }

    QString text(const QString &prefix) { return u"%1 %2%3"_s.arg(prefix, m_tag).arg(++m_fresh); }

    QString current() const { return m_store.tableFolderField->asString() + u'/' + m_store.tableNameField->asString(); }

    // The row as the post left it, found again by identity (a move takes it out of the shown range).
    void recordEdit(RecordSet &set, const QString &uid)
    {
        RecordSet row;
        row.cloneCursor(set);
        row.setIndexName(u"DEFAULT_ORDER"_s);
        if (!row.locate({u"UID"_s}, {uid}))
            qFatal("posted row %s not found", qPrintable(uid));
        QStringList content;
        for (const QString &field :
             {u"Notes"_s, u"Col1Title"_s, u"Col2Title"_s, u"Col3Title"_s, u"Value1"_s, u"Value2"_s, u"Value3"_s}) {
            if (const Field *f = row.findField(field))
                content << f->asString();
        }
        m_history.record(uid, {stampOf(row.fieldByName(u"UpdTime"_s)->asDateTime()), m_tag, content});
    }

    // A post the rules refuse is a name another row has: the window would show the message and cancel.
    void post(RecordSet &set, const QString &what)
    {
        // A new row gets its identity from the post; an edited one may leave the shown range with it.
        QString uid = set.fieldByName(u"UID"_s)->asString();
        try {
            set.post();
        } catch (const KError &e) {
            if (e.message() != translated(u"EDupFolder"_s) && e.message() != translated(u"EDupTable"_s))
                throw;
            set.cancel();
            m_history.log << m_tag + u": "_s + what + u" (refused)"_s;
            return;
        }
        m_history.log << m_tag + u": "_s + what + u" at "_s + m_clock.now().toString(u"hh:mm:ss"_s);
        if (uid.isEmpty())
            uid = set.fieldByName(u"UID"_s)->asString();
        recordEdit(set, uid);
    }

    RecordStore &m_store;
    Dice &m_dice;
    TestClock &m_clock;
    History &m_history;
    QString m_tag;
    int &m_fresh;
};

// A device's store by identity: what must be equal on every device.
struct Snapshot
{
    QMap<QString, QStringList> folders;  // UID -> name, notes, Order
    QMap<QString, QStringList> tables;   // UID -> folder UID, name, notes, titles, Order
    QMap<QString, QStringList> lines;    // UID -> table UID, values, Order
    QMap<QString, qint64> times;         // UID -> UpdTime
    QMap<QString, QStringList> contents; // UID -> the content an Edit records
    QSet<QString> deleted;               // the deletion log

    bool operator==(const Snapshot &o) const { return folders == o.folders && tables == o.tables && lines == o.lines; }
};

// Reads a device's table files and writes nothing.
struct SnapshotReader : LocalSnapshot
{
    Snapshot read()
    {
        Snapshot s;
        open();
        QHash<QString, QString> folderByName; // case-folded name -> UID
        for (folderSet.first(); !folderSet.eof(); folderSet.next()) {
            const QString uid = folderUidField->asString();
            s.folders.insert(uid,
                             {folderNameField->asString(), folderNotesField->asString(), folderOrderField->asString()});
            s.times.insert(uid, stampOf(folderUpdatedField->asDateTime()));
            s.contents.insert(uid, {folderNotesField->asString()});
            folderByName.insert(folderNameField->asString().toCaseFolded(), uid);
        }
        QHash<QString, QString> tableByName;
        for (tableSet.first(); !tableSet.eof(); tableSet.next()) {
            const QString uid = tableUidField->asString();
            const QString folder = tableFolderField->asString();
            const QStringList content{tableNotesField->asString(), tableTitle1Field->asString(),
                                      tableTitle2Field->asString(), tableTitle3Field->asString()};
            s.tables.insert(uid, QStringList{folderByName.value(folder.toCaseFolded(), u"(missing) "_s + folder),
                                             tableNameField->asString()}
                                     + content + QStringList{tableOrderField->asString()});
            s.times.insert(uid, stampOf(tableUpdatedField->asDateTime()));
            s.contents.insert(uid, content);
            tableByName.insert((folder + u'/' + tableNameField->asString()).toCaseFolded(), uid);
        }
        for (lineSet.first(); !lineSet.eof(); lineSet.next()) {
            const QString uid = lineUidField->asString();
            const QString names = lineFolderField->asString() + u'/' + lineTableField->asString();
            const QStringList content{lineValue1Field->asString(), lineValue2Field->asString(),
                                      lineValue3Field->asString()};
            s.lines.insert(uid, QStringList{tableByName.value(names.toCaseFolded(), u"(missing) "_s + names)} + content
                                    + QStringList{lineOrderField->asString()});
            s.times.insert(uid, stampOf(lineUpdatedField->asDateTime()));
            s.contents.insert(uid, content);
        }
        for (deletionLog.first(); !deletionLog.eof(); deletionLog.next())
            s.deleted.insert(deletedUidField->asString());
        closeSets();
        return s;
    }
};

QList<int> oneTo(qsizetype n)
{
    QList<int> l;
    for (int i = 1; i <= n; ++i)
        l << i;
    return l;
}

// What is wrong with one store on its own: lines under a missing table, Orders that do not run 1..n.
QStringList faultsOf(const QString &tag, const StoreState &s)
{
    QStringList faults;
    for (const QString &uid : s.orphanLines)
        faults << tag + u": line "_s + uid + u" under a missing table"_s;
    for (auto it = s.folderOrders.cbegin(); it != s.folderOrders.cend(); ++it) {
        if (it.value() != oneTo(it.value().size()))
            faults << tag + u": Orders not 1..n for "_s + (it.key().isEmpty() ? u"the folders"_s : it.key());
    }
    for (auto it = s.lineOrders.cbegin(); it != s.lineOrders.cend(); ++it) {
        if (it.value() != oneTo(it.value().size()))
            faults << tag + u": Orders not 1..n for the lines of "_s + it.key();
    }
    return faults;
}

template<typename Map>
void compareMaps(const QString &what, const QString &tagA, const Map &a, const QString &tagB, const Map &b,
                 QStringList &problems)
{
    QStringList keys = a.keys() + b.keys();
    keys.removeDuplicates();
    for (const QString &key : keys) {
        if (a.value(key) != b.value(key)) {
            problems << u"%1 %2: %3 %4, %5 %6"_s.arg(what, key, tagA,
                                                     a.contains(key) ? a.value(key).join(u'|') : u"(none)"_s, tagB,
                                                     b.contains(key) ? b.value(key).join(u'|') : u"(none)"_s);
        }
    }
}

// Seeds 1 to 30; KESTRIN_MERGE_SEEDS=n runs seeds 1 to n instead, for a longer search.
QList<unsigned> seeds()
{
    const int n = qEnvironmentVariableIntValue("KESTRIN_MERGE_SEEDS");
    QList<unsigned> list;
    for (unsigned seed = 1; seed <= (n > 0 ? unsigned(n) : 30u); ++seed)
        list << seed;
    return list;
}

struct Party
{
    Party(QTemporaryDir &root, const QString &name)
        : device(root, name)
        , tag(name)
    {
    }
    Device device;
    QString tag;
};

} // namespace

class TestMergeRandom : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestClock> m_clock;
    std::unique_ptr<Dice> m_dice;
    History m_history;
    QList<Party *> m_parties;
    int m_fresh = 0;
    QStringList m_problems;
    QMap<QString, QSet<QString>> m_knownDeletions; // by device

    void session(Party &party)
    {
        party.device.edit([&](RecordStore &store) {
            User user(store, *m_dice, *m_clock, m_history, party.tag, m_fresh);
            for (int n = 2 + m_dice->below(6); n > 0; --n)
                user.act();
        });
    }

    // Both send before either merges, as in an exchange. Forced: a random history may delete most lines. Sessions
    // between two exchanges may share times.
    void exchange(Party &x, Party &y)
    {
        m_history.log << u"-- %1 <-> %2"_s.arg(x.tag, y.tag);
        x.device.sendTo(y.device);
        y.device.sendTo(x.device);
        MergeOptions forced;
        forced.force = true;
        x.device.merge(forced);
        y.device.merge(forced);
        // Time passes before anyone edits again: a later edit is later than any time the merge wrote.
        m_clock->advance();
        for (Party *p : {&x, &y})
            checkDeletedLines(*p, snapshotOf(*p));
    }

    // A device that has learnt of a line's deletion (its log holds it) never holds the line again.
    void checkDeletedLines(Party &p, const Snapshot &s)
    {
        QSet<QString> &known = m_knownDeletions[p.tag];
        for (const QString &uid : std::as_const(m_history.deletedLines)) {
            if (s.deleted.contains(uid))
                known.insert(uid);
        }
        for (const QString &uid : std::as_const(known)) {
            if (s.lines.contains(uid))
                m_problems << p.tag + u": line "_s + uid + u", deleted on its own, is back"_s;
        }
    }

    Snapshot snapshotOf(Party &p)
    {
        p.device.use();
        return SnapshotReader().read();
    }

    // The newest edit of every row, when one edit is newer than all others, is what the row holds, unless a newer
    // version came in with a row it was matched with by name. A row that was deleted somewhere and came back
    // comes back as a device that still held it had it.
    void checkNewestEdits(const Party &p, const Snapshot &s)
    {
        for (auto it = m_history.edits.cbegin(); it != m_history.edits.cend(); ++it) {
            if (!s.contents.contains(it.key()) || m_history.deletedRows.contains(it.key()))
                continue;
            const Edit *newest = nullptr;
            bool tie = false;
            for (const Edit &e : it.value()) {
                if (!newest || e.time > newest->time) {
                    newest = &e;
                    tie = false;
                } else if (e.time == newest->time) {
                    tie = true;
                }
            }
            const qint64 held = s.times.value(it.key()) / 1000 * 1000;
            if (tie || held > newest->time)
                continue;
            if (held < newest->time || s.contents.value(it.key()) != newest->content) {
                m_problems << u"%1: %2 holds %3 of %4 instead of the newest edit %5 made by %6 at %7"_s.arg(
                    p.tag, it.key(), s.contents.value(it.key()).join(u'|'),
                    QDateTime::fromMSecsSinceEpoch(s.times.value(it.key())).toString(u"hh:mm:ss.zzz"_s),
                    newest->content.join(u'|'), newest->device,
                    QDateTime::fromMSecsSinceEpoch(newest->time).toString(u"hh:mm:ss.zzz"_s));
            }
        }
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(loadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini"))); }

    void threeDevicesEndEqual_data()
    {
        QTest::addColumn<unsigned>("seed");
        for (const unsigned seed : seeds())
            QTest::addRow("%u", seed) << seed;
    }

    void threeDevicesEndEqual()
    {
        QFETCH(unsigned, seed);
        m_clock = std::make_unique<TestClock>();
        m_dice = std::make_unique<Dice>(seed);
        m_history = {};
        m_problems.clear();
        m_knownDeletions.clear();
        // Every merge and every session ends with a save that waits for the disk: in memory when the system has it.
        QTemporaryDir root(QDir(u"/dev/shm"_s).exists() ? u"/dev/shm/kestrin-merge-XXXXXX"_s
                                                        : QDir::tempPath() + u"/kestrin-merge-XXXXXX"_s);
        Party a(root, u"a"_s), b(root, u"b"_s), c(root, u"c"_s);
        m_parties = {&a, &b, &c};

        a.device.edit([&](RecordStore &store) {
            User user(store, *m_dice, *m_clock, m_history, a.tag, m_fresh);
            for (int f = 0; f < 3; ++f) {
                user.newFolder(kFolderNames.at(f));
                for (int t = 1 + m_dice->below(3); t > 0; --t) {
                    user.newTable(m_dice->pick(kTableNames));
                    for (int l = m_dice->below(4); l > 0; --l)
                        user.newLine();
                }
            }
        });
        for (Party *p : {&b, &c}) {
            p->device.edit([](RecordStore &) {});
            a.device.sendTo(p->device);
            p->device.merge();
        }
        m_history.log << u"-- all start here"_s;

        // Rounds of sessions and exchanges, some in random pairs, some through `a` as the hub.
        for (int round = 0; round < 4; ++round) {
            for (int n = 1 + m_dice->below(3); n > 0; --n)
                session(*m_parties.at(m_dice->below(3)));
            for (int n = 1 + m_dice->below(3); n > 0; --n) {
                Party &x = *m_parties.at(m_dice->below(3));
                Party &y = m_dice->oneIn(2) ? a : *m_parties.at(m_dice->below(3));
                if (&x != &y)
                    exchange(x, y);
            }
        }
        // The final round: every pair, in a random order.
        QList<std::pair<Party *, Party *>> pairs = {{&a, &b}, {&a, &c}, {&b, &c}};
        for (int i = int(pairs.size()) - 1; i > 0; --i)
            pairs.swapItemsAt(i, m_dice->below(i + 1));
        for (const auto &[x, y] : pairs)
            exchange(*x, *y);

        QList<Snapshot> snapshots;
        for (Party *p : m_parties) {
            snapshots << snapshotOf(*p);
            // After the final round every device has learnt of every deletion.
            for (const QString &uid : std::as_const(m_history.deletedLines)) {
                if (snapshots.last().lines.contains(uid))
                    m_problems << p->tag + u": line "_s + uid + u", deleted on its own, is still there"_s;
            }
            m_problems << faultsOf(p->tag, p->device.state());
            checkNewestEdits(*p, snapshots.last());
        }
        for (int i = 1; i < 3; ++i) {
            compareMaps(u"folder"_s, a.tag, snapshots[0].folders, m_parties[i]->tag, snapshots[i].folders, m_problems);
            compareMaps(u"table"_s, a.tag, snapshots[0].tables, m_parties[i]->tag, snapshots[i].tables, m_problems);
            compareMaps(u"line"_s, a.tag, snapshots[0].lines, m_parties[i]->tag, snapshots[i].lines, m_problems);
        }
        m_problems.removeDuplicates();
        if (!m_problems.isEmpty())
            qInfo().noquote() << u"seed %1:\n  %2"_s.arg(seed).arg(m_history.log.join(u"\n  "_s));
        m_clock.reset();
        QVERIFY2(m_problems.isEmpty(), qPrintable(m_problems.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestMergeRandom)
#include "test_merge_random.moc"
