/*
 * Paints each search hit as three stacked lines beside a small picture. Text goes through
 * QTextLayout, so the matched spans can carry their own bold, highlighted format. paint draws the
 * style's backdrop first, then a grey caption, the found text and, when present, the detail, each
 * placed below the height the line before it used. sizeHint reserves the same stack of two small
 * lines and one normal line plus the margins, so the drawn layout and the row's height agree.
 */
#include "app/search/SearchItemDelegate.h"

#include "app/search/SearchResultsModel.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QTextLayout>

namespace {
constexpr int kImageSize = 20;
constexpr int kMargin = 6;
// The text column starts after a margin, the picture and a second margin: 6 + 20 + 6 = 32.
constexpr int kTextLeft = kMargin * 2 + kImageSize;

// One line of text at `top`, cut at the right edge, the places in `matches` bold and marked.
int drawMarkedLine(QPainter *painter, const QString &text, const QVariantList &matches, const QFont &font,
                   const QPalette &palette, const QRect &area)
{
    QTextLayout layout(text, font, painter->device());
    QList<QTextLayout::FormatRange> formats;
    // Each match is a point holding the start in x and the length in y: QPoint(4, 3) marks the
    // characters at 4, 5 and 6.
    for (const QVariant &match : matches) {
        const QPoint place = match.toPoint();
        QTextLayout::FormatRange range;
        range.start = place.x();
        range.length = place.y();
        range.format.setFontWeight(QFont::Bold);
        range.format.setBackground(palette.color(QPalette::Active, QPalette::Highlight).lighter(170));
        range.format.setForeground(palette.color(QPalette::Active, QPalette::Text));
        formats << range;
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6); // one line; the clip cuts it at the edge
    layout.endLayout();
    painter->save();
    painter->setClipRect(area);
    layout.draw(painter, area.topLeft());
    painter->restore();
    // The line's height is returned so the caller can place the next line directly below it.
    return int(line.height());
}
}

void SearchItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // The content box is inset 6 at the sides and 3 above and below, giving the 6 that sizeHint
    // adds.
    const QRect r = option.rect.adjusted(kMargin, kMargin / 2, -kMargin, -kMargin / 2);
    const bool selected = option.state & QStyle::State_Selected;
    QPalette palette = option.palette;
    // Replacing Text in the copied palette lets drawMarkedLine, which reads the Text color for
    // plain and matched text alike, draw in the highlighted-text color on a selected row.
    palette.setColor(QPalette::Text, option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));

    painter->save();
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    icon.paint(painter, QRect(r.left(), r.top() + (r.height() - kImageSize) / 2, kImageSize, kImageSize));

    // The column is measured from the item's own edge, not the inset box: for a 300 wide item at
    // 0, left is 32 and width is 293 - 32 = 261.
    const int left = option.rect.left() + kTextLeft;
    const int width = r.right() - left;
    QFont small = option.font;
    small.setPointSizeF(option.font.pointSizeF() * 0.85);
    painter->setFont(small);
    // The caption is grey except on a selected row, where it takes the highlighted-text color like
    // the other lines.
    painter->setPen(selected ? palette.color(QPalette::Text) : option.palette.color(QPalette::PlaceholderText));
    const int captionHeight = QFontMetrics(small).height();
    painter->drawText(QRect(left, r.top(), width, captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(small).elidedText(index.data(SearchResultsModel::CaptionRole).toString(),
                                                     Qt::ElideRight, width));
    painter->setPen(palette.color(QPalette::Text));
    int top = r.top() + captionHeight;
    top += drawMarkedLine(painter, index.data(Qt::DisplayRole).toString(),
                          index.data(SearchResultsModel::TextMatchesRole).toList(), option.font, palette,
                          QRect(left, top, width, r.bottom() - top));
    const QString detail = index.data(SearchResultsModel::DetailRole).toString();
    // Without a detail the third line stays blank, but the row keeps its full height.
    if (!detail.isEmpty())
        drawMarkedLine(painter, detail, index.data(SearchResultsModel::DetailMatchesRole).toList(), small, palette,
                       QRect(left, top, width, r.bottom() - top));
    painter->restore();
}

QSize SearchItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // One size for every item, so that the list can take very many hits: caption, text and detail.
    QFont small = option.font;
    small.setPointSizeF(option.font.pointSizeF() * 0.85);
    return {option.rect.width(), 2 * QFontMetrics(small).height() + QFontMetrics(option.font).height() + kMargin};
}
