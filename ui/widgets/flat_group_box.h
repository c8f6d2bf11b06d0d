#pragma once
// FlatGroupBox: a titled separator, the title followed by a two-tone line,
// above a content area (its layout). Interface thread only.
#include <QColor>
#include <QString>
#include <QWidget>

class FlatGroupBox : public QWidget {
  Q_OBJECT

 public:
  explicit FlatGroupBox(QWidget* parent);

  void setTitle(const QString& title);
  const QString& titleText() const { return title; }

 private slots:
  void onStylistStyleChanged();

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void readColors();
  void updateMargins();

  QString title;
  QColor darkLineColor;
  QColor lightLineColor;
};
