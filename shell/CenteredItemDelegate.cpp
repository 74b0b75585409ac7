#include "shell/CenteredItemDelegate.h"

namespace bl::shell {

void CenteredItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = Qt::AlignCenter;
    // Centred and cut on both sides, like the station's own tables, instead of an ellipsis.
    option->textElideMode = Qt::ElideNone;
}

}  // namespace bl::shell
