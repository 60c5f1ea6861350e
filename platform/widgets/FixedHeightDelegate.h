#pragma once
// Draws list lines at one height, whatever the font says, as the original
// toolkit's list boxes do (16 pixels at design size).
#include <QStyledItemDelegate>

namespace vesper {

class FixedHeightDelegate final : public QStyledItemDelegate {
public:
    static constexpr int designItemHeight = 16;

    explicit FixedHeightDelegate(QObject* parent, int itemHeight = designItemHeight);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int itemHeight_;
};

} // namespace vesper
