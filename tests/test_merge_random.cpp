// Two devices start from the same store, each edits it apart as a user would (through the record store's sets, so
// every rule runs), then they exchange their stores and each merges what the other sent. Afterwards both must hold
// the same folders, tables and lines, apart from the few differences the merge's own rules keep (see
// `Comparison`). Each case is one seed (see `seeds`); a failure prints what each user did.
#include "dataset/KeyViolationError.h"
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

// Names both devices may choose, so that the same name turns up on both sides; apostrophes, asterisks and letter
// case exercise the quoting and the case-insensitive matching.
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

// One device, with the log of what its user did for the report of a failure.
struct Side
{
    Side(QTemporaryDir &root, const QString &name)
        : device(root, name), tag(name)
    {
    }

    Device device;
    QString tag;
    QStringList log;
    int fresh = 0;
};

// A user at work on an open store: random operations through TFol, TTbl and TVal, each logged.
class User
{
public:
    User(TDM &dm, Dice &dice, Side &side)
        : m_dm(dm), m_dice(dice), m_side(side)
    {
    }

    void newFolder(const QString &name)
    {
        m_dm.TFol.append();
        m_dm.TFolFolderID->setAsString(name);
        m_dm.TFolNotes->setAsString(text(u"note"_s));
        post(m_dm.TFol, u"new folder "_s + name);
    }

    void newTable(const QString &name)
    {
        m_dm.TTbl.append();
        m_dm.TTblTableID->setAsString(name);
        if (m_dice.oneIn(2))
            setTitles();
        post(m_dm.TTbl, u"new table "_s + m_dm.TFolFolderID->asString() + u'/' + name);
    }

    void newLine()
    {
        m_dm.TVal.append();
        m_dm.TValValue1->setAsString(text(u"v"_s));
        m_dm.TValValue2->setAsString(text(u"w"_s));
        post(m_dm.TVal, u"new line in "_s + current());
    }

    // One operation, drawn with the weights below: lines change most, folders least, deletions are rarer.
    void act()
    {
        enum Op { NewFolder, NewTable, NewLine, RenameFolder, RenameTable, EditFolder, EditTable, EditLine,
                  DeleteLine, DeleteTable, DeleteFolder, OpCount };
        static constexpr int weights[OpCount] = {2, 4, 8, 3, 4, 2, 4, 5, 4, 2, 1};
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
        case OpCount:
            if (pickFolder())
                deleteFolder();
            return;
        }
    }

private:
    bool pickFolder()
    {
        const int count = m_dm.TFol.recordCount();
        if (count == 0)
            return false;
        m_dm.TFol.setRecNo(m_dice.below(count));
        return true;
    }

    bool pickTable()
    {
        for (int tries = 0; tries < 4; ++tries) {
            if (!pickFolder())
                return false;
            const int count = m_dm.TTbl.recordCount();
            if (count > 0) {
                m_dm.TTbl.setRecNo(m_dice.below(count));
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
            const int count = m_dm.TVal.recordCount();
            if (count > 0) {
                m_dm.TVal.setRecNo(m_dice.below(count));
                return true;
            }
        }
        return false;
    }

    void renameFolder()
    {
        const QString from = m_dm.TFolFolderID->asString();
        const QString to = m_dice.oneIn(3) ? caseVariant(m_dice, from) : name(kFolderNames, u"Folder"_s);
        m_dm.MergeAllChanges();
        m_dm.TFol.edit();
        m_dm.TFolFolderID->setAsString(to);
        post(m_dm.TFol, u"rename folder "_s + from + u" -> "_s + to);
    }

    void renameTable()
    {
        const QString from = current();
        const QString to = m_dice.oneIn(3) ? caseVariant(m_dice, m_dm.TTblTableID->asString())
                                           : name(kTableNames, u"Table"_s);
        m_dm.MergeAllChanges();
        m_dm.TTbl.edit();
        m_dm.TTblTableID->setAsString(to);
        post(m_dm.TTbl, u"rename table "_s + from + u" -> "_s + to);
    }

    void editFolder()
    {
        m_dm.MergeAllChanges();
        m_dm.TFol.edit();
        m_dm.TFolNotes->setAsString(text(u"note"_s));
        post(m_dm.TFol, u"edit notes of folder "_s + m_dm.TFolFolderID->asString());
    }

    void editTable()
    {
        m_dm.MergeAllChanges();
        m_dm.TTbl.edit();
        if (m_dice.oneIn(2))
            m_dm.TTblNotes->setAsString(text(u"note"_s));
        else
            setTitles();
        post(m_dm.TTbl, u"edit table "_s + current());
    }

    void editLine()
    {
        m_dm.TVal.edit();
        (m_dice.oneIn(2) ? m_dm.TValValue1 : m_dm.TValValue3)->setAsString(text(u"x"_s));
        post(m_dm.TVal, u"edit line "_s + m_dm.TValUID->asString() + u" of "_s + current());
    }

    void deleteLine()
    {
        m_side.log << u"delete line "_s + m_dm.TValUID->asString() + u" of "_s + current();
        m_dm.TVal.deleteRecord();
    }

    void deleteTable()
    {
        m_side.log << u"delete table "_s + current();
        m_dm.MergeAllChanges();
        m_dm.TTbl.deleteRecord();
    }

    void deleteFolder()
    {
        m_side.log << u"delete folder "_s + m_dm.TFolFolderID->asString();
        m_dm.MergeAllChanges();
        m_dm.TFol.deleteRecord();
    }

    void setTitles()
    {
        m_dm.TTblCol1Title->setAsString(m_dice.pick(kTitles));
        m_dm.TTblCol2Title->setAsString(m_dice.pick(kTitles));
        m_dm.TTblCol3Title->setAsString(m_dice.pick(kTitles));
    }

    // A name both devices may choose, in some letter case, or one only this device uses.
    QString name(const QStringList &shared, const QString &kind)
    {
        if (m_dice.oneIn(2))
            return caseVariant(m_dice, m_dice.pick(shared));
        return u"%1 %2%3"_s.arg(kind, m_side.tag).arg(++m_side.fresh);
    }

    QString text(const QString &prefix) { return u"%1 %2%3"_s.arg(prefix, m_side.tag).arg(++m_side.fresh); }

    QString current() const { return m_dm.TTblFolderID->asString() + u'/' + m_dm.TTblTableID->asString(); }

    // A post the rules refuse is a name another row has: the window would show the message and cancel.
    void post(RecordSet &set, const QString &what)
    {
        try {
            set.post();
            m_side.log << what;
        } catch (const KError &e) {
            if (e.message() != Translate(u"EDupFolder"_s) && e.message() != Translate(u"EDupTable"_s))
                throw;
            set.cancel();
            m_side.log << what + u" (refused)"_s;
        }
    }

    TDM &m_dm;
    Dice &m_dice;
    Side &m_side;
};

void copyStore(const Device &from, const Device &to)
{
    const QString source = from.root() + u"/db"_s;
    const QString target = to.root() + u"/db"_s;
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    for (const QString &name : QDir(source).entryList(QDir::Files))
        QFile::copy(source + u'/' + name, target + u'/' + name);
}

// A few folders, tables and lines made on `a` through the rules, copied to `b`.
void startEqual(Side &a, Side &b, Dice &dice)
{
    a.device.edit([&](TDM &dm) {
        User user(dm, dice, a);
        for (int f = 0; f < 3; ++f) {
            user.newFolder(kFolderNames.at(f));
            for (int t = 1 + dice.below(3); t > 0; --t) {
                user.newTable(dice.pick(kTableNames));
                for (int l = dice.below(4); l > 0; --l)
                    user.newLine();
            }
        }
    });
    copyStore(a.device, b.device);
    a.log << u"-- both start here"_s;
    b.log << u"-- both start here"_s;
}

// Three rounds of a session on each device, in a random order within each round. The sessions are a little apart,
// so that of two edits the later is always strictly newer (UpdTime counts milliseconds).
void editApart(Side &a, Side &b, Dice &dice)
{
    for (int round = 0; round < 3; ++round) {
        const bool aFirst = dice.oneIn(2);
        for (Side *side : {aFirst ? &a : &b, aFirst ? &b : &a}) {
            QTest::qWait(2);
            side->log << u"-- session"_s;
            side->device.edit([&](TDM &dm) {
                User user(dm, dice, *side);
                for (int n = 3 + dice.below(6); n > 0; --n)
                    user.act();
            });
        }
    }
}

QList<int> oneTo(qsizetype n)
{
    QList<int> l;
    for (int i = 1; i <= n; ++i)
        l << i;
    return l;
}

// Each list of Orders (the folders', the tables' of each folder, the lines' of each table) is 1..n.
QStringList orderGaps(const StoreState &s)
{
    QStringList gaps;
    for (auto it = s.folderOrders.cbegin(); it != s.folderOrders.cend(); ++it) {
        if (it.value() != oneTo(it.value().size()))
            gaps << (it.key().isEmpty() ? u"the folders"_s : u"the tables of "_s + it.key());
    }
    for (auto it = s.lineOrders.cbegin(); it != s.lineOrders.cend(); ++it) {
        if (it.value() != oneTo(it.value().size()))
            gaps << u"the lines of "_s + it.key();
    }
    return gaps;
}

// A device's store by identity.
struct Snapshot
{
    struct Folder
    {
        QString name, notes;
    };
    struct Table
    {
        QString folder, name, notes, folderUid; // folderUid: the folder its FolderID names, if any
        QStringList titles;
    };
    struct Line
    {
        QString tableUid, names; // tableUid: the table its FolderID and TableID name, if any
        QStringList values;
    };
    QMap<QString, Folder> folders; // by UID, like the other maps
    QMap<QString, Table> tables;
    QMap<QString, Line> lines;
    QSet<QString> deleted;
};

// Reads a device's table files and writes nothing.
struct SnapshotReader : TdmL
{
    Snapshot read()
    {
        Snapshot s;
        OpenDBL();
        QHash<QString, QString> folderByName; // case-folded name -> UID
        for (TFol.first(); !TFol.eof(); TFol.next()) {
            s.folders.insert(TFolUID->asString(), {TFolFolderID->asString(), TFolNotes->asString()});
            folderByName.insert(TFolFolderID->asString().toCaseFolded(), TFolUID->asString());
        }
        QHash<QString, QString> tableByName;
        for (TTbl.first(); !TTbl.eof(); TTbl.next()) {
            const QString folder = TTblFolderID->asString();
            s.tables.insert(TTblUID->asString(),
                            {folder, TTblTableID->asString(), TTblNotes->asString(),
                             folderByName.value(folder.toCaseFolded()),
                             {TTblCol1Title->asString(), TTblCol2Title->asString(), TTblCol3Title->asString()}});
            tableByName.insert((folder + u'/' + TTblTableID->asString()).toCaseFolded(), TTblUID->asString());
        }
        for (TVal.first(); !TVal.eof(); TVal.next()) {
            const QString names = TValFolderID->asString() + u'/' + TValTableID->asString();
            s.lines.insert(TValUID->asString(),
                           {tableByName.value(names.toCaseFolded()), names,
                            {TValValue1->asString(), TValValue2->asString(), TValValue3->asString()}});
        }
        for (TDel.first(); !TDel.eof(); TDel.next())
            s.deleted.insert(TDelUID->asString());
        closeSets();
        return s;
    }
};

Snapshot snapshotOf(const Device &device)
{
    device.use();
    return SnapshotReader().read();
}

// Identities that a name match mixed up, joined into groups; the rows of a group show under one label.
class Groups
{
public:
    void join(const QString &a, const QString &b)
    {
        for (const QString &uid : {a, b}) {
            if (!m_parent.contains(uid))
                m_parent.insert(uid, uid);
        }
        m_parent[find(a)] = find(b);
    }
    bool contains(const QString &uid) const { return m_parent.contains(uid); }
    QString label(const QString &uid) const { return u"[taken over: "_s + find(uid) + u']'; }

private:
    QString find(QString uid) const
    {
        while (m_parent.value(uid, uid) != uid)
            uid = m_parent.value(uid);
        return uid;
    }

    QMap<QString, QString> m_parent;
};

// One device: its store before its own merge (what it sent) and after it.
struct Outcome
{
    QString tag;
    Snapshot before;
    Snapshot after;
    StoreState state; // for the orphans and the Orders
};

// Compares both devices after the exchange: folders by name and notes, tables by folder and name, notes and titles,
// lines by identity, table and values. A matched folder or table takes the peer's UID, UpdTime and Order whatever
// its time, so two matched rows trade those: they are not compared, only that the Orders run 1..n on each side.
// What the merge's own rules make differ besides is left out, and only that:
// - Kept on one side: a folder or table that one device deleted while the other added a table or line to it. The
//   deleting device never looks at the peer's rows under an identity it logged as deleted; the other keeps the
//   row because it is not empty. Left out: the rows that only one device holds under such a folder or table.
// - Swapped titles: a table both devices hold takes the peer's column titles even when its own are newer, so two
//   different sets of titles trade places. Left out: the titles of such a table, when each side shows exactly the
//   titles the other had before the merge.
// - Identity taken over by name: the peer holds, under the name of a local folder (or of a local table in the
//   matching folder), a row of another identity, while it holds the local row's own identity under another name
//   (renamed there, or renamed here and the old name taken again there). The merge walks the peer's rows by
//   name and matches by name when the identity is not found, so the local row may take the other identity, and
//   the peer's row of its own identity then comes in as a new one; each device sorts the children between the
//   two differently. Left out: the names and notes of the rows involved, and under which of them a table or line
//   stands; every table and line must still be on both sides with the same values.
class Comparison
{
public:
    Comparison(const Outcome &a, const Outcome &b)
        : m_a(a), m_b(b)
    {
        findTakenOver(a.before, b.before);
        findTakenOver(b.before, a.before);
        const View va = view(a.after), vb = view(b.after);
        findKeptOnOneSide(a, va, b, vb);
        findKeptOnOneSide(b, vb, a, va);
        compare(u"folder"_s, va.folders, vb.folders, m_keptFolders);
        compareTables(va, vb);
        compare(u"line"_s, va.lines, vb.lines, m_keptLines);
        for (const Outcome *o : {&a, &b}) {
            for (const QString &uid : o->state.orphanLines)
                m_problems << o->tag + u": line "_s + uid + u" under a missing table"_s;
            for (const QString &gap : orderGaps(o->state))
                m_problems << o->tag + u": Orders not 1..n for "_s + gap;
        }
    }

    const QStringList &problems() const { return m_problems; }
    const QStringList &leftOut() const { return m_leftOut; }

private:
    struct TableView
    {
        QStringList fields; // notes, then the three titles
        QString uid, folderUid;
        bool operator==(const TableView &o) const { return fields == o.fields; }
    };
    struct View
    {
        QMap<QString, QString> folders;       // name -> notes
        QMap<QString, QString> folderUid;     // name -> UID
        QMap<QString, TableView> tables;      // "folder/table" -> the table
        QMap<QString, QStringList> lines;     // UID -> "folder/table", values
    };

    void findTakenOver(const Snapshot &local, const Snapshot &peer)
    {
        for (auto q = peer.folders.cbegin(); q != peer.folders.cend(); ++q) {
            if (local.folders.contains(q.key()))
                continue;
            for (auto l = local.folders.cbegin(); l != local.folders.cend(); ++l) {
                if (sameName(l->name, q->name) && peer.folders.contains(l.key())) {
                    m_folders.join(q.key(), l.key());
                    m_leftOut << u"folder %1 taken over by name"_s.arg(q->name);
                }
            }
        }
        for (auto q = peer.tables.cbegin(); q != peer.tables.cend(); ++q) {
            if (local.tables.contains(q.key()))
                continue;
            // The local folder the peer's folder merges into: the same identity, else the same name.
            const QString folder = local.folders.value(q->folderUid, {q->folder, {}}).name;
            for (auto l = local.tables.cbegin(); l != local.tables.cend(); ++l) {
                if (sameName(l->folder, folder) && sameName(l->name, q->name) && peer.tables.contains(l.key())) {
                    m_tables.join(q.key(), l.key());
                    m_leftOut << u"table %1/%2 taken over by name"_s.arg(q->folder, q->name);
                }
            }
        }
    }

    static bool sameName(const QString &a, const QString &b) { return a.toCaseFolded() == b.toCaseFolded(); }

    QString folderPart(const Snapshot::Table &t) const
    {
        return m_folders.contains(t.folderUid) ? m_folders.label(t.folderUid) : t.folder;
    }

    QString tableKey(const Snapshot &s, const QString &tableUid) const
    {
        if (m_tables.contains(tableUid))
            return m_tables.label(tableUid);
        const Snapshot::Table &t = s.tables[tableUid];
        return folderPart(t) + u'/' + t.name;
    }

    View view(const Snapshot &s) const
    {
        View v;
        for (auto f = s.folders.cbegin(); f != s.folders.cend(); ++f) {
            if (!m_folders.contains(f.key())) {
                v.folders.insert(f->name, f->notes);
                v.folderUid.insert(f->name, f.key());
            }
        }
        for (auto t = s.tables.cbegin(); t != s.tables.cend(); ++t) {
            if (!m_tables.contains(t.key()))
                v.tables.insert(tableKey(s, t.key()), {QStringList{t->notes} + t->titles, t.key(), t->folderUid});
        }
        for (auto l = s.lines.cbegin(); l != s.lines.cend(); ++l) {
            const QString table = l->tableUid.isEmpty() ? l->names : tableKey(s, l->tableUid);
            v.lines.insert(l.key(), QStringList{table} + l->values);
        }
        return v;
    }

    void findKeptOnOneSide(const Outcome &mine, const View &my, const Outcome &theirs, const View &their)
    {
        const QSet<QString> &gone = theirs.after.deleted;
        for (auto it = my.folders.cbegin(); it != my.folders.cend(); ++it) {
            if (!their.folders.contains(it.key()) && gone.contains(my.folderUid.value(it.key()))) {
                m_keptFolders.insert(it.key());
                m_leftOut << u"folder %1 kept on %2 only"_s.arg(it.key(), mine.tag);
            }
        }
        for (auto it = my.tables.cbegin(); it != my.tables.cend(); ++it) {
            if (!their.tables.contains(it.key()) && (gone.contains(it->uid) || gone.contains(it->folderUid))) {
                m_keptTables.insert(it.key());
                m_leftOut << u"table %1 kept on %2 only"_s.arg(it.key(), mine.tag);
            }
        }
        for (auto it = mine.after.lines.cbegin(); it != mine.after.lines.cend(); ++it) {
            const QString &table = it->tableUid;
            if (!their.lines.contains(it.key())
                && (gone.contains(table) || gone.contains(mine.after.tables.value(table).folderUid)))
                m_keptLines.insert(it.key());
        }
    }

    void compareTables(const View &va, const View &vb)
    {
        QStringList keys = va.tables.keys() + vb.tables.keys();
        keys.removeDuplicates();
        for (const QString &key : keys) {
            const bool inA = va.tables.contains(key), inB = vb.tables.contains(key);
            if ((inA && inB && va.tables[key] == vb.tables[key]) || (m_keptTables.contains(key) && inA != inB))
                continue;
            if (inA && inB && titlesSwapped(va.tables[key], vb.tables[key])) {
                m_leftOut << u"titles of table %1 swapped"_s.arg(key);
                continue;
            }
            m_problems << u"table %1: a %2, b %3"_s.arg(key, inA ? va.tables[key].fields.join(u'|') : u"(none)"_s,
                                                       inB ? vb.tables[key].fields.join(u'|') : u"(none)"_s);
        }
    }

    bool titlesSwapped(const TableView &a, const TableView &b) const
    {
        return a.fields.first() == b.fields.first() && a.fields.mid(1) == m_b.before.tables.value(a.uid).titles
               && b.fields.mid(1) == m_a.before.tables.value(b.uid).titles;
    }

    template<typename Map>
    void compare(const QString &what, const Map &a, const Map &b, const QSet<QString> &kept)
    {
        QStringList keys = a.keys() + b.keys();
        keys.removeDuplicates();
        for (const QString &key : keys) {
            const bool inA = a.contains(key), inB = b.contains(key);
            if ((inA && inB && a[key] == b[key]) || (kept.contains(key) && inA != inB))
                continue;
            m_problems << u"%1 %2: a %3, b %4"_s.arg(what, key, inA ? shown(a[key]) : u"(none)"_s,
                                                   inB ? shown(b[key]) : u"(none)"_s);
        }
    }

    static QString shown(const QStringList &values) { return values.join(u'|'); }
    static QString shown(const QString &value) { return value; }

    const Outcome &m_a;
    const Outcome &m_b;
    Groups m_folders, m_tables;
    QSet<QString> m_keptFolders, m_keptTables, m_keptLines;
    QStringList m_problems;
    QStringList m_leftOut;
};

// Seeds 1 to 50, and ten that reach the rarest case of `Comparison` (an identity taken over by name) with the
// operations as they are drawn now. KESTRIN_MERGE_SEEDS=n runs seeds 1 to n instead, for a longer search.
QList<unsigned> seeds()
{
    const int n = qEnvironmentVariableIntValue("KESTRIN_MERGE_SEEDS");
    QList<unsigned> list;
    for (unsigned seed = 1; seed <= (n > 0 ? unsigned(n) : 50u); ++seed)
        list << seed;
    if (n <= 0)
        list << 121 << 133 << 152 << 153 << 162 << 196 << 220 << 224 << 231 << 258;
    return list;
}

} // namespace

class TestMergeRandom : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(LoadLanguageFile(QStringLiteral(KESTRIN_RESOURCES_DIR "/language-en.ini")));
    }

    void bothDevicesEndEqual_data()
    {
        QTest::addColumn<unsigned>("seed");
        for (const unsigned seed : seeds())
            QTest::addRow("%u", seed) << seed;
    }

    void bothDevicesEndEqual()
    {
        QFETCH(unsigned, seed);
        Dice dice(seed);
        QTemporaryDir root;
        Side a(root, u"a"_s), b(root, u"b"_s);

        startEqual(a, b, dice);
        editApart(a, b, dice);

        // Both send before either merges, as in an exchange.
        Outcome outcomeA{u"a"_s, snapshotOf(a.device), {}, {}};
        Outcome outcomeB{u"b"_s, snapshotOf(b.device), {}, {}};
        a.device.sendTo(b.device);
        b.device.sendTo(a.device);
        bool collided = false;
        for (Side *side : {&a, &b}) {
            try {
                side->device.merge();
            } catch (const KeyViolationError &e) {
                collided = true;
                side->log << u"-- merge refused: "_s + e.message();
                // Only a name may collide: a repeated identity would be a fault of the merge.
                QVERIFY2(e.indexName() == u"FolderID"_s || e.indexName() == u"TableID"_s, qPrintable(e.message()));
            }
        }
        if (collided) {
            // The exchange restores its backup then; still, what the merge wrote must be a readable store.
            for (Side *side : {&a, &b}) {
                try {
                    side->device.edit([](TDM &) {});
                } catch (const KError &e) {
                    QFAIL(qPrintable(side->tag + u": the store does not open after a refused merge: "_s + e.message()));
                }
            }
            QSKIP("a rename collided with a name on the other device");
        }

        for (auto &[outcome, side] : {std::pair{&outcomeA, &a}, std::pair{&outcomeB, &b}}) {
            outcome->after = snapshotOf(side->device);
            outcome->state = side->device.state();
        }
        const Comparison comparison(outcomeA, outcomeB);
        for (const QString &note : comparison.leftOut())
            qInfo().noquote() << u"left out, as the merge's rules make it: "_s + note;
        if (!comparison.problems().isEmpty()) {
            qInfo().noquote() << u"seed %1\ndevice a:\n  %2\ndevice b:\n  %3"_s.arg(seed).arg(
                a.log.join(u"\n  "_s), b.log.join(u"\n  "_s));
        }
        QVERIFY2(comparison.problems().isEmpty(), qPrintable(comparison.problems().join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestMergeRandom)
#include "test_merge_random.moc"
