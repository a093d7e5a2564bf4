/*
 * Gives read-only line edits an accessible interface of their own. The installed factory is asked
 * for an interface for each object and answers for read-only QLineEdits; the interface then reads
 * text, cursor and selection straight from the field, so it keeps no copy that could go stale.
 */
#include "app/ReadOnlyFieldAccessible.h"

#include <QAccessibleWidget>
#include <QLineEdit>

namespace tovrin {

namespace {

class TReadOnlyFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TReadOnlyFieldAccessible(QLineEdit* field)
      : QAccessibleWidget(field, QAccessible::EditableText) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    // Read from the field each time, so a field made editable later is reported as such.
    state.readOnly = Field()->isReadOnly();
    state.editable = !state.readOnly;
    state.selectableText = true;
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Field()->text();
    return QAccessibleWidget::text(kind);
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // Without this answer the accessibility layer would not find the text interface, although the
    // class implements it.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // QAccessibleTextInterface, over the field's text, cursor and selection.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    // A line edit has at most one selection, so any index but 0 gets the empty range 0 to 0.
    if (index != 0 || !Field()->hasSelectedText()) return;
    *start = Field()->selectionStart();
    *end = *start + Field()->selectionLength();
  }
  int selectionCount() const override { return Field()->hasSelectedText() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int) override { Field()->deselect(); }
  // The interface passes an end, the field wants a length: 2 to 5 becomes start 2, length 3.
  void setSelection(int, int start, int end) override { Field()->setSelection(start, end - start); }
  int cursorPosition() const override { return Field()->cursorPosition(); }
  void setCursorPosition(int position) override { Field()->setCursorPosition(position); }
  QString text(int start, int end) const override {
    return Field()->text().mid(start, end - start);
  }
  int characterCount() const override { return int(Field()->text().size()); }
  QRect characterRect(int offset) const override {
    const QString text = Field()->text();
    if (offset < 0 || offset >= text.size()) return QRect();
    // The field shows its text from its cursor's scroll position: measured from there.
    const QRect cursor = Field()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QFontMetrics metrics = Field()->fontMetrics();
    // The distance from the cursor to the character, negative for one left of it. With the cursor
    // at offset 5 and x 40 and characters 7 wide, offset 3 gives 21 - 35 = -14, so x is 26.
    const int shift = metrics.horizontalAdvance(text.left(offset)) -
                      metrics.horizontalAdvance(text.left(Field()->cursorPosition()));
    const QRect local(cursor.x() + shift, cursor.y(), metrics.horizontalAdvance(text.at(offset)),
                      cursor.height());
    return QRect(Field()->mapToGlobal(local.topLeft()), local.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return Field()->cursorPositionAt(Field()->mapFromGlobal(point));
  }
  void scrollToSubstring(int start, int) override { Field()->setCursorPosition(start); }
  // The whole text is one run without attributes.
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return QString();
  }

 private:
  QLineEdit* Field() const { return static_cast<QLineEdit*>(widget()); }
};

QAccessibleInterface* CreateAccessible(const QString&, QObject* object) {
  auto* field = qobject_cast<QLineEdit*>(object);
  // Null means that this factory does not serve the object, so the toolkit goes on to its other
  // ways of making an interface.
  if (!field || !field->isReadOnly()) return nullptr;
  return new TReadOnlyFieldAccessible(field);
}

}  // namespace

void InstallReadOnlyFieldAccessible() {
  static const bool installed = [] {
    QAccessible::installFactory(CreateAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace tovrin
