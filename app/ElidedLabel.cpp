/*
 * Works out the cut text from the present width at every paint and stores no copy, so a resize
 * leaves nothing to update.
 */
#include "app/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace tovrin {

QString TElidedLabel::ShownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                        ShownText(), foregroundRole());
}

}  // namespace tovrin
