/*
 * Paints each table row by hand over the style's own item background. The style draws only the
 * selection and hover backdrop. The picture, a bold elided name, the preview lines that fit and
 * the open mark are then drawn on top in the palette's text or highlighted-text color.
 * previewLines is static, so the fitting lines can be worked out from any font metrics apart from
 * painting, and sizeHint gives every row the fixed ItemHeight.
 */
#include "app/main/TableItemDelegate.h"

#include "app/main/TableListModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>

namespace {
constexpr int kImageSize = 32;
constexpr int kImageLeft = 20;
constexpr int kNameHeight = 24;
constexpr int kDetailHeight = 50;
constexpr int kMarkWidth = 24;
}

void TableItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Text and icon are cleared so the style paints only the backdrop and the delegate's own
    // layout is not drawn twice.
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;

    painter->save();
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    // A row with no picture leaves that place blank; the text still starts at TextLeft.
    if (!icon.isNull())
        icon.paint(painter,
                   QRect(r.left() + kImageLeft, r.top() + (r.height() - kImageSize) / 2, kImageSize, kImageSize));

    // The text runs from TextLeft to just before the mark: in a 400 wide row that is 400 - 75 - 24
    // = 301.
    const int textWidth = r.width() - TextLeft - kMarkWidth;
    QFont nameFont = option.font;
    nameFont.setBold(true);
    painter->setFont(nameFont);
    painter->setPen(option.palette.color(textRole));
    painter->drawText(QRect(r.left() + TextLeft, r.top() + 4, textWidth, kNameHeight),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                        textWidth));

    painter->setFont(option.font);
    // The preview gets what is left under the name, at most kDetailHeight: an 80 high row leaves
    // 80 - 24 - 4 = 52, which is cut to 50.
    const QStringList lines = previewLines(index.data(TableListModel::DetailRole).toString(), painter->fontMetrics(),
                                           textWidth, qMin(kDetailHeight, r.height() - kNameHeight - 4));
    const int lineSpacing = painter->fontMetrics().lineSpacing();
    for (int line = 0; line < lines.size(); ++line)
        painter->drawText(QRect(r.left() + TextLeft, r.top() + 4 + kNameHeight + line * lineSpacing, textWidth,
                                painter->fontMetrics().height()),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lines.at(line));

    painter->drawText(QRect(r.right() - kMarkWidth, r.top(), kMarkWidth, r.height()), Qt::AlignCenter,
                      QStringLiteral("\u203A"));
    painter->restore();
}

QStringList TableItemDelegate::previewLines(const QString &detail, const QFontMetrics &metrics, int width, int height)
{
    // The first line needs a full font height and each further one a line spacing: a 50 high box
    // with height 16 and spacing 17 fits (50 - 16) / 17 + 1 = 3 lines, and a box lower than one
    // line fits none.
    const int fitting = height < metrics.height() ? 0 : (height - metrics.height()) / metrics.lineSpacing() + 1;
    QStringList lines;
    for (const QString &line : detail.split(u'\r')) {
        // Lines past the fitting count are dropped, not joined onto the last drawn one.
        if (lines.size() == fitting)
            break;
        lines.append(metrics.elidedText(line, Qt::ElideRight, width));
    }
    return lines;
}

QSize TableItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), ItemHeight};
}
