/*
 * Fixes the height of each row to the constructor's value, while the width still comes from the
 * standard delegate.
 */
#include "FixedHeightDelegate.h"

namespace vesper {

FixedHeightDelegate::FixedHeightDelegate(QObject* parent, int itemHeight)
    : QStyledItemDelegate(parent)
    , itemHeight_(itemHeight)
{
}

QSize FixedHeightDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return { QStyledItemDelegate::sizeHint(option, index).width(), itemHeight_ };
}

} // namespace vesper
