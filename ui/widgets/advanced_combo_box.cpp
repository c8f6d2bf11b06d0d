/*
 * Relays an index change of the base combo box together with the index before it; the slot emits
 * first and only then overwrites previousIndex.
 */
#include "ui/widgets/advanced_combo_box.h"

#include <QAbstractItemView>
#include <QStyledItemDelegate>

AdvancedComboBox::AdvancedComboBox(QWidget* parent) : QComboBox(parent) {
  connect(this, static_cast<void (QComboBox::*)(int)>(&QComboBox::currentIndexChanged), this,
          &AdvancedComboBox::onCurrentIndexChanged);
  view()->setItemDelegateForColumn(0, new QStyledItemDelegate(this));
}

void AdvancedComboBox::onCurrentIndexChanged(int index) {
  emit currentIndexChanged(index, previousIndex);
  previousIndex = index;
}
