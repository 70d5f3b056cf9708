// The record-set engine: fields, indexes, the cursor, events, the change log, clones and copyFieldValues.

#include "test_dataset_schema.h"

#include "dataset/Arena.h"
#include "dataset/CopyFieldValues.h"
#include "dataset/KeyCodec.h"
#include "dataset/KeyTree.h"
#include "dataset/KeyViolationError.h"
#include "dataset/RowValues.h"
#include "dataset/Values.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

// Each private slot is run in declaration order by QTEST_GUILESS_MAIN below, and a slot ending in
// _data supplies the rows for the slot of the same name without that suffix. The record sets are
// built with defineFolders and defineValues, and filled with addFolder and addLine, all from
// test_dataset_schema.h.
class TestDataset : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void orderedTreeAgreesWithSortedList();
    void rowBlocksKeepValuesAndKeys_data();
    void rowBlocksKeepValuesAndKeys();
    void valuesOfEachKind();
    void textIsCutToSize_data();
    void textIsCutToSize();
    void conversionsRefuseBadValues_data();
    void conversionsRefuseBadValues();
    void requiredAndReadOnly();
    void uniqueCaseInsensitiveIndexRefusesDuplicate_data();
    void uniqueCaseInsensitiveIndexRefusesDuplicate();
    void nullKeysNeverCollide();
    void navigation();
    void postKeepsCursorOnMovedRow();
    void defaultOrderNeverMovesRows();
    void deleteMovesToFollowingRow();
    void findKeyAndLocate();
    void eventsAndModifiedFlag();
    void eventExceptionsLeaveSetConsistent();
    void calculatedFields();
    void oldValueAndMerge();
    void savePointsRollBackNewestFirst();
    void rollbackThroughCloneUndoesSetChanges();
    void cloneRunsNoEventsAndHasOwnOrder();
    void cursorsFollowChangesOfOtherCursors();
    void copyFieldValues_data();
    void copyFieldValues();
    void copyFieldValuesSkipsOtherKinds();
    void loadRowsAndForEachRow();
    void loadedIndexesAreBuiltWhenFirstUsed();
    void storageOrderKeepsRowsThroughDeletesAndRollbacks();
    void uniqueGuidsCheckedAgainstLiveRows();
    void storedRowsCopiedWhole();
};

void TestDataset::orderedTreeAgreesWithSortedList()
{
    // Random inserts, erases and a bulk build, checked step by step against a sorted list: order, ranks,
    // positions, lower bounds and the links in both directions.
    using Item = std::pair<QByteArray, quint64>;
    // Kept sorted by std::pair ordering (key first, then seq), which is the order the tree must
    // match. Since seq is unique, equal keys still give distinct entries.
    std::vector<Item> reference;
    KeyTree tree;
    // A fixed seed of 7 makes every run draw the same sequence, so a failure repeats exactly.
    QRandomGenerator random(7);
    // Only ever incremented, so each inserted (key, seq) pair is new and an erase names exactly
    // one entry.
    quint64 seq = 0;
    // Short keys, many of them equal, and long ones that differ only after their first eight bytes.
    auto randomKey = [&] {
        // One to three copies of a single letter from a to d. For example, bounded(3)=1 and
        // bounded(4)=2 give "cc", so only twelve short keys exist and they repeat often.
        QByteArray key(1 + random.bounded(3), char('a' + random.bounded(4)));
        // One key in four gets 8 to 10 'k' bytes in front, e.g. "kkkkkkkk" + "cc", so keys share a
        // long common start.
        if (random.bounded(4) == 0)
            key = QByteArray(8 + random.bounded(3), 'k') + key;
        return key;
    };
    // Walks the tree from first() through next() and compares each node with the same position of
    // the sorted list. It checks the size, the key bytes, seq, the prev link, at(i) and rankOf.
    auto check = [&] {
        QCOMPARE(tree.size(), qsizetype(reference.size()));
        const KeyTree::Node *n = tree.first();
        const KeyTree::Node *previous = nullptr;
        for (size_t i = 0; i < reference.size(); ++i, previous = n, n = n->next()) {
            QVERIFY(n);
            QCOMPARE(n->key().toByteArray(), reference[i].first);
            QCOMPARE(n->seq, reference[i].second);
            // Each node's prev must be the node visited just before it, and nullptr for the first.
            QCOMPARE(n->prev, previous);
            QCOMPARE(tree.at(qsizetype(i)), n);
            QCOMPARE(tree.rankOf(reference[i].first, reference[i].second), qsizetype(i));
        }
        // After reference.size() steps the chain must end; one extra node would fail here.
        QVERIFY(!n);
        QCOMPARE(tree.last(), previous);
        // at() one past the end gives null rather than a node.
        QVERIFY(!tree.at(qsizetype(reference.size())));
        for (int probe = 0; probe < 5; ++probe) {
            // The probe seq lies in 0..seq+1, so it can fall before, on or after stored seqs, and
            // the random key may or may not be present.
            const Item wanted{randomKey(), quint64(random.bounded(int(seq + 2)))};
            // lower_bound gives the first pair not less than the probe. The tree must report the
            // same index through &rank and the node at that rank, or null when the probe is past
            // the end.
            const auto it = std::lower_bound(reference.begin(), reference.end(), wanted);
            qsizetype rank = -1;
            const KeyTree::Node *found = tree.lowerBound(wanted.first, wanted.second, &rank);
            QCOMPARE(rank, qsizetype(it - reference.begin()));
            QCOMPARE(found, it == reference.end() ? nullptr : tree.at(rank));
        }
    };
    // Enough entries for a tree of several levels; the last round erases mostly, down to a handful of entries.
    for (int round = 0; round < 4; ++round) {
        // In rounds 0 to 2, bounded(3) < 2 inserts two steps in three, a net gain of about 1000
        // entries per 3000 steps. Round 3 inserts one in three and so shrinks the tree.
        const int inserts = round < 3 ? 2 : 1;
        for (int step = 0; step < 3000; ++step) {
            // An empty list has nothing to erase, so an insert is forced.
            if (reference.empty() || random.bounded(3) < inserts) {
                const Item item{randomKey(), ++seq};
                tree.insert(item.first, item.second, nullptr);
                // Placed at its sorted position; its new seq means no equal pair can already be
                // there.
                reference.insert(std::lower_bound(reference.begin(), reference.end(), item), item);
            } else {
                const size_t i = size_t(random.bounded(int(reference.size())));
                // The first erase must succeed and the second must fail, which shows exactly that
                // one entry went.
                QVERIFY(tree.erase(reference[i].first, reference[i].second));
                QVERIFY(!tree.erase(reference[i].first, reference[i].second));
                reference.erase(reference.begin() + qsizetype(i));
            }
            // A full check every 300 steps (steps 0, 300, …) keeps the run short while still
            // catching drift early.
            if (step % 300 == 0)
                check();
        }
        // Checked again at the end of each round, before the rebuild.
        check();
        // Rebuild from the sorted list in one go; later inserts and erases mix with the built nodes.
        std::vector<KeyTree::Entry> entries;
        for (const Item &item : reference)
            entries.push_back({item.first, item.second, nullptr});
        // build is given entries already in sorted order, because reference is kept sorted, and it
        // replaces whatever the tree held.
        tree.build(entries);
        check();
    }
    // Drain to empty in random order, checking at each multiple of 500 and at every size below 20,
    // down to 0.
    while (!reference.empty()) {
        const size_t i = size_t(random.bounded(int(reference.size())));
        QVERIFY(tree.erase(reference[i].first, reference[i].second));
        reference.erase(reference.begin() + qsizetype(i));
        if (reference.size() % 500 == 0 || reference.size() < 20)
            check();
    }
    // One entry is added and then removed by clear(), so the last check expects size 0 against an
    // empty list.
    tree.insert("a", ++seq, nullptr);
    tree.clear();
    check();
}

void TestDataset::rowBlocksKeepValuesAndKeys_data()
{
    // The kind is carried as an int and cast back to FieldKind in the test; a default QVariant
    // stands for a null value.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("value");
    const int text = int(FieldKind::String);
    QTest::newRow("null text") << text << QVariant();
    QTest::newRow("empty text") << text << QVariant(u""_s);
    QTest::newRow("ASCII, odd length") << text << QVariant(u"Abc"_s);
    QTest::newRow("ASCII, even length") << text << QVariant(u"Ab"_s);
    QTest::newRow("Latin-1") << text << QVariant(u"AÇÃO ação ß"_s);
    QTest::newRow("Latin-1 folding outside Latin-1") << text << QVariant(u"µÿ"_s);
    QTest::newRow("beyond Latin-1") << text << QVariant(u"Zürich € Ωμ"_s);
    QTest::newRow("surrogate pair") << text << QVariant(u"a\U0001D11Eb"_s);
    QTest::newRow("lone surrogate") << text << QVariant(QString(QChar(0xD800)) + u"x"_s);
    QTest::newRow("U+0000 and a leading BOM") << text << QVariant(QString(QChar(0xFEFF)) + QChar(0) + u"z"_s);
    // A memo longer than the 100 units a sized text field gets in the test.
    QTest::newRow("memo") << int(FieldKind::Memo) << QVariant(QString(5001, u'm'));
    // A block past 64 KiB keeps its offsets in 32-bit words.
    QTest::newRow("memo beyond 64 KiB") << int(FieldKind::Memo) << QVariant(QString(40000, u'Ω') + u"end"_s);
    QTest::newRow("Latin-1 memo of 64 KiB") << int(FieldKind::Memo) << QVariant(QString(65535, u'l'));
    QTest::newRow("integer") << int(FieldKind::Integer) << QVariant(-7);
    // The extremes of int check that the full range survives the block unchanged.
    QTest::newRow("smallest integer") << int(FieldKind::Integer) << QVariant(std::numeric_limits<int>::min());
    QTest::newRow("largest integer") << int(FieldKind::Integer) << QVariant(std::numeric_limits<int>::max());
    QTest::newRow("null integer") << int(FieldKind::Integer) << QVariant();
    // The earliest day with one millisecond, stored as whatever Values::toStamp makes of it.
    QTest::newRow("date-time") << int(FieldKind::DateTime)
                               << QVariant(Values::toStamp(QDateTime(QDate(1, 1, 1), QTime(0, 0, 0, 1))));
    QTest::newRow("GUID") << int(FieldKind::Guid)
                          << QVariant::fromValue(QUuid::fromString(u"{0F8FAD5B-D9CB-469F-A165-70867728950E}"_s));
}

void TestDataset::rowBlocksKeepValuesAndKeys()
{
    // A row's block gives back each value as stored, between neighbours of other kinds, and its keys are the keys
    // of the same values as a list, with and without case folding.
    QFETCH(int, kind);
    QFETCH(QVariant, value);
    // The tested value sits between an integer and a 10-wide text, so its bytes border other
    // kinds. Sized kinds get size 100 and others 0.
    const QList<FieldDef> fields{{u"Before"_s, FieldKind::Integer, 0, false, false},
                                 {u"Value"_s, FieldKind(kind), isSizedKind(FieldKind(kind)) ? 100 : 0, false, false},
                                 {u"After"_s, FieldKind::String, 10, false, false}};
    // Same order as fields: the value is at index 1.
    const QList<QVariant> list{QVariant(5), value, QVariant(u"z"_s)};
    const RowValues block(list, fields);
    QCOMPARE(block.size(), 3);
    // The whole row must come back equal to what was given.
    QCOMPARE(block.toList(), list);
    // The same QVariant type must come back, not only an equal value.
    QCOMPARE(block.at(1).typeId(), value.typeId());
    // isNull is true exactly when the given QVariant was invalid.
    QCOMPARE(block.isNull(1), !value.isValid());
    // For each fold setting there are two specs: the value alone, and all three fields in reverse
    // order (2, 1, 0), which puts the value in the middle of a composite key.
    for (const bool fold : {false, true}) {
        for (const QList<int> &parts : {QList<int>{1}, QList<int>{2, 1, 0}}) {
            OrderSpec spec;
            spec.caseInsensitive = fold;
            for (const int f : parts) {
                spec.fields.append(f);
                spec.kinds.append(fields.at(f).kind);
            }
            bool listNull = false;
            bool blockNull = false;
            // Keys built from the block and from the plain list must be byte-equal and set the
            // same null flag.
            QCOMPARE(KeyCodec::rowKey(spec, block, &blockNull), KeyCodec::rowKey(spec, list, &listNull));
            QCOMPARE(blockNull, listNull);
        }
    }
}

void TestDataset::valuesOfEachKind()
{
    RecordSet s;
    Field *text = s.addField(u"Text"_s, FieldKind::String, 10);
    Field *wide = s.addField(u"Wide"_s, FieldKind::WideString, 10);
    Field *memo = s.addField(u"Memo"_s, FieldKind::Memo);
    Field *number = s.addField(u"Number"_s, FieldKind::Integer);
    Field *time = s.addField(u"Time"_s, FieldKind::DateTime);
    Field *uid = s.addField(u"UID"_s, FieldKind::Guid);
    s.createDataSet();
    s.append();
    // A fresh appended row starts with every field null.
    QVERIFY(text->isNull() && number->isNull() && time->isNull() && uid->isNull());
    text->setAsString(u"Ação"_s);
    // A surrogate pair and 'x' take three UTF-16 units, within the size of 10.
    wide->setAsString(u"\U0001F600x"_s);
    memo->setAsString(QString(5000, u'm'));
    // Text with surrounding blanks is accepted for an integer field: it reads back as -42 below.
    number->setAsString(u" -42 "_s);
    const QDateTime when(QDate(2024, 3, 31), QTime(2, 30, 15, 123));
    time->setAsDateTime(when);
    // Given in lower case, it reads back braced and in upper case (see the asString check).
    uid->setAsString(u"{0f8fad5b-d9cb-469f-a165-70867728950e}"_s);
    s.post();

    QCOMPARE(text->asString(), u"Ação"_s);
    QCOMPARE(wide->asString(), u"\U0001F600x"_s);
    QCOMPARE(memo->asString().size(), 5000);
    QCOMPARE(number->asInteger(), -42);
    QCOMPARE(number->value(), QVariant(-42));
    QCOMPARE(time->asDateTime().date(), when.date());
    QCOMPARE(time->asDateTime().time(), when.time());
    // The text form is ISO date and time with milliseconds and no zone.
    QCOMPARE(time->asString(), u"2024-03-31T02:30:15.123"_s);
    QCOMPARE(uid->asString(), u"{0F8FAD5B-D9CB-469F-A165-70867728950E}"_s);
    QCOMPARE(uid->asGuid(), QUuid::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s));

    s.edit();
    // clear() makes the field null, and asInteger of a null gives 0.
    number->clear();
    // An empty QString stays a non-null value: empty and null are told apart.
    text->setAsString(QString());
    s.post();
    QVERIFY(number->isNull());
    QCOMPARE(number->asInteger(), 0);
    QVERIFY(!text->isNull());
    QCOMPARE(text->asString(), QString());
}

void TestDataset::textIsCutToSize_data()
{
    // The size is counted in UTF-16 units.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("stored");
    QTest::newRow("fits") << u"abc"_s << 3 << u"abc"_s;
    QTest::newRow("cut") << u"abcdef"_s << 4 << u"abcd"_s;
    // U+1F600 is a surrogate pair: a cut between its halves keeps neither.
    QTest::newRow("pair would split") << u"ab\U0001F600"_s << 3 << u"ab"_s;
    QTest::newRow("pair fits") << u"ab\U0001F600c"_s << 4 << u"ab\U0001F600"_s;
    // A lone pair in a size of 1 leaves nothing.
    QTest::newRow("pair first, would split") << u"\U0001F600"_s << 1 << QString();
    // 1024 is the edge: 1024 units fit whole and 1025 lose one.
    QTest::newRow("1024 fits") << QString(1024, u'x') << 1024 << QString(1024, u'x');
    QTest::newRow("1025 cut") << QString(1025, u'x') << 1024 << QString(1024, u'x');
}

void TestDataset::textIsCutToSize()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(QString, stored);
    RecordSet s;
    Field *f = s.addField(u"F"_s, FieldKind::String, size);
    // A calculated field of the same size, whose handler always writes more text than the stored
    // field holds.
    Field *calc = s.addCalcField(u"C"_s, FieldKind::String, size);
    // The calculated value is the stored text followed by the original text, so it always needs
    // cutting when the original was cut.
    s.onCalcFields = [&](RecordSet &) { calc->setAsString(f->asString() + text); };
    s.createDataSet();
    s.append();
    f->setAsString(text);
    QCOMPARE(f->asString(), stored);
    s.post();
    QCOMPARE(f->asString(), stored);
    // For the "cut" row, "abcd" + "abcdef" is cut to 4 units, giving "abcd".
    QCOMPARE(calc->asString(), Values::cutToSize(stored + text, size));
    QVERIFY(calc->asString().size() <= size);
}

void TestDataset::conversionsRefuseBadValues_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("integer from text") << int(FieldKind::Integer) << QVariant(u"12a"_s);
    // 1 << 40 is 1099511627776, beyond the range of int.
    QTest::newRow("integer overflow") << int(FieldKind::Integer) << QVariant(qlonglong(1) << 40);
    // 1.5 has a fraction, so it is not taken as an integer.
    QTest::newRow("integer from fraction") << int(FieldKind::Integer) << QVariant(1.5);
    QTest::newRow("GUID from text") << int(FieldKind::Guid) << QVariant(u"{not-a-guid}"_s);
    // February has no 31st, so the text does not parse to a date.
    QTest::newRow("date-time from text") << int(FieldKind::DateTime) << QVariant(u"31/02/2024"_s);
    // A year before 1 cannot be stored.
    QTest::newRow("date-time before year 1")
        << int(FieldKind::DateTime) << QVariant(QDateTime(QDate(-5, 1, 1), QTime(0, 0)));
}

void TestDataset::conversionsRefuseBadValues()
{
    QFETCH(int, kind);
    QFETCH(QVariant, value);
    RecordSet s;
    Field *f = s.addField(u"F"_s, FieldKind(kind));
    s.createDataSet();
    s.append();
    // A refused assignment throws and leaves the field null and the set unmodified.
    QVERIFY_THROWS_EXCEPTION(KError, f->setValue(value));
    QVERIFY(f->isNull());
    QVERIFY(!s.isModified());
}

void TestDataset::requiredAndReadOnly()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    s.append();
    s.fieldByName(u"FolderID"_s)->setAsString(u"Work"_s);
    QVERIFY_THROWS_EXCEPTION(KError, s.post()); // Order is required
    // A failed post keeps the row in Insert with its values, so the caller can correct it and post
    // again.
    QCOMPARE(s.state(), RecordSet::State::Insert);
    s.fieldByName(u"FolderID"_s)->setAsString(QString());
    s.fieldByName(u"Order"_s)->setAsInteger(1);
    QVERIFY_THROWS_EXCEPTION(KError, s.post()); // an empty required text counts as missing
    s.fieldByName(u"FolderID"_s)->setAsString(u"Work"_s);
    s.post();
    QCOMPARE(s.recordCount(), 1);

    // Read-only on one field: assigning it in Edit throws.
    s.fieldByName(u"UID"_s)->setReadOnly(true);
    s.edit();
    QVERIFY_THROWS_EXCEPTION(KError, s.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid()));
    // cancel returns to Browse, where any field assignment throws because no row is being edited.
    s.cancel();
    QVERIFY_THROWS_EXCEPTION(KError, s.fieldByName(u"Notes"_s)->setAsString(u"not editing"_s));

    // A read-only set refuses append, edit and delete without leaving Browse or changing its rows.
    s.setReadOnly(true);
    QVERIFY_THROWS_EXCEPTION(KError, s.append());
    QVERIFY_THROWS_EXCEPTION(KError, s.edit());
    QVERIFY_THROWS_EXCEPTION(KError, s.deleteRecord());
    QCOMPARE(s.state(), RecordSet::State::Browse);
    QCOMPARE(s.recordCount(), 1);
    // A clone takes its source's read-only setting.
    RecordSet clone;
    clone.cloneCursor(s);
    QVERIFY(clone.isReadOnly());
    QVERIFY_THROWS_EXCEPTION(KError, clone.append());
}

void TestDataset::uniqueCaseInsensitiveIndexRefusesDuplicate_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("refused");
    // Each refused pair differs only in case. U+10400 and U+10428 are the upper and lower case of
    // one Deseret letter, so case folding must handle surrogate pairs.
    QTest::newRow("WORK beside Work") << u"Work"_s << u"WORK"_s << true;
    QTest::newRow("AÇÃO beside Ação") << u"Ação"_s << u"AÇÃO"_s << true;
    QTest::newRow("Deseret, outside the BMP") << u"\U00010400x"_s << u"\U00010428X"_s << true;
    QTest::newRow("different names") << u"Work"_s << u"Works"_s << false;
}

void TestDataset::uniqueCaseInsensitiveIndexRefusesDuplicate()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, refused);
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    s.setIndexName(u"FolderID"_s);
    addFolder(s, first, 1);
    addFolder(s, u"Other"_s, 2);
    // Remembered so the refused posts can be shown to add nothing to the change log.
    const int changes = s.changeCount();

    // A new row, and an existing row renamed: both refused alike.
    s.append();
    s.fieldByName(u"FolderID"_s)->setAsString(second);
    s.fieldByName(u"Order"_s)->setAsInteger(3);
    // When the second name is free, it simply posts as a third row and the test ends.
    if (!refused) {
        s.post();
        QCOMPARE(s.recordCount(), 3);
        return;
    }
    try {
        s.post();
        QFAIL("the post was accepted");
    } catch (const KeyViolationError &e) {
        QCOMPARE(e.indexName(), u"FolderID"_s);
    }
    // After the refusal the row stays in Insert with the typed value, and it is still marked
    // modified.
    QCOMPARE(s.state(), RecordSet::State::Insert);
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), second);
    QVERIFY(s.isModified());
    s.cancel();
    QCOMPARE(s.recordCount(), 2);
    QCOMPARE(s.changeCount(), changes);

    // Renaming the existing "Other" row to the clashing name must be refused the same way.
    QVERIFY(s.findKey({u"Other"_s}));
    s.edit();
    s.fieldByName(u"FolderID"_s)->setAsString(second);
    QVERIFY_THROWS_EXCEPTION(KeyViolationError, s.post());
    // The refused edit stays in Edit, and cancel restores "Other".
    QCOMPARE(s.state(), RecordSet::State::Edit);
    s.cancel();
    QCOMPARE(s.recordCount(), 2);
    QCOMPARE(s.changeCount(), changes);
    QVERIFY(s.findKey({u"Other"_s}));
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"Other"_s);

    // A change of case alone never collides with the row itself.
    QVERIFY(s.findKey({first}));
    s.edit();
    // For example, "Ação" becomes "AÇÃO", which folds to the row's own key.
    s.fieldByName(u"FolderID"_s)->setAsString(first.toUpper());
    s.post();
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), first.toUpper());
}

void TestDataset::nullKeysNeverCollide()
{
    RecordSet s;
    defineValues(s);
    s.createDataSet();
    // Three rows get no UID, yet all post; null keys do not count as duplicates.
    for (int i = 0; i < 3; ++i) {
        s.append();
        s.fieldByName(u"Order"_s)->setAsInteger(i);
        s.post();
    }
    QCOMPARE(s.recordCount(), 3);
    // The UID index is chosen after the rows are posted, so the ordering is read from existing
    // rows.
    s.setIndexName(u"UID"_s);
    s.first();
    QVERIFY(s.fieldByName(u"UID"_s)->isNull()); // nulls sort first
}

void TestDataset::navigation()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    // An empty set is both bof and eof, and recNo is -1.
    QVERIFY(s.bof() && s.eof() && s.isEmpty());
    QCOMPARE(s.recNo(), -1);
    // next() on an empty set stays at eof.
    s.next();
    QVERIFY(s.eof());
    // Added as c, a, b; the FolderID index reads them as a, b, c.
    for (const QString &name : {u"c"_s, u"a"_s, u"b"_s})
        addFolder(s, name, 1);
    s.setIndexName(u"FolderID"_s);
    s.first();
    QVERIFY(s.bof() && !s.eof());
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"a"_s);
    // prior() on the first row keeps it and sets bof.
    s.prior();
    QVERIFY(s.bof());
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"a"_s);
    s.next();
    QVERIFY(!s.bof() && !s.eof());
    QCOMPARE(s.recNo(), 1);
    // last() sets eof as well as moving to the last row.
    s.last();
    QVERIFY(s.eof());
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"c"_s);
    // next() past the last row keeps the cursor on "c".
    s.next();
    QVERIFY(s.eof());
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"c"_s);
    s.setRecNo(0);
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"a"_s);
    QCOMPARE(s.recordCount(), 3);
    // Valid numbers are 0 to 2, so 3 throws.
    QVERIFY_THROWS_EXCEPTION(KError, s.setRecNo(3));

    // Moving posts a modified row and drops an unmodified one.
    s.append();
    // The appended row was never changed, so moving drops it and the count stays at 3.
    s.next();
    QCOMPARE(s.state(), RecordSet::State::Browse);
    QCOMPARE(s.recordCount(), 3);
    s.append();
    s.fieldByName(u"FolderID"_s)->setAsString(u"d"_s);
    s.fieldByName(u"Order"_s)->setAsInteger(4);
    // The changed row "d" is posted by the move, making four rows.
    s.first();
    QCOMPARE(s.recordCount(), 4);
}

void TestDataset::postKeepsCursorOnMovedRow()
{
    // The record store's renumbering relies on this: the posted row stays current where the post moved it.
    RecordSet s;
    defineValues(s);
    s.createDataSet();
    // Orders 10 to 40, with Value1 holding the same number as text.
    for (int order : {10, 20, 30, 40})
        addLine(s, u"F"_s, u"T"_s, order, QString::number(order));
    s.setIndexName(u"Order"_s);
    // In the Order index, recNo 2 is order 30.
    s.setRecNo(2);
    QCOMPARE(s.fieldByName(u"Value1"_s)->asString(), u"30"_s);
    s.edit();
    // Order 1 moves the row to the front, and the cursor follows it to recNo 0.
    s.fieldByName(u"Order"_s)->setAsInteger(1);
    s.post();
    QCOMPARE(s.fieldByName(u"Value1"_s)->asString(), u"30"_s);
    QCOMPARE(s.recNo(), 0);
    s.next();
    QCOMPARE(s.fieldByName(u"Value1"_s)->asString(), u"10"_s);
    s.last();
    s.edit();
    // Orders become 1, 10, 15, 20, so the row of order 15 lands at recNo 2 and "20" follows it.
    s.fieldByName(u"Order"_s)->setAsInteger(15);
    s.post();
    QCOMPARE(s.recNo(), 2);
    QCOMPARE(s.fieldByName(u"Value1"_s)->asString(), u"40"_s);
    s.next();
    QCOMPARE(s.fieldByName(u"Value1"_s)->asString(), u"20"_s);
}

void TestDataset::defaultOrderNeverMovesRows()
{
    RecordSet s;
    defineValues(s);
    s.createDataSet();
    for (int order : {3, 1, 2})
        addLine(s, u"F"_s, u"T"_s, order, QString::number(order));
    // DEFAULT_ORDER keeps the order the rows were added: 3, 1, 2.
    s.setIndexName(u"DEFAULT_ORDER"_s);
    s.first();
    s.edit();
    s.fieldByName(u"Order"_s)->setAsInteger(99);
    // Changing both key fields still leaves the row at position 0 and the column order unchanged.
    s.fieldByName(u"FolderID"_s)->setAsString(u"Z"_s);
    s.post();
    QCOMPARE(s.recNo(), 0);
    QCOMPARE(column(s, u"Value1"_s), QStringList({u"3"_s, u"1"_s, u"2"_s}));
}

void TestDataset::deleteMovesToFollowingRow()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    for (const QString &name : {u"a"_s, u"b"_s, u"c"_s})
        addFolder(s, name, 1);
    s.setIndexName(u"FolderID"_s);
    // recNo 1 is "b". Deleting it lands on "c", the following row.
    s.setRecNo(1);
    s.deleteRecord();
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"c"_s);
    // "c" is the last row, so with no following row the cursor lands on "a".
    s.deleteRecord();
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"a"_s);
    s.deleteRecord();
    QVERIFY(s.isEmpty() && s.eof() && s.bof());
    // Delete and edit on an empty set both throw.
    QVERIFY_THROWS_EXCEPTION(KError, s.deleteRecord());
    QVERIFY_THROWS_EXCEPTION(KError, s.edit());
}

void TestDataset::findKeyAndLocate()
{
    RecordSet s;
    defineValues(s);
    s.createDataSet();
    // Two rows whose folders differ only in case, and one in "Home".
    addLine(s, u"Work"_s, u"Cars"_s, 2, u"second"_s);
    addLine(s, u"work"_s, u"Cars"_s, 1, u"first"_s);
    addLine(s, u"Home"_s, u"Cars"_s, 1, u"home"_s);
    QVERIFY_THROWS_EXCEPTION(KError, s.findKey({u"Work"_s})); // DEFAULT_ORDER has no key
    s.setIndexName(u"Order"_s);
    // The Order index matches "WORK" and "cars" with the stored "Work" and "Cars", so its key
    // comparison ignores case.
    QVERIFY(s.findKey({u"WORK"_s, u"cars"_s, 2}));
    QCOMPARE(s.fieldByName(u"Value1"_s)->asString(), u"second"_s);
    // With only the folder given, the first matching row in index order is found: order 1,
    // "first".
    QVERIFY(s.findKey({u"WORK"_s}));
    QCOMPARE(s.fieldByName(u"Value1"_s)->asString(), u"first"_s);
    // "Wor" is not a whole value, so nothing is found and the cursor stays where it was.
    QVERIFY(!s.findKey({u"Wor"_s}));
    QCOMPARE(s.fieldByName(u"Value1"_s)->asString(), u"first"_s);
    // "x" cannot be an integer for the Order part of the key, so it throws instead of returning
    // false.
    QVERIFY_THROWS_EXCEPTION(KError, s.findKey({u"Work"_s, u"Cars"_s, u"x"_s}));

    // An empty index name: locate below needs no index.
    s.setIndexName(QString());
    // CaseInsensitive lets "WORK" match the row stored as "work".
    QVERIFY(s.locate({u"FolderID"_s, u"Order"_s}, {u"WORK"_s, 1}, LocateOption::CaseInsensitive));
    QCOMPARE(s.fieldByName(u"Value1"_s)->asString(), u"first"_s);
    // Without the option the match is exact, and no row holds "WORK".
    QVERIFY(!s.locate({u"FolderID"_s}, {u"WORK"_s}));
    // PartialKey matches a prefix, so "HO" finds "home" regardless of case.
    QVERIFY(s.locate({u"Value1"_s}, {u"HO"_s}, LocateOption::CaseInsensitive | LocateOption::PartialKey));
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"Home"_s);
}

void TestDataset::eventsAndModifiedFlag()
{
    RecordSet s;
    defineFolders(s);
    QStringList calls;
    // Values set by onNewRecord are defaults and do not mark the row modified (see the check after
    // append).
    s.onNewRecord = [&](RecordSet &set) {
        calls << u"new"_s;
        set.fieldByName(u"Order"_s)->setAsInteger(set.recordCount() + 1);
        set.fieldByName(u"FolderID"_s)->setAsString(QString());
    };
    // Runs before the row is stored, so the trimmed name is what gets stored.
    s.onBeforePost = [&](RecordSet &set) {
        calls << u"post"_s;
        Field *f = set.fieldByName(u"FolderID"_s);
        f->setAsString(f->asString().trimmed());
    };
    s.onBeforeDelete = [&](RecordSet &set) { calls << u"delete "_s + set.fieldByName(u"FolderID"_s)->asString(); };
    s.onAfterDelete = [&](RecordSet &) { calls << u"deleted"_s; };
    s.createDataSet();

    s.append();
    QCOMPARE(s.fieldByName(u"Order"_s)->asInteger(), 1);
    QVERIFY(!s.isModified());
    // A user assignment sets the modified flag.
    s.fieldByName(u"FolderID"_s)->setAsString(u"  Work  "_s);
    QVERIFY(s.isModified());
    s.post();
    QVERIFY(!s.isModified());
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"Work"_s);
    s.edit();
    // edit() alone does not mark the row modified.
    QVERIFY(!s.isModified());
    s.deleteRecord();
    // The edit had no change, so no second "post" comes before the delete.
    QCOMPARE(calls, QStringList({u"new"_s, u"post"_s, u"delete Work"_s, u"deleted"_s}));
}

void TestDataset::eventExceptionsLeaveSetConsistent()
{
    RecordSet s;
    defineFolders(s);
    bool refusePost = true;
    bool refuseDelete = true;
    // The handler changes Notes before it throws.
    s.onBeforePost = [&](RecordSet &set) {
        set.fieldByName(u"Notes"_s)->setAsString(u"trimmed"_s);
        if (refusePost)
            throw KError(u"EFolderEmpty"_s);
    };
    s.onBeforeDelete = [&](RecordSet &) {
        if (refuseDelete)
            throw KError(u"refused"_s);
    };
    s.createDataSet();
    s.append();
    s.fieldByName(u"FolderID"_s)->setAsString(u"Work"_s);
    s.fieldByName(u"Order"_s)->setAsInteger(1);
    // A throw from onBeforePost keeps the row in Insert with the handler's change, and stores
    // nothing.
    QVERIFY_THROWS_EXCEPTION(KError, s.post());
    QCOMPARE(s.state(), RecordSet::State::Insert);
    QCOMPARE(s.fieldByName(u"Notes"_s)->asString(), u"trimmed"_s);
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"Work"_s);
    QCOMPARE(s.recordCount(), 0);
    refusePost = false;
    s.post();
    QCOMPARE(s.recordCount(), 1);
    // A throw from onBeforeDelete keeps the row and the cursor on it.
    QVERIFY_THROWS_EXCEPTION(KError, s.deleteRecord());
    QCOMPARE(s.recordCount(), 1);
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"Work"_s);
    refuseDelete = false;
    s.deleteRecord();
    QVERIFY(s.isEmpty());

    // A throw from onNewRecord makes append fail and leaves the set in Browse.
    s.onNewRecord = [](RecordSet &) { throw KError(u"no new rows"_s); };
    QVERIFY_THROWS_EXCEPTION(KError, s.append());
    QCOMPARE(s.state(), RecordSet::State::Browse);
}

void TestDataset::calculatedFields()
{
    RecordSet s;
    defineValues(s);
    Field *text = s.addCalcField(u"ValueTxt"_s, FieldKind::String, 250);
    int runs = 0;
    s.onCalcFields = [&](RecordSet &set) {
        ++runs;
        // Uses recNo, so the value depends on where the row sits in the current order.
        text->setAsString(set.fieldByName(u"Value1"_s)->asString() + u" : "_s + QString::number(set.recNo()));
    };
    s.createDataSet();
    addLine(s, u"F"_s, u"T"_s, 1, u"a"_s);
    addLine(s, u"F"_s, u"T"_s, 2, u"b"_s);
    s.first();
    QCOMPARE(text->asString(), u"a : 0"_s);
    QCOMPARE(text->asString(), u"a : 0"_s);
    QCOMPARE(runs, 1); // computed once per row read
    s.next();
    QCOMPARE(text->asString(), u"b : 1"_s);
    // valueAt reads another row's calculated value without moving the cursor, as the next check
    // shows.
    QCOMPARE(s.valueAt(0, text->index()), QVariant(u"a : 0"_s));
    QCOMPARE(s.valueAt(1, text->index()), QVariant(u"b : 1"_s));
    QCOMPARE(text->asString(), u"b : 1"_s);
    // A calculated field cannot be assigned from outside its handler.
    QVERIFY_THROWS_EXCEPTION(KError, text->setAsString(u"x"_s));
    s.edit();
    s.fieldByName(u"Value1"_s)->setAsString(u"c"_s);
    // Editing a source field recomputes the calculated one at once.
    QCOMPARE(text->asString(), u"c : 1"_s);
    s.cancel();
    // cancel restores "b", and the calculated value follows it.
    QCOMPARE(text->asString(), u"b : 1"_s);
}

void TestDataset::oldValueAndMerge()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    addFolder(s, u"Home"_s, 1);
    Field *name = s.fieldByName(u"FolderID"_s);
    QVERIFY(name->oldValue().isNull()); // inserted since the last merge
    s.mergeChangeLog();
    // Merging empties the change log, and the stored value becomes the old value.
    QCOMPARE(s.changeCount(), 0);
    QCOMPARE(name->oldValue(), QVariant(u"Home"_s));
    s.edit();
    name->setAsString(u"House"_s);
    QCOMPARE(name->oldValue(), QVariant(u"Home"_s));
    s.post();
    s.edit();
    name->setAsString(u"Hut"_s);
    s.post();
    QCOMPARE(name->oldValue(), QVariant(u"Home"_s)); // before all logged changes
    // Two posted edits make two logged changes.
    QCOMPARE(s.changeCount(), 2);
    s.mergeChangeLog();
    QCOMPARE(name->oldValue(), QVariant(u"Hut"_s));
}

void TestDataset::savePointsRollBackNewestFirst()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    s.setIndexName(u"FolderID"_s);
    addFolder(s, u"a"_s, 1);
    addFolder(s, u"b"_s, 2);
    // Merged first, so rolling back to start leaves an empty change log.
    s.mergeChangeLog();
    // savePoint returns a marker for the current log. The steps after it are: add "c", rename "a"
    // to "b2", then a second marker.
    const int start = s.savePoint();
    addFolder(s, u"c"_s, 3);
    QVERIFY(s.findKey({u"a"_s}));
    s.edit();
    s.fieldByName(u"FolderID"_s)->setAsString(u"b2"_s);
    s.post();
    const int middle = s.savePoint();
    QVERIFY(s.findKey({u"b"_s}));
    s.deleteRecord();
    // The name freed by the delete is taken again: undoing newest first keeps every step consistent.
    QVERIFY(s.findKey({u"b2"_s}));
    s.edit();
    s.fieldByName(u"FolderID"_s)->setAsString(u"b"_s);
    s.post();
    QCOMPARE(column(s, u"FolderID"_s), QStringList({u"b"_s, u"c"_s}));
    s.append();
    s.fieldByName(u"FolderID"_s)->setAsString(u"pending"_s);
    s.rollbackTo(middle); // also drops the unposted row
    QCOMPARE(s.state(), RecordSet::State::Browse);
    // Rolling back to middle brings back "b" and "b2", while "c" stays.
    QCOMPARE(column(s, u"FolderID"_s), QStringList({u"b"_s, u"b2"_s, u"c"_s}));
    s.rollbackTo(start);
    // Back to the state at start: "c" is gone and "b2" is "a" again.
    QCOMPARE(column(s, u"FolderID"_s), QStringList({u"a"_s, u"b"_s}));
    QCOMPARE(s.changeCount(), 0);
    s.setIndexName(u"DEFAULT_ORDER"_s);
    QCOMPARE(column(s, u"FolderID"_s), QStringList({u"a"_s, u"b"_s})); // deleted rows return to their place
    // The rows were merged before start, so they have an old value again.
    QVERIFY(s.findField(u"FolderID"_s)->oldValue().isValid());
}

void TestDataset::rollbackThroughCloneUndoesSetChanges()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    addFolder(s, u"a"_s, 1);
    s.mergeChangeLog();
    RecordSet clone;
    // The clone shares the rows and the change log with s.
    clone.cloneCursor(s);
    // Taken through the clone, it covers the changes made through s as well as the clone's own.
    const int point = clone.savePoint();
    addFolder(s, u"b"_s, 2);
    s.first();
    s.edit();
    s.fieldByName(u"Order"_s)->setAsInteger(7);
    s.post();
    clone.last();
    // In DEFAULT_ORDER the last row is "b", so only "a" remains, with its Order at 7.
    clone.deleteRecord();
    QCOMPARE(s.recordCount(), 1);
    clone.rollbackTo(point);
    // The rollback removes "b" and the delete of it, and returns "a" to Order 1.
    QCOMPARE(column(s, u"FolderID"_s), QStringList({u"a"_s}));
    QCOMPARE(column(s, u"Order"_s), QStringList({u"1"_s}));
    QCOMPARE(clone.recordCount(), 1);

    // The reverse direction: a point taken through s undoes an edit made through the clone.
    const int again = s.savePoint();
    clone.first();
    clone.edit();
    clone.fieldByName(u"FolderID"_s)->setAsString(u"z"_s);
    clone.post();
    s.rollbackTo(again);
    QCOMPARE(column(clone, u"FolderID"_s), QStringList({u"a"_s}));
}

void TestDataset::cloneRunsNoEventsAndHasOwnOrder()
{
    RecordSet s;
    defineFolders(s);
    int events = 0;
    s.onNewRecord = [&](RecordSet &) { ++events; };
    s.onBeforePost = [&](RecordSet &) { ++events; };
    s.onBeforeDelete = [&](RecordSet &) { ++events; };
    s.onAfterDelete = [&](RecordSet &) { ++events; };
    s.createDataSet();
    s.setIndexName(u"FolderID"_s);
    s.setFilter(u"FolderID <> 'x'"_s);
    RecordSet clone;
    clone.cloneCursor(s);
    // A clone copies neither the index nor the filter of its source.
    QCOMPARE(clone.indexName(), QString());
    QVERIFY(clone.filterText().isEmpty());
    addFolder(clone, u"b"_s, 1);
    addFolder(clone, u"a"_s, 2);
    addFolder(clone, u"x"_s, 3);
    clone.first();
    clone.edit();
    clone.fieldByName(u"Order"_s)->setAsInteger(5);
    clone.post();
    clone.last();
    clone.deleteRecord();
    // Three adds, an edit and a delete through the clone fire none of the handlers set on s.
    QCOMPARE(events, 0);
    // In DEFAULT_ORDER the last row was "x", so "b" and "a" are left in the order they were added.
    QCOMPARE(column(clone, u"FolderID"_s), QStringList({u"b"_s, u"a"_s}));
    // s reads the same rows in FolderID order.
    QCOMPARE(column(s, u"FolderID"_s), QStringList({u"a"_s, u"b"_s}));
    addFolder(s, u"c"_s, 4);
    // Adding through s runs its handlers: two events.
    QCOMPARE(events, 2);
    // The clone sees the row added through s.
    QCOMPARE(clone.recordCount(), 3);
}

void TestDataset::cursorsFollowChangesOfOtherCursors()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    for (const QString &name : {u"a"_s, u"b"_s, u"c"_s, u"d"_s})
        addFolder(s, name, 1);
    s.setIndexName(u"FolderID"_s);
    RecordSet other;
    other.cloneCursor(s);
    // other shows only a, b and c.
    other.setFilter(u"FolderID < 'd'"_s);
    QVERIFY(s.findKey({u"b"_s}));
    QVERIFY(other.locate({u"FolderID"_s}, {u"b"_s}));

    RecordSet writer;
    writer.cloneCursor(s);
    QVERIFY(writer.locate({u"FolderID"_s}, {u"b"_s}));
    // s and other were both on "b", and both move to "c", the following row.
    writer.deleteRecord();
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"c"_s);
    QCOMPARE(other.fieldByName(u"FolderID"_s)->asString(), u"c"_s);

    // The last visible row of a filtered cursor goes: it lands on the new last visible row.
    QVERIFY(other.locate({u"FolderID"_s}, {u"c"_s}));
    QVERIFY(writer.locate({u"FolderID"_s}, {u"c"_s}));
    writer.edit();
    writer.fieldByName(u"FolderID"_s)->setAsString(u"d2"_s);
    writer.post();
    // "d2" sorts after "d", so it leaves other's view. other is left with only "a" and lands
    // there.
    QCOMPARE(other.fieldByName(u"FolderID"_s)->asString(), u"a"_s);
    QCOMPARE(other.recordCount(), 1);
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"d2"_s); // followed its row to its new place

    // A row under edit that another cursor deletes: the edit ends.
    QVERIFY(s.findKey({u"a"_s}));
    s.edit();
    QVERIFY(writer.locate({u"FolderID"_s}, {u"a"_s}));
    writer.deleteRecord();
    // s was editing "a". Its edit ends and it moves to "d", which followed "a" in the index.
    QCOMPARE(s.state(), RecordSet::State::Browse);
    QCOMPARE(s.fieldByName(u"FolderID"_s)->asString(), u"d"_s);
    // other's only visible row was "a", so its view is now empty.
    QVERIFY(other.isEmpty());
    QVERIFY(other.eof());

    // A row under edit that another cursor moves out of the view: the edit goes on; a cancel leaves the row for
    // the one that took its place.
    addFolder(writer, u"a"_s, 1);
    // Brings "a" and "b" back inside other's filter.
    addFolder(writer, u"b"_s, 1);
    QVERIFY(other.locate({u"FolderID"_s}, {u"a"_s}));
    other.edit();
    QVERIFY(writer.locate({u"FolderID"_s}, {u"a"_s}));
    writer.edit();
    // Renamed to "z", the row leaves other's view while other is still editing it.
    writer.fieldByName(u"FolderID"_s)->setAsString(u"z"_s);
    writer.post();
    QCOMPARE(other.state(), RecordSet::State::Edit);
    QCOMPARE(other.recordCount(), 1);
    other.cancel();
    // After cancel, other is on "b", the only row left in its view.
    QCOMPARE(other.fieldByName(u"FolderID"_s)->asString(), u"b"_s);
    QCOMPARE(other.recNo(), 0);
}

void TestDataset::copyFieldValues_data()
{
    QTest::addColumn<QString>("exceptions");
    QTest::addColumn<int>("copied");
    QTest::addColumn<QStringList>("kept");
    // With no exceptions, all five Folders fields are copied.
    QTest::newRow("none") << QString() << 5 << QStringList();
    QTest::newRow("FolderID;Notes") << u"FolderID;Notes"_s << 3 << QStringList({u"FolderID"_s, u"Notes"_s});
    // Names in the list match regardless of case.
    QTest::newRow("lower case") << u"folderid;notes"_s << 3 << QStringList({u"FolderID"_s, u"Notes"_s});
    // Blanks and tabs around the list are ignored.
    QTest::newRow("blank-padded") << u"  FolderID;Notes \t"_s << 3 << QStringList({u"FolderID"_s, u"Notes"_s});
    QTest::newRow("FolderID") << u"FolderID"_s << 4 << QStringList({u"FolderID"_s});
    // The list is searched for "NAME;": a longer name ending in a field's name excludes that field too.
    QTest::newRow("substring") << u"MyOrder"_s << 4 << QStringList({u"Order"_s});
}

void TestDataset::copyFieldValues()
{
    QFETCH(QString, exceptions);
    QFETCH(int, copied);
    QFETCH(QStringList, kept);
    RecordSet from;
    defineFolders(from);
    from.createDataSet();
    from.append();
    from.fieldByName(u"FolderID"_s)->setAsString(u"Peer"_s);
    from.fieldByName(u"Order"_s)->setAsInteger(9);
    from.fieldByName(u"Notes"_s)->setAsString(u"peer notes"_s);
    from.fieldByName(u"UpdTime"_s)->setAsDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6)));
    // A fresh GUID, so it surely differs from the unset one in to.
    from.fieldByName(u"UID"_s)->setAsGuid(QUuid::createUuid());
    from.post();
    RecordSet to;
    defineFolders(to);
    to.createDataSet();
    // Left in Insert: the copy writes into the row being edited.
    to.append();
    to.fieldByName(u"FolderID"_s)->setAsString(u"Local"_s);
    to.fieldByName(u"Notes"_s)->setAsString(u"local notes"_s);
    to.fieldByName(u"Order"_s)->setAsInteger(1);
    // The current time differs from the 2024 time in from, so UpdTime is only equal when copied.
    to.fieldByName(u"UpdTime"_s)->setAsDateTime(QDateTime::currentDateTime());
    QCOMPARE(::copyFieldValues(&from, &to, exceptions), copied);
    for (int i = 0; i < from.fieldCount(); ++i) {
        const QString name = from.field(i)->name();
        // Each kept field was set to a different value on each side, so a skipped copy leaves them
        // different.
        if (kept.contains(name))
            QVERIFY(to.fieldByName(name)->value() != from.field(i)->value());
        else
            QCOMPARE(to.fieldByName(name)->value(), from.field(i)->value());
    }
    // A null set on either side copies nothing and returns 0.
    QCOMPARE(::copyFieldValues(nullptr, &to, exceptions), 0);
    QCOMPARE(::copyFieldValues(&from, nullptr, exceptions), 0);
}

void TestDataset::copyFieldValuesSkipsOtherKinds()
{
    RecordSet from;
    from.addField(u"FolderID"_s, FieldKind::String, 80);
    from.addField(u"Notes"_s, FieldKind::Memo);
    from.addField(u"Title"_s, FieldKind::String, 30);
    from.addField(u"Extra"_s, FieldKind::Integer);
    from.addCalcField(u"Shown"_s, FieldKind::String, 10);
    from.createDataSet();
    from.append();
    from.fieldByName(u"FolderID"_s)->setAsString(u"Peer"_s);
    from.fieldByName(u"Notes"_s)->setAsString(u"memo"_s);
    from.post(); // Title and Extra stay null
    RecordSet to;
    // A lower-case name still pairs with "FolderID", which is copied.
    to.addField(u"folderid"_s, FieldKind::String, 80);
    // Memo into String: the kinds differ, so Notes stays null.
    to.addField(u"Notes"_s, FieldKind::String, 80);
    // String into WideString: also a different kind, so it is skipped.
    to.addField(u"Title"_s, FieldKind::WideString, 30);
    // Shown is calculated on the from side and is not copied.
    to.addField(u"Shown"_s, FieldKind::String, 10);
    // Integer on both sides: the null from from replaces the 5 set below.
    Field *extra = to.addField(u"Extra"_s, FieldKind::Integer);
    to.createDataSet();
    to.append();
    extra->setAsInteger(5);
    QCOMPARE(::copyFieldValues(&from, &to, QString()), 2); // FolderID, and the null Extra
    QCOMPARE(to.fieldByName(u"FolderID"_s)->asString(), u"Peer"_s);
    QVERIFY(to.fieldByName(u"Notes"_s)->isNull());
    QVERIFY(to.fieldByName(u"Title"_s)->isNull());
    QVERIFY(extra->isNull());
}

// A loaded set builds the tree of a named index only when it is first used: until then every unique check, change,
// rollback and filter must give what a built tree gives.
void TestDataset::loadedIndexesAreBuiltWhenFirstUsed()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    std::vector<QList<QVariant>> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back({u"F%1"_s.arg(i), 10 - i, QVariant(), QVariant(), QVariant()});
    s.loadRows(rows);

    // A filter on the fields of an index not built yet finds its rows, case-insensitively as asked.
    RecordSet filtered;
    filtered.cloneCursor(s);
    // "f7" matches "F7", whose Order is 10 - 7 = 3.
    filtered.setFilter(u"FolderID = 'f7'"_s, FilterOption::CaseInsensitive);
    QCOMPARE(filtered.recordCount(), 1);
    QCOMPARE(filtered.fieldByName(u"Order"_s)->asInteger(), 3);
    // The clone is closed before the checks below, so they run without it.
    filtered.close();

    // Repeated keys are refused whether the check walks the rows or the tree built after a few checks.
    for (int attempt = 0; attempt < 8; ++attempt) {
        s.append();
        // "f0" to "f7" clash, ignoring case, with F0 to F7.
        s.fieldByName(u"FolderID"_s)->setAsString(u"f%1"_s.arg(attempt));
        s.fieldByName(u"Order"_s)->setAsInteger(50);
        QVERIFY_THROWS_EXCEPTION(KeyViolationError, s.post());
        // Each refused row is cancelled before the next attempt.
        s.cancel();
    }
    QCOMPARE(s.recordCount(), 10);

    // Changes made before the Order index is first used show in it, and so do those after.
    const int savePoint = s.savePoint();
    // Order 0 puts "G" first. Below, F5 is deleted and F2 moves to order 100.
    addFolder(s, u"G"_s, 0);
    QVERIFY(s.locate({u"FolderID"_s}, {u"F5"_s}));
    s.deleteRecord();
    QVERIFY(s.locate({u"FolderID"_s}, {u"F2"_s}));
    s.edit();
    s.fieldByName(u"Order"_s)->setAsInteger(100);
    s.post();
    RecordSet byOrder;
    byOrder.cloneCursor(s);
    byOrder.setIndexName(u"Order"_s);
    const auto order = [&] {
        QStringList names;
        for (byOrder.first(); !byOrder.eof(); byOrder.next())
            names << byOrder.fieldByName(u"FolderID"_s)->asString();
        return names;
    };
    // Order 0 is "G", orders 1 to 10 are F9 to F0 without F5, and F2 at 100 comes last.
    QCOMPARE(order(),
             QStringList({u"G"_s, u"F9"_s, u"F8"_s, u"F7"_s, u"F6"_s, u"F4"_s, u"F3"_s, u"F1"_s, u"F0"_s, u"F2"_s}));
    s.rollbackTo(savePoint);
    // The rollback restores F5, F2's order and the set without "G".
    QCOMPARE(order(),
             QStringList({u"F9"_s, u"F8"_s, u"F7"_s, u"F6"_s, u"F5"_s, u"F4"_s, u"F3"_s, u"F2"_s, u"F1"_s, u"F0"_s}));
}

// A loaded set has no DEFAULT_ORDER tree until a cursor asks for it: saves, unique checks and the tree built later
// read the rows in storage order, which deletions merged one at a time (taken out of it now and then) and rollbacks
// must leave as it was.
void TestDataset::storageOrderKeepsRowsThroughDeletesAndRollbacks()
{
    RecordSet s;
    defineFolders(s);
    s.createDataSet();
    std::vector<QList<QVariant>> rows;
    QStringList kept;
    // F0 to F39, each with Order i. The odd-numbered ones are the rows that will stay.
    for (int i = 0; i < 40; ++i) {
        rows.push_back({u"F%1"_s.arg(i), i, QVariant(), QVariant(), QVariant()});
        if (i % 2)
            kept << u"F%1"_s.arg(i);
    }
    s.loadRows(rows);
    s.setIndexName(u"Order"_s);
    // The even rows are deleted, each deletion merged at once.
    for (int i = 0; i < 40; i += 2) {
        QVERIFY(s.locate({u"Order"_s}, {i}));
        s.deleteRecord();
        s.mergeChangeLog();
    }
    QCOMPARE(s.recordCount(), 20);

    const int point = s.savePoint();
    // F1 is deleted and stays in the log.
    QVERIFY(s.locate({u"Order"_s}, {1}));
    s.deleteRecord();
    // Both names are free, because their rows are deleted, whether merged or not.
    addFolder(s, u"f0"_s, 100); // the name of a merged deletion
    addFolder(s, u"f1"_s, 101); // the name of a deletion still in the log
    QVERIFY(s.locate({u"Order"_s}, {3}));
    s.deleteRecord();
    RecordSet copy;
    defineFolders(copy);
    // A round trip through bytes reads the rows in storage order.
    copy.loadFromBytes(s.saveToBytes());
    copy.setIndexName(u"DEFAULT_ORDER"_s);
    // mid(2) drops F1 and F3, and the two new rows come last.
    QCOMPARE(column(copy, u"FolderID"_s), kept.mid(2) + QStringList({u"f0"_s, u"f1"_s}));

    s.rollbackTo(point);
    QCOMPARE(s.changeCount(), 0);
    RecordSet byStorage;
    byStorage.cloneCursor(s);
    byStorage.setIndexName(u"DEFAULT_ORDER"_s);
    // After the rollback F1 and F3 are back in their places, and f0 and f1 are gone.
    QCOMPARE(column(byStorage, u"FolderID"_s), kept);

    // Built now, DEFAULT_ORDER's tree follows further changes and their rollback.
    addFolder(s, u"G"_s, 200);
    // Order 5 is F5, which is kept[2].
    QVERIFY(s.locate({u"Order"_s}, {5}));
    s.deleteRecord();
    // F5 leaves and "G" comes last.
    QCOMPARE(column(byStorage, u"FolderID"_s), kept.mid(0, 2) + kept.mid(3) + QStringList({u"G"_s}));
    s.rollbackTo(point);
    QCOMPARE(column(byStorage, u"FolderID"_s), kept);
    QCOMPARE(byStorage.recordCount(), 20);
}

// The first few unique checks of a loaded set walk its rows instead of building the index: a GUID held by a row
// is refused, one whose row is deleted (merged or not) is free.
void TestDataset::uniqueGuidsCheckedAgainstLiveRows()
{
    RecordSet s;
    defineValues(s);
    s.createDataSet();
    QList<QUuid> uids;
    std::vector<QList<QVariant>> rows;
    for (int i = 0; i < 6; ++i) {
        uids << QUuid::createUuid();
        // A Values row of eight entries, with the GUID in the last one.
        rows.push_back({u"F"_s, u"T"_s, i, u"v%1"_s.arg(i), QVariant(), QVariant(), QVariant(), uids.last()});
    }
    s.loadRows(rows);
    const auto addWithUid = [&](const QUuid &uid) {
        s.append();
        s.fieldByName(u"Order"_s)->setAsInteger(9);
        s.fieldByName(u"UID"_s)->setAsGuid(uid);
        s.post();
    };
    // The GUIDs of the first and last rows are held by live rows and refused.
    for (const QUuid &uid : {uids.at(0), uids.at(5)}) {
        QVERIFY_THROWS_EXCEPTION(KeyViolationError, addWithUid(uid));
        s.cancel();
    }
    // The row with Order 2 is deleted and merged, and the row with Order 3 is deleted but not
    // merged; both GUIDs are then free.
    QVERIFY(s.locate({u"Order"_s}, {2}));
    s.deleteRecord();
    s.mergeChangeLog();
    QVERIFY(s.locate({u"Order"_s}, {3}));
    s.deleteRecord();
    addWithUid(uids.at(2));
    addWithUid(uids.at(3));
    // Six loaded, less two deleted, plus two added.
    QCOMPARE(s.recordCount(), 6);
}

void TestDataset::loadRowsAndForEachRow()
{
    RecordSet posted;
    defineFolders(posted);
    posted.createDataSet();
    addFolder(posted, u"Work"_s, 2);
    // A 100-character name, longer than the field stores.
    addFolder(posted, QString(100, u'x'), 1);
    posted.mergeChangeLog();

    RecordSet loaded;
    defineFolders(loaded);
    Field *notes = loaded.addCalcField(u"Note"_s, FieldKind::String, 10);
    loaded.createDataSet();
    // Fills FolderID and Order, and gives the calculated field a value that loading ignores.
    const auto row = [&](const QVariant &id, int order) {
        QList<QVariant> values(loaded.fieldCount());
        values[0] = id;
        values[1] = order;
        values[notes->index()] = u"ignored"_s;
        return values;
    };
    loaded.loadRows({row(u"Work"_s, 2), row(QString(100, u'x'), 1)});
    QCOMPARE(loaded.saveToBytes(), posted.saveToBytes()); // the long name cut as an assignment cuts it
    QCOMPARE(loaded.changeCount(), 0);

    // A null FolderID is refused.
    QVERIFY_THROWS_EXCEPTION(KError, loaded.loadRows({row(QVariant(), 3)}));
    // "a" and "A" clash, ignoring case. After either refusal the set is unchanged.
    QVERIFY_THROWS_EXCEPTION(KError, loaded.loadRows({row(u"a"_s, 1), row(u"A"_s, 2)}));
    QCOMPARE(loaded.saveToBytes(), posted.saveToBytes());

    loaded.setIndexName(u"Order"_s);
    // Kept so the check at the end can show that forEachRow does not move the cursor.
    const int at = loaded.recNo();
    QStringList names;
    loaded.forEachRow([&](const QList<QVariant> &values) {
        // Calculated fields come through forEachRow as invalid values.
        QVERIFY(!values.at(notes->index()).isValid());
        names.append(values.at(0).toString() + QString::number(values.at(1).toInt()));
    });
    // In Order index order, the stored name cut to 80 characters (order 1) comes before "Work"
    // (order 2).
    QCOMPARE(names, QStringList({QString(80, u'x') + u"1"_s, u"Work2"_s}));
    QCOMPARE(loaded.recNo(), at);
}

// Rows read as stored blocks and built back value by value load as the rows they came from; a row without a
// required value is refused and the set keeps its rows.
void TestDataset::storedRowsCopiedWhole()
{
    RecordSet posted;
    defineFolders(posted);
    posted.createDataSet();
    addFolder(posted, u"Work"_s, 2);
    addFolder(posted, u"\u03a9mega"_s, 1);
    addFolder(posted, u"Odd"_s, 3);
    posted.mergeChangeLog();

    // Positions in the stored block, used to pick which values to rebuild.
    const int id = posted.fieldByName(u"FolderID"_s)->storedIndex();
    const int order = posted.fieldByName(u"Order"_s)->storedIndex();
    const qsizetype count = posted.fieldDefs().size();
    // Holds what the rebuilt rows are built into, and goes to copied together with them.
    auto arena = std::make_unique<Arena>();
    std::vector<RowValues> rows;
    RowValues::Builder builder;
    posted.forEachStoredRow([&](const RowValues &values) {
        // Each row is started with the full field count, and its values are added in field order.
        builder.start(count);
        for (qsizetype i = 0; i < count; ++i) {
            if (i == id)
                builder.addText(values.text(i).toString());
            else if (i == order)
                builder.addInteger(values.integer(i));
            else
                builder.addNull();
        }
        // The finished row is built into the arena.
        rows.push_back(builder.finish(arena.get()));
    });
    RecordSet copied;
    defineFolders(copied);
    copied.createDataSet();
    copied.loadStoredRows(std::move(rows), std::move(arena));
    // The rebuilt rows must save to exactly the bytes of the source.
    QCOMPARE(copied.saveToBytes(), posted.saveToBytes());

    std::vector<RowValues> missing;
    builder.start(count);
    for (qsizetype i = 0; i < count; ++i)
        builder.addNull();
    // An all-null row finished without an arena.
    missing.push_back(builder.finish(nullptr));
    // Required FolderID and Order are null, so the load throws and the rows already held stay as
    // they were.
    QVERIFY_THROWS_EXCEPTION(KError, copied.loadStoredRows(std::move(missing), nullptr));
    QCOMPARE(copied.saveToBytes(), posted.saveToBytes());
}

// Creates a QCoreApplication without a GUI and runs every slot of TestDataset.
QTEST_GUILESS_MAIN(TestDataset)
#include "test_dataset.moc"
