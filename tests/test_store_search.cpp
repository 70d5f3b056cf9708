// The search over the record store: matching without regard to case and accents, several words in one item,
// characters of the filter language taken as they are, the fixed order of the hits, the narrowing to a folder or a
// table, portions, and a store that stays exactly as it was.
#include "store/StoreSearch.h"
#include "store_fixture.h"

#include <QDirIterator>
#include <QFileInfo>

// Checks StoreSearch against a small store that init builds afresh for every test and cleanup
// drops, so tests that add lines, delete a line or close the store leave the others untouched. The
// text helper renders each hit as TAB-joined names and, for lines, the three values read back
// through SearchHitReader, and find turns one findAll call into such strings, so each data row
// compares a whole ordered list of hits. Other tests fetch the same search in portions, read hits
// back, open a hit by its identities, compare the files on disk before and after a search, and
// mark matchedRanges with brackets.
class TestStoreSearch : public QObject
{
    Q_OBJECT

private:
    // Made in init and reset in cleanup, so every test starts from the same two folders, three
    // tables and four lines.
    std::unique_ptr<StoreFixture> s;

    // A hit as kestrin-cli prints it, unescaped.
    QString text(const SearchHit &hit) const
    {
        // Folder hits give the folder name alone and table hits give folder TAB table; only line
        // hits need the store, since a line hit carries identities and not its values.
        switch (hit.kind) {
        case SearchHit::Kind::Folder:
            return hit.folder;
        case SearchHit::Kind::Table:
            return hit.folder + u'\t' + hit.table;
        case SearchHit::Kind::Line:
            break;
        }
        // The three values are indexed as they stand, so a line added with fewer values ends in
        // TABs: the zoe line, given two values, renders as "école\tÉlèves\tZoë Ørsted\tblue\t".
        const LineValues values = SearchHitReader(*s->store).read(hit).texts;
        return QStringList{hit.folder, hit.table, values[0], values[1], values[2]}.join(u'\t');
    }

    // The default scope is empty, so every folder and table is searched.
    QStringList find(const QString &query, const SearchScope &scope = {})
    {
        QStringList found;
        for (const SearchHit &hit : StoreSearch::findAll(*s->store, SearchQuery(query), scope))
            found << text(hit);
        return found;
    }

    // Edits whatever record the set is on, so the caller positions it first, as init does with
    // findKey before setting the Work notes.
    void setNotes(RecordSet &set, Field *notes, const QString &text)
    {
        set.edit();
        notes->setAsString(text);
        set.post();
    }

private Q_SLOTS:
    void init()
    {
        s = std::make_unique<StoreFixture>();
        s->store->open();
        // Added out of order: the hits come in the order the windows show.
        s->addFolder(u"Work"_s);
        s->addFolder(u"école"_s);
        s->addTable(u"Work"_s, u"Cars"_s);
        s->addTable(u"Work"_s, u"Ação social"_s);
        s->addTable(u"école"_s, u"Élèves"_s);
        s->addLine(u"Work"_s, u"Cars"_s, u"Blue Fiat"_s, u"AÇÃO"_s, u"first"_s);
        s->addLine(u"Work"_s, u"Cars"_s, u"red van"_s, u"O'Brien"_s, u"50% off *now*"_s);
        s->addLine(u"Work"_s, u"Cars"_s, u"[a] list"_s, u"tab\there"_s, u"fiat"_s);
        s->addLine(u"école"_s, u"Élèves"_s, u"Zoë Ørsted"_s, u"blue"_s);
        // Notes and column titles count for their folder and table.
        s->store->folderSet.findKey({u"Work"_s});
        setNotes(s->store->folderSet, s->store->folderNotesField, u"Office things, the blue period"_s);
        // The folder set is put on école before the table set is looked up, the same order
        // hitsCarryIdentities uses to open a hit.
        s->store->folderSet.findKey({u"école"_s});
        s->store->tableSet.findKey({u"école"_s, u"Élèves"_s});
        s->store->tableSet.edit();
        // Only the first two column titles are set; readerGivesTheTextsOfHits reads the third back
        // from its field instead of assuming its value.
        s->store->tableTitle1Field->setAsString(u"Nome"_s);
        s->store->tableTitle2Field->setAsString(u"Turma"_s);
        s->store->tableSet.post();
        s->store->mergeAllChanges();
    }

    // Dropping the fixture here is what keeps lines added or deleted by one test out of the next.
    void cleanup() { s.reset(); }

    void queries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("hits");
        const QString work = u"Work"_s, cars = u"Cars"_s;
        // Expected hits are written out in full, so a change in rendering or order breaks every
        // row that uses them.
        const QString fiat = u"Work\tCars\tBlue Fiat\tAÇÃO\tfirst"_s;
        const QString van = u"Work\tCars\tred van\tO'Brien\t50% off *now*"_s;
        const QString list = u"Work\tCars\t[a] list\ttab\there\tfiat"_s;
        const QString zoe = u"école\tÉlèves\tZoë Ørsted\tblue\t"_s;
        // Matches "Blue Fiat" in the fiat line and the third value "fiat" in the list line; the
        // row fixes fiat before list.
        QTest::addRow("case") << u"FIAT"_s << QStringList{fiat, list};
        // "acao" matches the table name "Ação social" and the value "AÇÃO"; the table hit comes
        // before the line of another table in the same folder.
        QTest::addRow("accents left out") << u"acao"_s << QStringList{u"Work\tAção social"_s, fiat};
        QTest::addRow("accents typed") << u"ação"_s << QStringList{u"Work\tAção social"_s, fiat};
        QTest::addRow("upper case without accents") << u"ECOLE"_s << QStringList{u"école"_s};
        QTest::addRow("letters with accents") << u"eleves"_s << QStringList{u"école\tÉlèves"_s};
        // "period" occurs only in the Work notes, so the folder hit is the only one.
        QTest::addRow("folder notes") << u"period"_s << QStringList{work};
        QTest::addRow("column titles") << u"turma"_s << QStringList{u"école\tÉlèves"_s};
        // Work matches through its notes, fiat through "Blue Fiat" and zoe through its value
        // "blue"; the folder comes first, then Work's line, then école's.
        QTest::addRow("folder, then line") << u"blue"_s << QStringList{work, fiat, zoe};
        // Every word must match within one item, but each may match a different value: "fiat" in
        // the first, "first" in the third.
        QTest::addRow("two words, one value each") << u"fiat first"_s << QStringList{fiat};
        QTest::addRow("two words in any order") << u"first blue"_s << QStringList{fiat};
        // No single line holds both words, and a hit from each word alone is not enough.
        QTest::addRow("two words of two lines") << u"fiat van"_s << QStringList{};
        // A folder and the lines below it are separate items, so their words are not combined.
        QTest::addRow("words of a folder and its line") << u"office fiat"_s << QStringList{};
        // A table's name and its column titles form one item, so both words find it.
        QTest::addRow("table name and title") << u"élèves nome"_s << QStringList{u"école\tÉlèves"_s};
        // Words match anywhere inside a value: "rste" sits in the middle of "Ørsted".
        QTest::addRow("part of a word") << u"rste"_s << QStringList{zoe};
        // Ø is kept as its own letter, while the diaeresis in the next row is dropped so "zoe"
        // finds "Zoë".
        QTest::addRow("letter that is no accented letter") << u"orsted"_s << QStringList{};
        QTest::addRow("diaeresis") << u"zoe"_s << QStringList{zoe};
        // Leading and trailing blanks and TABs are dropped before matching.
        QTest::addRow("blanks around") << u"  van \t"_s << QStringList{van};
        QTest::addRow("a TAB inside a value") << u"tab"_s << QStringList{list};
        QTest::addRow("nothing") << u"zebra"_s << QStringList{};
        // A query without words finds nothing rather than everything; the next row shows combining
        // marks alone count as no words.
        QTest::addRow("no words") << u"   "_s << QStringList{};
        QTest::addRow("combining marks alone") << u"\u0301\u0308"_s << QStringList{};
        // "Cars" matches only the table name: the Work folder and the lines inside Cars do not
        // contain it.
        QTest::addRow("a table and its folder") << cars << QStringList{u"Work\tCars"_s};
    }

    void queries()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, hits);
        QCOMPARE(find(query), hits);
    }

    // Each character that could mean something in a filter expression here matches only itself in
    // the stored values.
    void filterCharactersAreLiteral_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("hits");
        const QString van = u"Work\tCars\tred van\tO'Brien\t50% off *now*"_s;
        const QString list = u"Work\tCars\t[a] list\ttab\there\tfiat"_s;
        QTest::addRow("apostrophe") << u"o'brien"_s << QStringList{van};
        QTest::addRow("apostrophe alone") << u"'"_s << QStringList{van};
        // A doubled apostrophe stays two apostrophes, which no value contains.
        QTest::addRow("doubled apostrophe") << u"o''brien"_s << QStringList{};
        QTest::addRow("condition") << u"' OR ''='"_s << QStringList{};
        QTest::addRow("asterisk") << u"*"_s << QStringList{van};
        // "*" as a word finds the literal asterisks in "*now*", while "f*t" is not a pattern and
        // matches no value.
        QTest::addRow("asterisk as wildcard") << u"f*t"_s << QStringList{};
        QTest::addRow("percent") << u"50%"_s << QStringList{van};
        QTest::addRow("percent as wildcard") << u"%off"_s << QStringList{};
        QTest::addRow("bracket") << u"[a]"_s << QStringList{list};
        QTest::addRow("bracket as class") << u"[bc]"_s << QStringList{};
        // No value contains a backslash, so the query must find nothing rather than fail.
        QTest::addRow("backslash") << u"\\"_s << QStringList{};
    }

    void filterCharactersAreLiteral()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, hits);
        QCOMPARE(find(query), hits);
    }

    // The query is always "blue", so the rows differ only in the scope; scope names match without
    // regard to case and accents, as "work" and "ÉCOLE" show.
    void scope_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("hits");
        const QString fiat = u"Work\tCars\tBlue Fiat\tAÇÃO\tfirst"_s;
        const QString zoe = u"école\tÉlèves\tZoë Ørsted\tblue\t"_s;
        // Scoped to a folder, the folder hit itself stays, along with the lines of its tables,
        // while école's line is left out.
        QTest::addRow("folder") << u"work"_s << QString() << QStringList{u"Work"_s, fiat};
        QTest::addRow("other folder") << u"ÉCOLE"_s << QString() << QStringList{zoe};
        // An empty folder name with a table name narrows to tables of that name in any folder.
        QTest::addRow("table in any folder") << QString() << u"élèves"_s << QStringList{zoe};
        QTest::addRow("table of a folder") << u"Work"_s << u"cars"_s << QStringList{fiat};
        // The table must lie in the named folder: Cars is under Work, not école.
        QTest::addRow("table of another folder") << u"école"_s << u"Cars"_s << QStringList{};
        QTest::addRow("folder that does not exist") << u"Home"_s << QString() << QStringList{};
    }

    void scope()
    {
        QFETCH(QString, folder);
        QFETCH(QString, table);
        QFETCH(QStringList, hits);
        QCOMPARE(find(u"blue"_s, {folder, table}), hits);
    }

    // Apostrophes in folder and table names are matched as text in the scope; a line with one
    // value renders with two trailing TABs.
    void apostropheInScope()
    {
        s->addFolder(u"Ann's"_s);
        s->addTable(u"Ann's"_s, u"O'Neil"_s);
        s->addLine(u"Ann's"_s, u"O'Neil"_s, u"blue"_s);
        QCOMPARE(find(u"blue"_s, {u"ann's"_s, u"o'neil"_s}), QStringList{u"Ann's\tO'Neil\tblue\t\t"_s});
        QCOMPARE(find(u"blue"_s, {QString(), u"O'Neil"_s}), QStringList{u"Ann's\tO'Neil\tblue\t\t"_s});
    }

    void portionsGiveTheSameHits()
    {
        // 300 lines give well over one portion at the sizes used below.
        for (int i = 0; i < 300; ++i)
            s->addLine(u"Work"_s, u"Cars"_s, u"line %1"_s.arg(i));
        const QList<SearchHit> all = StoreSearch::findAll(*s->store, SearchQuery(u"line"_s));
        QCOMPARE(all.size(), 300);
        StoreSearch search(*s->store, SearchQuery(u"line"_s));
        QList<SearchHit> portions;
        // The first fetch returns true and appends exactly the 7 requested hits.
        QVERIFY(search.fetch(portions, 7));
        QCOMPARE(portions.size(), 7);
        // A deadline already passed still lets a portion look at some rows, and the search goes on where it was.
        search.fetch(portions, -1, QDeadlineTimer(0));
        // fetch appends to the same list until it returns false, after which atEnd holds.
        while (search.fetch(portions, 50)) {}
        QVERIFY(search.atEnd());
        // The portions together give the same count and, compared one by one, the same order as
        // findAll.
        QCOMPARE(portions.size(), all.size());
        for (qsizetype i = 0; i < all.size(); ++i)
            QCOMPARE(text(portions.at(i)), text(all.at(i)));
        SearchHitReader reader(*s->store);
        QCOMPARE(reader.read(portions.first()).texts[0], u"line 0"_s);
        QCOMPARE(reader.read(portions.last()).texts[0], u"line 299"_s);
    }

    void readerGivesTheTextsOfHits()
    {
        SearchHitReader reader(*s->store);
        const QList<SearchHit> folder = StoreSearch::findAll(*s->store, SearchQuery(u"period"_s));
        QCOMPARE(folder.size(), 1);
        QCOMPARE(reader.read(folder.first()).notes, u"Office things, the blue period"_s);
        const QList<SearchHit> table = StoreSearch::findAll(*s->store, SearchQuery(u"turma"_s));
        QCOMPARE(table.size(), 1);
        // Puts the table set on école/Élèves so the third title field gives the stored value to
        // compare against.
        QVERIFY(s->store->tableSet.findKey({u"école"_s, u"Élèves"_s}));
        QCOMPARE(reader.read(table.first()).texts,
                 (LineValues{u"Nome"_s, u"Turma"_s, s->store->tableTitle3Field->asString()}));
        const QList<SearchHit> line = StoreSearch::findAll(*s->store, SearchQuery(u"van"_s));
        QCOMPARE(line.size(), 1);
        QCOMPARE(reader.read(line.first()).texts, (LineValues{u"red van"_s, u"O'Brien"_s, u"50% off *now*"_s}));
        // A line deleted since it was found reads as empty.
        QVERIFY(s->store->folderSet.findKey({line.first().folder}));
        QVERIFY(s->store->tableSet.findKey({line.first().folder, line.first().table}));
        QVERIFY(s->store->lineSet.locate({u"UID"_s}, {line.first().uid}));
        // Deletes the current record, which locate has just moved onto the found line.
        s->store->lineSet.deleteRecord();
        QCOMPARE(reader.read(line.first()).texts, LineValues());
    }

    void hitsCarryIdentities()
    {
        const QList<SearchHit> hits = StoreSearch::findAll(*s->store, SearchQuery(u"van"_s));
        QCOMPARE(hits.size(), 1);
        // The window opens a hit this way: its folder, its table, then the line by identity.
        QVERIFY(s->store->folderSet.findKey({hits.first().folder}));
        QVERIFY(s->store->tableSet.findKey({hits.first().folder, hits.first().table}));
        QVERIFY(s->store->lineSet.locate({u"UID"_s}, {hits.first().uid}));
        QCOMPARE(s->store->lineValue1Field->asString(), u"red van"_s);
    }

    // Closes the store, records the modification time and size of every file below filesDir,
    // hidden ones and subfolders included, then reopens and moves onto the last line of Work/Cars.
    void storeStaysAsItWas()
    {
        s->store->close();
        const auto files = [] {
            QMap<QString, QPair<QDateTime, qint64>> seen;
            QDirIterator it(appConfig.filesDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                seen.insert(info.filePath(), {info.lastModified(), info.size()});
            }
            return seen;
        };
        const auto before = files();
        s->reopen();
        s->store->folderSet.findKey({u"Work"_s});
        s->store->tableSet.findKey({u"Work"_s, u"Cars"_s});
        // The last line of Cars is the "[a] list" line; its identity is checked again after the
        // searches.
        s->store->lineSet.last();
        const QUuid line = s->store->lineUidField->asGuid();
        const int changes = s->store->lineSet.changeCount() + s->store->folderSet.changeCount()
                            + s->store->tableSet.changeCount();

        // A search unscoped and one scoped to Work/Cars both run while the sets sit on these
        // records.
        QVERIFY(!find(u"blue"_s).isEmpty());
        QVERIFY(!find(u"fiat"_s, {u"Work"_s, u"Cars"_s}).isEmpty());

        QCOMPARE(s->store->folderNameField->asString(), u"Work"_s);
        QCOMPARE(s->store->tableNameField->asString(), u"Cars"_s);
        QCOMPARE(s->store->lineUidField->asGuid(), line);
        // No set may be left in an edit state by the search.
        for (RecordSet *set : {&s->store->folderSet, &s->store->tableSet, &s->store->lineSet})
            QCOMPARE(set->state(), RecordSet::State::Browse);
        QCOMPARE(s->store->lineSet.changeCount() + s->store->folderSet.changeCount() + s->store->tableSet.changeCount(),
                 changes);
        // Run after the reopen and both searches, so any write to any file would change a time or
        // a size.
        QCOMPARE(files(), before);
    }

    // A search made on a closed store is at its end at once, and fetch returns false without
    // adding hits.
    void closedStoreFindsNothing()
    {
        s->store->close();
        StoreSearch search(*s->store, SearchQuery(u"blue"_s));
        QVERIFY(search.atEnd());
        QList<SearchHit> hits;
        QVERIFY(!search.fetch(hits));
        QVERIFY(hits.isEmpty());
    }

    // Each range is a start and a length in the text; the marked column shows each range in
    // brackets.
    void matchedRanges_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("marked");
        QTest::addRow("accents") << u"acao"_s << u"Uma Ação"_s << u"Uma [Ação]"_s;
        QTest::addRow("combining marks belong to the letter")
            << u"acao"_s << u"Ac\u0327a\u0303o!"_s << u"[Ac\u0327a\u0303o]!"_s;
        QTest::addRow("every place") << u"an"_s << u"Ana and Jan"_s << u"[An]a [an]d J[an]"_s;
        // Overlapping matches join into one range: "abc" at 1 to 4 and "cde" at 3 to 6 give one
        // range from 1 with length 5, marked "x[abcde]x".
        QTest::addRow("two words, overlapping") << u"abc cde"_s << u"xabcdex"_s << u"x[abcde]x"_s;
        // "or" matches only the last word, since the Ø in Ørsted does not stand for o.
        QTest::addRow("two words apart") << u"zo or"_s << u"Zoë Ørsted or"_s << u"[Zo]ë Ørsted [or]"_s;
        QTest::addRow("none") << u"q"_s << u"abc"_s << u"abc"_s;
    }

    void matchedRanges()
    {
        QFETCH(QString, query);
        QFETCH(QString, text);
        QFETCH(QString, marked);
        QString result = text;
        const auto ranges = SearchQuery(query).matchedRanges(text);
        // Inserts from the last range back, and the closing bracket before the opening one, so
        // earlier offsets stay valid: for "Ana and Jan" the ranges (0,2), (4,2) and (9,2) are
        // marked at 11 and 9 first.
        for (auto it = ranges.crbegin(); it != ranges.crend(); ++it) {
            result.insert(it->first + it->second, u']');
            result.insert(it->first, u'[');
        }
        QCOMPARE(result, marked);
    }
};

QTEST_GUILESS_MAIN(TestStoreSearch)
#include "test_store_search.moc"
