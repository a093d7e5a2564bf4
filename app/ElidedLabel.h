#pragma once
// TElidedLabel: a one-line label that keeps its whole text (text(), the tooltip and what a
// screen reader reads) and draws what does not fit cut with "…" at the end.

#include <QLabel>

namespace tovrin {

class TElidedLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;
  // The text as drawn at the present width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovrin
