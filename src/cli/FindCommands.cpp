/*
 * Implements find: the arguments are split into search words and an optional folder and table
 * scope, then printHits checks the owner, checks that the scope exists and pulls hits from
 * StoreSearch in portions, printing each as a TAB-separated line at once. The store is never
 * saved. The grep-like exit codes come from printHits' result and from turning any KError into
 * CliUsageError.
 */
#include "cli/FindCommands.h"

#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "env/KError.h"
#include "env/Translation.h"
#include "store/StoreSearch.h"

#include <climits>

namespace {

constexpr int kFound = 0;
constexpr int kNothingFound = 1;

const char kUsage[] = "find WORD... [--folder NAME] [--table NAME]  print the folders, tables and lines holding "
                      "every word";

CliUsageError usageError()
{
    return CliUsageError(QStringLiteral("usage: kestrin-cli ") + QString::fromLatin1(kUsage));
}

QString hitLine(const SearchHit &hit, SearchHitReader &reader)
{
    switch (hit.kind) {
    case SearchHit::Kind::Folder:
        return escapeValue(hit.folder);
    case SearchHit::Kind::Table:
        return escapeValue(hit.folder) + u'\t' + escapeValue(hit.table);
    // Folder and table hits print only their names; a line hit falls through to read its three
    // values through the reader.
    case SearchHit::Kind::Line:
        break;
    }
    const LineValues values = reader.read(hit).texts;
    return escapeValue(hit.folder) + u'\t' + escapeValue(hit.table) + u'\t' + escapeValue(values[0]) + u'\t'
           + escapeValue(values[1]) + u'\t' + escapeValue(values[2]);
}

// Prints the hits as they are found, a portion at a time; true when there was one.
bool printHits(const SearchQuery &query, const SearchScope &scope)
{
    CliSession session;
    session.checkOwner();
    // Reading must not create a store that was never made: it holds nothing to find.
    if (!CliSession::storeExists())
        return false;
    RecordStore &store = session.openStore();
    if (!scope.folder.isEmpty() && !scope.table.isEmpty())
        session.goToTable(scope.folder, scope.table);
    else if (!scope.folder.isEmpty())
        session.goToFolder(scope.folder);
    else if (!scope.table.isEmpty()
             && !RecordStore::valueExists(store.tableSet,
                                          QStringLiteral("TableID = ") + RecordStore::quotedName(scope.table),
                                          FilterOption::CaseInsensitive))
        throw KError(translated(QStringLiteral("ENoTableNamed")) + QStringLiteral(" \"") + scope.table
                     + QStringLiteral("\"."));

    constexpr qsizetype kPortion = 256;
    StoreSearch search(store, query, scope);
    SearchHitReader reader(store);
    bool found = false;
    QList<SearchHit> hits;
    bool more = true;
    while (more) {
        hits.clear();
        // Hits are fetched 256 at a time and printed before the next fetch; the loop ends when
        // fetch reports no more.
        more = search.fetch(hits, kPortion);
        for (const SearchHit &hit : hits)
            printLine(hitLine(hit, reader));
        found = found || !hits.isEmpty();
    }
    // Nothing saves the store: it was only read.
    return found;
}

int find(const QStringList &args)
{
    QStringList words;
    SearchScope scope;
    bool options = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // Once "--" is seen, everything after it is a word, even "--folder".
        if (!options || !arg.startsWith(QStringLiteral("--"))) {
            words << arg;
            continue;
        }
        if (arg == QStringLiteral("--")) {
            options = false;
            continue;
        }
        QString *target = arg == QStringLiteral("--folder")  ? &scope.folder
                          : arg == QStringLiteral("--table") ? &scope.table
                                                             : nullptr;
        // A scope switch without a following value, or with a blank one, is a usage error, as is
        // any other argument starting with "--".
        if (!target || i + 1 == args.size() || args.at(i + 1).trimmed().isEmpty())
            throw usageError();
        *target = args.at(++i);
    }
    const SearchQuery query(words);
    // An empty query, such as one from no words at all, is a usage error.
    if (query.isEmpty())
        throw usageError();

    try {
        return printHits(query, scope) ? kFound : kNothingFound;
    } catch (const KError &e) {
        // As with grep, a failure ends like a usage error, never like "nothing found".
        throw CliUsageError(e.message());
    }
}

} // namespace

QList<CliCommand> findCommands()
{
    return {{QStringLiteral("find"), QString::fromLatin1(kUsage), 0, INT_MAX, find}};
}
