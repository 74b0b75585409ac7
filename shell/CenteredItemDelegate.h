#pragma once
// Draws every cell of the tag table centred in its rectangle (the headings are centred and bold
// through the table's header). Text wider than the cell is cut on both sides.
#include <QStyledItemDelegate>

namespace bl::shell {

class CenteredItemDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace bl::shell
