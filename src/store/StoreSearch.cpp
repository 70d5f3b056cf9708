/*
 * Matches a search query against the store's folder, table and line sets. Every text goes through
 * a 65536-entry fold table built on first use, and findFolded walks the original text unit by unit
 * through it, so matches report positions in the unfolded text. StoreSearch passes through the
 * stages Folders, Tables and Lines, opening one cloned cursor per stage that the scope narrows.
 * Each fetch stops at a hit limit or a deadline and resumes at the next row on the next call.
 * SearchHitReader later reads the texts of chosen hits by key through cursors of its own.
 */
#include "store/StoreSearch.h"

#include "env/TextFormat.h"
#include "store/StoreSets.h"

#include <QRegularExpression>

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

// Hangul syllables decompose into their letters, which are no accents: they stay whole.
constexpr char16_t kHangulFirst = 0xAC00;
constexpr char16_t kHangulLast = 0xD7A3;

// Every UTF-16 code unit folded: its lower-case form without accents, or 0 for a combining mark, which matching
// skips. Surrogates stay as they are, so characters beyond the first plane match exactly.
class FoldTable
{
public:
    // Folds all 65536 units once (131072 bytes), so each lookup during a search is one index.
    FoldTable()
        : m_units(0x10000)
    {
        for (char32_t c = 0; c < 0x10000; ++c)
            m_units[c] = foldUnit(char16_t(c));
    }
    char16_t operator[](char16_t c) const { return m_units[c]; }

private:
    static bool isMark(QChar c)
    {
        const QChar::Category category = c.category();
        return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
               || category == QChar::Mark_Enclosing;
    }

    // Follows decompositions up to four levels, keeping the first character each time, and then
    // case-folds. For example, 'Ç' decomposes canonically into 'C' and a combining cedilla, and
    // 'C' folds to 'c'. A compatibility decomposition into several characters stops the walk, so
    // that character is folded as it is.
    static char16_t foldUnit(char16_t unit)
    {
        QChar c(unit);
        if (c.isSurrogate() || (unit >= kHangulFirst && unit <= kHangulLast))
            return unit;
        // 0 is the skip marker, so NUL itself is skipped like a mark.
        if (unit == 0 || isMark(c))
            return 0;
        // A canonical decomposition is a base character followed by marks; a compatibility one counts only when it
        // is a single character (a wide or narrow form, a letter of a font).
        for (int depth = 0; depth < 4 && c.decompositionTag() != QChar::NoDecomposition; ++depth) {
            const QString parts = c.decomposition();
            if (parts.isEmpty() || parts.front().isSurrogate()
                || (c.decompositionTag() != QChar::Canonical && parts.size() != 1))
                break;
            c = parts.front();
        }
        const char16_t folded = c.toCaseFolded().unicode();
        // A fold that yields 0 or a mark would drop a base character, so the unit is kept
        // unchanged instead.
        return folded == 0 || isMark(QChar(folded)) ? unit : folded;
    }

    std::vector<char16_t> m_units;
};

const FoldTable &foldTable()
{
    static const FoldTable table;
    return table;
}

// A code unit of a UTF-16 or a Latin-1 text.
char16_t unit(QChar c)
{
    return c.unicode();
}
// Latin-1 bytes go through uchar so that units 0x80 and above index the table as 128–255 and not
// as negative numbers.
char16_t unit(char c)
{
    return uchar(c);
}

// Where the folded word first occurs in text (a QStringView or a QLatin1StringView) at or after `from`, or -1.
// `end` receives the end of the occurrence in the text, combining marks that follow it included.
template<typename View>
qsizetype findFolded(const FoldTable &fold, View text, QStringView word, qsizetype from, qsizetype *end)
{
    // For each start whose folded unit equals the word's first unit, j advances through the text
    // and k through the word, skipping units that fold to 0. For example, "aca" against "Ac" +
    // combining cedilla + "a" matches with i=0: the cedilla at j=2 is skipped, k reaches 3, and
    // end is 4. The word is never empty here, because foldedWords drops empty words.
    const auto *t = text.data();
    const qsizetype size = text.size();
    const char16_t *w = word.utf16();
    const qsizetype length = word.size();
    for (qsizetype i = from; i < size; ++i) {
        if (fold[unit(t[i])] != w[0])
            continue;
        qsizetype j = i + 1;
        qsizetype k = 1;
        while (k < length && j < size) {
            const char16_t f = fold[unit(t[j])];
            if (f == 0) {
                ++j;
                continue;
            }
            if (f != w[k])
                break;
            ++j;
            ++k;
        }
        if (k == length) {
            // Trailing marks join the occurrence, so a highlight of "e" also covers an accent
            // written as a separate combining mark after it.
            while (j < size && fold[unit(t[j])] == 0)
                ++j;
            if (end)
                *end = j;
            return i;
        }
        if (j == size)
            return -1; // the text ended inside a partial match: no later start can match either
    }
    return -1;
}

// Words equal once folded are kept once: "Café cafe" gives the single word "cafe", so no word is
// checked or highlighted twice.
QStringList foldedWords(const QStringList &words)
{
    QStringList folded;
    for (const QString &word : words) {
        const QString f = SearchQuery::fold(word);
        if (!f.isEmpty() && !folded.contains(f))
            folded.append(f);
    }
    return folded;
}

} // namespace

// ---- SearchQuery ----

SearchQuery::SearchQuery(const QString &text)
    : SearchQuery(QStringList{text})
{
}

SearchQuery::SearchQuery(const QStringList &words)
{
    // A word given with blanks inside (an argument of the command line) is several words.
    QStringList split;
    // Splits on runs of whitespace and of any code point from U+0000 to U+0020.
    for (const QString &word : words)
        split += word.split(QRegularExpression(QStringLiteral("[\\s\\x{0}-\\x{20}]+")), Qt::SkipEmptyParts);
    m_words = foldedWords(split);
}

QString SearchQuery::fold(QStringView text)
{
    const FoldTable &table = foldTable();
    QString folded;
    folded.reserve(text.size());
    for (const QChar c : text) {
        // Units that fold to 0 are left out, so a word made only of marks folds to empty and
        // foldedWords drops it.
        if (const char16_t f = table[c.unicode()])
            folded.append(QChar(f));
    }
    return folded;
}

bool SearchQuery::matches(std::initializer_list<QAnyStringView> texts) const
{
    // An empty query matches nothing, not everything.
    if (m_words.isEmpty())
        return false;
    const FoldTable &table = foldTable();
    for (const QString &word : m_words) {
        // Each word needs to occur in only one of the texts, not all in the same one: "red box"
        // matches a table named "Red" whose notes say "box".
        const bool found = std::any_of(texts.begin(), texts.end(), [&](QAnyStringView text) {
            return text.visit([&](auto view) {
                // UTF-8 views are first converted to a QString, because findFolded reads single
                // code units through the table; Latin-1 and UTF-16 views are scanned in place.
                if constexpr (std::is_same_v<decltype(view), QUtf8StringView>)
                    return findFolded(table, QStringView(view.toString()), word, 0, nullptr) >= 0;
                else
                    return findFolded(table, view, word, 0, nullptr) >= 0;
            });
        });
        if (!found)
            return false;
    }
    return true;
}

QList<std::pair<qsizetype, qsizetype>> SearchQuery::matchedRanges(QStringView text) const
{
    const FoldTable &table = foldTable();
    QList<std::pair<qsizetype, qsizetype>> spans; // (start, end)
    for (const QString &word : m_words) {
        qsizetype end = 0;
        // The next search starts at at + 1, not at end, so overlapping occurrences are all found:
        // "aa" in "aaa" gives spans (0,2) and (1,3).
        for (qsizetype at = findFolded(table, text, word, 0, &end); at >= 0;
             at = findFolded(table, text, word, at + 1, &end))
            spans.append({at, end});
    }
    std::sort(spans.begin(), spans.end());
    QList<std::pair<qsizetype, qsizetype>> ranges;
    // Sorted spans merge while a start lies at or before the current range's end, as (start,
    // length): (0,2) and then (1,3) give the range (0,2), then (0,3), since 1 ≤ 0+2 and the length
    // becomes max(2, 3-0).
    for (const auto &[start, end] : spans) {
        if (!ranges.isEmpty() && start <= ranges.last().first + ranges.last().second)
            ranges.last().second = std::max(ranges.last().second, end - ranges.last().first);
        else
            ranges.append({start, end - start});
    }
    return ranges;
}

// ---- StoreSearch ----

StoreSearch::StoreSearch(StoreSets &store, SearchQuery query, const SearchScope &scope)
    : m_store(store)
    , m_query(std::move(query))
    , m_scope{trimControl(scope.folder), trimControl(scope.table)}
{
    // Starting at Done makes fetch return false at once and findAll return no hits.
    if (m_query.isEmpty() || !m_store.folderSet.isActive())
        m_stage = Stage::Done;
}

StoreSearch::~StoreSearch() = default;

QList<SearchHit> StoreSearch::findAll(StoreSets &store, const SearchQuery &query, const SearchScope &scope)
{
    QList<SearchHit> hits;
    StoreSearch(store, query, scope).fetch(hits);
    return hits;
}

void StoreSearch::startStage()
{
    RecordSet *source = nullptr;
    QString index;
    QVariantList key;
    // The key holds the scope's names in the order of the index's leading fields: the folder
    // alone, or the folder and the table for tables and lines. A table name without a folder
    // cannot lead the key, so inScope compares it instead.
    if (!m_scope.folder.isEmpty())
        key << m_scope.folder;
    switch (m_stage) {
    case Stage::Folders:
        source = &m_store.folderSet;
        index = QStringLiteral("FolderID");
        break;
    case Stage::Tables:
        source = &m_store.tableSet;
        index = QStringLiteral("TableID");
        if (!key.isEmpty() && !m_scope.table.isEmpty())
            key << m_scope.table;
        break;
    case Stage::Lines:
        source = &m_store.lineSet;
        index = QStringLiteral("Order");
        if (!key.isEmpty() && !m_scope.table.isEmpty())
            key << m_scope.table;
        break;
    case Stage::Done:
        return;
    }
    // fetch has reset the previous stage's cursor before this call, so only one clone is alive at
    // a time.
    m_cursor = std::make_unique<RecordSet>();
    m_cursor->cloneCursor(*source);
    m_cursor->setIndexName(index);
    if (!key.isEmpty())
        m_cursor->setRange(key, key);
    m_cursor->first();

    // Not every set has every field: folders have no TableID or titles, and lines have no Notes.
    // Each match function reads only the fields its own set declares.
    const auto field = [this](const char16_t *name) { return m_cursor->findField(QString::fromUtf16(name)); };
    const bool lines = m_stage == Stage::Lines;
    m_fields.folder = field(u"FolderID");
    m_fields.table = field(u"TableID");
    m_fields.notes = field(u"Notes");
    m_fields.texts = {field(lines ? u"Value1" : u"Col1Title"), field(lines ? u"Value2" : u"Col2Title"),
                      field(lines ? u"Value3" : u"Col3Title")};
    m_fields.uid = field(u"UID");
}

bool StoreSearch::fetch(QList<SearchHit> &hits, qsizetype maxHits, QDeadlineTimer deadline)
{
    // The clock is read every so many rows: reading it costs more than looking at one row.
    constexpr int kRowsBetweenClockReads = 64;
    qsizetype added = 0;
    int rows = 0;
    while (m_stage != Stage::Done && (maxHits < 0 || added < maxHits)) {
        if (!m_cursor) {
            // Tables of a name hold no folder.
            if (m_stage == Stage::Folders && !m_scope.table.isEmpty()) {
                m_stage = Stage::Tables;
                continue;
            }
            startStage();
        }
        // The stage advances by its number, which depends on the enum order Folders, Tables,
        // Lines, Done; the next pass through the loop opens the new stage's cursor.
        if (m_cursor->eof()) {
            m_cursor.reset();
            m_stage = Stage(int(m_stage) + 1);
            continue;
        }
        SearchHit hit;
        const bool found = m_stage == Stage::Folders  ? matchFolder(hit)
                           : m_stage == Stage::Tables ? matchTable(hit)
                                                      : matchLine(hit);
        if (found) {
            hits.append(std::move(hit));
            ++added;
        }
        // The cursor advances after every row, matched or not, so a fetch stopped by maxHits
        // resumes at the following row. With maxHits 0 the loop never runs.
        m_cursor->next();
        // The deadline is checked only every 64 rows, so even an expired deadline lets a fetch
        // look at 64 rows before it returns.
        if (++rows == kRowsBetweenClockReads) {
            rows = 0;
            if (deadline.hasExpired())
                break;
        }
    }
    return m_stage != Stage::Done;
}

bool StoreSearch::inScope() const
{
    // A folder given narrows by the cursor's range; a table name alone is compared here.
    return m_scope.table.isEmpty() || !m_scope.folder.isEmpty()
           || QAnyStringView::compare(m_fields.table->asTextView(), m_scope.table, Qt::CaseInsensitive) == 0;
}

QString StoreSearch::shared(QAnyStringView name, QString &last) const
{
    // Equal names return the stored QString, so consecutive line hits of one table share one
    // implicitly shared buffer. Lines come in (folder, table, Order) order, which makes these runs
    // long.
    if (name != last)
        last = name.toString();
    return last;
}

bool StoreSearch::matchFolder(SearchHit &hit)
{
    if (!m_query.matches({m_fields.folder->asTextView(), m_fields.notes->asTextView()}))
        return false;
    hit.kind = SearchHit::Kind::Folder;
    // A folder hit leaves table empty.
    hit.folder = m_fields.folder->asString();
    hit.uid = m_fields.uid->asGuid();
    return true;
}

bool StoreSearch::matchTable(SearchHit &hit)
{
    if (!inScope())
        return false;
    if (!m_query.matches({m_fields.table->asTextView(), m_fields.notes->asTextView(), m_fields.texts[0]->asTextView(),
                          m_fields.texts[1]->asTextView(), m_fields.texts[2]->asTextView()}))
        return false;
    hit.kind = SearchHit::Kind::Table;
    hit.folder = m_fields.folder->asString();
    hit.table = m_fields.table->asString();
    hit.uid = m_fields.uid->asGuid();
    return true;
}

bool StoreSearch::matchLine(SearchHit &hit)
{
    if (!inScope())
        return false;
    if (!m_query.matches({m_fields.texts[0]->asTextView(), m_fields.texts[1]->asTextView(),
                          m_fields.texts[2]->asTextView()}))
        return false;
    hit.kind = SearchHit::Kind::Line;
    hit.folder = shared(m_fields.folder->asTextView(), m_lastFolder);
    hit.table = shared(m_fields.table->asTextView(), m_lastTable);
    hit.uid = m_fields.uid->asGuid();
    return true;
}

// ---- SearchHitReader ----

SearchHitReader::SearchHitReader(StoreSets &store)
{
    // Folders are looked up by name, tables by folder and name, and lines by UID, since line
    // values are not unique. A set that is not active leaves its cursor inactive, and read checks
    // for that.
    const std::initializer_list<std::tuple<RecordSet *, RecordSet *, const char16_t *>> cursors{
        {&m_folders, &store.folderSet, u"FolderID"},
        {&m_tables, &store.tableSet, u"TableID"},
        {&m_lines, &store.lineSet, u"UID"}};
    for (const auto &[cursor, source, index] : cursors) {
        if (!source->isActive())
            continue;
        cursor->cloneCursor(*source);
        cursor->setIndexName(QString::fromUtf16(index));
    }
}

SearchHitReader::~SearchHitReader() = default;

// Each kind finds its row by key; when the cursor is inactive or the key is missing, the fields
// stay default-empty.
SearchHitTexts SearchHitReader::read(const SearchHit &hit)
{
    SearchHitTexts read;
    const auto text = [](RecordSet &set, const char16_t *field) {
        return set.fieldByName(QString::fromUtf16(field))->asString();
    };
    switch (hit.kind) {
    case SearchHit::Kind::Folder:
        if (m_folders.isActive() && m_folders.findKey({hit.folder}))
            read.notes = text(m_folders, u"Notes");
        break;
    case SearchHit::Kind::Table:
        if (m_tables.isActive() && m_tables.findKey({hit.folder, hit.table})) {
            read.notes = text(m_tables, u"Notes");
            read.texts = {text(m_tables, u"Col1Title"), text(m_tables, u"Col2Title"), text(m_tables, u"Col3Title")};
        }
        break;
    case SearchHit::Kind::Line:
        if (m_lines.isActive() && m_lines.findKey({hit.uid}))
            read.texts = {text(m_lines, u"Value1"), text(m_lines, u"Value2"), text(m_lines, u"Value3")};
        break;
    }
    return read;
}
