#pragma once

#include <QStyledItemDelegate>

// Draws a table of the main window's list: an item 80 high with the picture at the left, the name at the top
// and the preview below it, both from 75 units from the left edge, and a mark at the right that shows where a
// click opens the table.
class TableItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int ItemHeight = 80;
    static constexpr int TextLeft = 75;
    // The width, from the right edge, of the part of an item that opens the table.
    static constexpr int OpenZoneWidth = 75;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The preview's lines (separated by carriage returns) as drawn in a box of `width` by `height`: one line each,
    // cut with "..." when too long, and only as many as fit whole.
    static QStringList previewLines(const QString &detail, const QFontMetrics &metrics, int width, int height);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
