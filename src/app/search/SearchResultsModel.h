#pragma once

#include "store/StoreSearch.h"

#include <QAbstractListModel>

#include <memory>

// The hits of a search as a list: each item a caption (where the hit lives: "Folder › Table" above a line), the
// text found (a line's values, a table's or a folder's name) and a detail (notes, column titles), with the places
// of the query's words in the text and the detail for highlighting.
class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CaptionRole = Qt::UserRole + 1,
        DetailRole,
        // A QVariantList of QPoint(start, length) in the text, and in the detail.
        TextMatchesRole,
        DetailMatchesRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Starts a new list for the query over the store (none: an empty list): no hits.
    void reset(const SearchQuery &query, StoreSets *store = nullptr);
    void append(QList<SearchHit> &&hits);
    const SearchHit &hit(int row) const { return m_hits.at(row); }

private:
    QString caption(const SearchHit &hit) const;
    static QString text(const SearchHit &hit, const SearchHitTexts &texts);
    static QString detail(const SearchHit &hit, const SearchHitTexts &texts);
    QVariantList matches(const QString &text) const;

    SearchQuery m_query;
    QList<SearchHit> m_hits;
    // Reads the texts of the hits shown; reading moves its cursors, which the list's state does not include.
    mutable std::unique_ptr<SearchHitReader> m_reader;
};
