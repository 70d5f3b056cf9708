#pragma once

#include <QStyledItemDelegate>

// Draws a hit of the search: its picture at the left, the caption above in a small grey font, the text found
// below it and the detail under that, the query's words highlighted in both.
class SearchItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
