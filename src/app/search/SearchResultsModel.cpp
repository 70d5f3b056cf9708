/*
 * Holds the hits of one search as a flat list and turns each into what the delegate draws: a
 * display text, a caption of where the hit lives, a detail line, an icon, and the query's matched
 * ranges in the text and the detail. Line texts and details come from a SearchHitReader, which
 * reset creates only when a store is given; without one they come from an empty SearchHitTexts.
 * append adds rows at the end with insert notifications, so each portion of a running search shows
 * as it arrives.
 */
#include "app/search/SearchResultsModel.h"

#include "app/shell/ImageList.h"
#include "env/Translation.h"

#include <QPoint>

namespace {

// One line of a list item: line breaks and TABs of a value shown as blanks.
QString oneLine(QString text)
{
    // Characters are replaced one for one, so the text keeps its length.
    for (QChar &c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\t')
            c = u' ';
    }
    return text;
}

// The texts that are not empty, joined by `separator`.
QString joined(const QStringList &parts, const QString &separator)
{
    QStringList kept;
    // Empty parts are skipped so no separator is doubled: "a", "" and "c" join to "a : c".
    for (const QString &part : parts) {
        if (!part.isEmpty())
            kept << part;
    }
    return kept.join(separator);
}

} // namespace

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_hits.size());
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    // A row past the end yields an empty variant.
    if (!index.isValid() || index.row() >= m_hits.size())
        return {};
    const SearchHit &h = m_hits.at(index.row());
    // A lambda, so the reader is used only for roles that need the texts; the caption and the icon
    // read nothing.
    const auto texts = [&] { return m_reader ? m_reader->read(h) : SearchHitTexts(); };
    switch (role) {
    case Qt::DisplayRole:
        return text(h, texts());
    case CaptionRole:
        return caption(h);
    case DetailRole:
        return detail(h, texts());
    case Qt::DecorationRole:
        return ImageList::icon(h.kind == SearchHit::Kind::Folder  ? ImageList::Folder
                               : h.kind == SearchHit::Kind::Table ? ImageList::Table
                                                                  : ImageList::SmallDocument);
    case TextMatchesRole:
        // Ranges are found in the same one-line text that DisplayRole returns, so their positions
        // line up with what is drawn.
        return matches(text(h, texts()));
    case DetailMatchesRole:
        return matches(detail(h, texts()));
    default:
        return {};
    }
}

void SearchResultsModel::reset(const SearchQuery &query, StoreSets *store)
{
    beginResetModel();
    m_query = query;
    m_hits.clear();
    // The old reader is always dropped; with no store, m_reader stays null and data falls back to
    // empty texts.
    m_reader.reset();
    if (store)
        m_reader = std::make_unique<SearchHitReader>(*store);
    endResetModel();
}

void SearchResultsModel::append(QList<SearchHit> &&hits)
{
    // An empty portion returns early, since beginInsertRows would otherwise get a last row below
    // its first.
    if (hits.isEmpty())
        return;
    const int first = int(m_hits.size());
    // With 5 rows and 3 new hits, the inserted rows are 5 to 7.
    beginInsertRows({}, first, first + int(hits.size()) - 1);
    m_hits.append(std::move(hits));
    endInsertRows();
}

QString SearchResultsModel::caption(const SearchHit &hit) const
{
    switch (hit.kind) {
    case SearchHit::Kind::Folder:
        return translated(QStringLiteral("Folder"));
    case SearchHit::Kind::Table:
        return hit.folder;
    case SearchHit::Kind::Line:
        break;
    }
    // A line's caption names its folder and table with a separator between them.
    return hit.folder + QStringLiteral(" \u203A ") + hit.table;
}

QString SearchResultsModel::text(const SearchHit &hit, const SearchHitTexts &texts)
{
    switch (hit.kind) {
    case SearchHit::Kind::Folder:
        return oneLine(hit.folder);
    case SearchHit::Kind::Table:
        return oneLine(hit.table);
    case SearchHit::Kind::Line:
        break;
    }
    // A line's text is its first three texts joined with " : ", empty ones left out.
    return oneLine(joined({texts.texts[0], texts.texts[1], texts.texts[2]}, QStringLiteral(" : ")));
}

QString SearchResultsModel::detail(const SearchHit &hit, const SearchHitTexts &texts)
{
    // Lines carry no detail; their values are already the text.
    if (hit.kind == SearchHit::Kind::Line)
        return {};
    const QString titles = joined({texts.texts[0], texts.texts[1], texts.texts[2]}, QStringLiteral(" : "));
    // Column titles and notes joined with a middle dot; when both are empty, the detail is empty.
    return oneLine(joined({titles, texts.notes}, QStringLiteral(" \u00B7 ")));
}

QVariantList SearchResultsModel::matches(const QString &text) const
{
    QVariantList places;
    // Each matched range becomes QPoint(start, length), the form the matches roles hand to the
    // delegate.
    for (const auto &[start, length] : m_query.matchedRanges(text))
        places << QPoint(int(start), int(length));
    return places;
}
