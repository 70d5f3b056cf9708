#pragma once

#include "dataset/RecordSet.h"
#include "store/LineText.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <memory>

class StoreSets;

// What the user typed, ready to be matched: words separated by blanks, each compared without regard to letter case
// or accents ("acao" finds "Ação"). A text matches a word when the word occurs anywhere in it; every character,
// the apostrophe and the asterisk included, stands for itself.
class SearchQuery
{
public:
    SearchQuery() = default;
    explicit SearchQuery(const QString &text);
    explicit SearchQuery(const QStringList &words);

    // Whether no word is left once blanks and accents alone are dropped: such a query finds nothing.
    bool isEmpty() const { return m_words.isEmpty(); }
    const QStringList &words() const { return m_words; }

    // Whether every word occurs in at least one of the texts (the texts of one item).
    bool matches(std::initializer_list<QAnyStringView> texts) const;
    // The places of the words in a text, as (start, length) in the text's own code units, sorted, overlaps joined:
    // what a window highlights.
    QList<std::pair<qsizetype, qsizetype>> matchedRanges(QStringView text) const;

    // The form in which texts are compared: lower case, accents and other combining marks dropped.
    static QString fold(QStringView text);

private:
    QStringList m_words; // folded
};

// Narrows a search to one folder, to tables of one name, or to one table; an empty name narrows nothing. Names
// compare without regard to letter case, as the store's keys do.
struct SearchScope
{
    QString folder;
    QString table;
};

// One thing found: a folder (by its name or notes), a table (by its name, notes or column titles), or a line (by
// any of its three values). A hit names its row and holds none of its other texts: a search over a large store
// finds many lines, and a SearchHitReader reads the texts of the few that are shown.
struct SearchHit
{
    enum class Kind { Folder, Table, Line };
    Kind kind = Kind::Line;
    QString folder;
    QString table; // empty for a folder
    QUuid uid;
};
// Hits are many: the lists that hold them move them as plain memory when they grow.
Q_DECLARE_TYPEINFO(SearchHit, Q_RELOCATABLE_TYPE);

// The texts of a hit other than its names.
struct SearchHitTexts
{
    QString notes;    // of a folder or a table
    LineValues texts; // a table's column titles, a line's values
};

// Reads the texts of hits as the store holds them now, through cursors of its own that leave the store's sets
// where they are. A hit whose row is gone reads as empty texts.
class SearchHitReader
{
public:
    explicit SearchHitReader(StoreSets &store);
    ~SearchHitReader();
    SearchHitReader(const SearchHitReader &) = delete;
    SearchHitReader &operator=(const SearchHitReader &) = delete;

    SearchHitTexts read(const SearchHit &hit);

private:
    RecordSet m_folders; // by name
    RecordSet m_tables;  // by folder and name
    RecordSet m_lines;   // by UID
};

// One search over the record store: the folders that match, then the tables, then the lines, each in the order the
// windows show them (folders and tables by name, lines by table and Order). It reads through second cursors of its
// own and never changes the store, its sets' current rows or their state. The hits come in portions so that a
// window can show the first ones at once and stay responsive while the rest are found.
class StoreSearch
{
public:
    StoreSearch(StoreSets &store, SearchQuery query, const SearchScope &scope = {});
    ~StoreSearch();
    StoreSearch(const StoreSearch &) = delete;
    StoreSearch &operator=(const StoreSearch &) = delete;

    // Appends further hits to `hits` until `maxHits` more were added (none: no limit), the deadline has passed or
    // every row was seen. Returns whether rows are left to look at.
    bool fetch(QList<SearchHit> &hits, qsizetype maxHits = -1, QDeadlineTimer deadline = QDeadlineTimer::Forever);
    bool atEnd() const { return m_stage == Stage::Done; }

    // Every hit at once.
    static QList<SearchHit> findAll(StoreSets &store, const SearchQuery &query, const SearchScope &scope = {});

private:
    enum class Stage { Folders, Tables, Lines, Done };

    void startStage();
    bool inScope() const;
    // The hit of the cursor's current row, or nothing.
    bool matchFolder(SearchHit &hit);
    bool matchTable(SearchHit &hit);
    bool matchLine(SearchHit &hit);
    // Reuses the previous hit's copy of an equal name, so that many hits share one string.
    QString shared(QAnyStringView name, QString &last) const;

    StoreSets &m_store;
    SearchQuery m_query;
    SearchScope m_scope;
    Stage m_stage = Stage::Folders;
    std::unique_ptr<RecordSet> m_cursor;
    // The cursor's fields; texts are a table's column titles or a line's values.
    struct
    {
        Field *folder = nullptr, *table = nullptr, *notes = nullptr, *uid = nullptr;
        std::array<Field *, 3> texts{};
    } m_fields;
    QString m_lastFolder;
    QString m_lastTable;
};
