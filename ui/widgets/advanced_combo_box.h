#pragma once
// AdvancedComboBox: a combo box whose index change also carries the previous
// index (-1 before the first change) and whose popup list draws its items
// with a styled item delegate.
#include <QComboBox>

class AdvancedComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit AdvancedComboBox(QWidget* parent);

 signals:
  void currentIndexChanged(int newIdx, int oldIdx);

 private slots:
  void onCurrentIndexChanged(int index);

 private:
  int previousIndex = -1;
};
