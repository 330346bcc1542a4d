#include "fieldaccessible.h"

#include <new>

#include "fieldcontroller.h"
#include "fieldtext.h"
#include "paragraphs.h"
#include "words.h"

namespace lettermill {

void *FieldAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
  if (type == QAccessible::EditableTextInterface) {
    return static_cast<QAccessibleEditableTextInterface *>(this);
  }
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State FieldAccessible::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  s.editable = true;
  s.focusable = true;
  s.multiLine = multi_line_;
  s.selectableText = true;
  return s;
}

namespace {
QString Nothing(int *start, int *end) {
  *start = *end = -1;
  return {};
}
}  // namespace

const text::TextModel &FieldAccessible::Model() const { return controller_.Model(); }

void FieldAccessible::replaceText(int start, int end, const QString &text) {
  start = Clamp(start);
  end = std::max(Clamp(end), start);
  try {
    const QByteArray bytes = controller_.Entering(text);
    controller_.Edit(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start),
                     std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                     FieldController::EditKind::kOther);
  } catch (const std::bad_alloc &) {
    // The edit is whole or not made: nothing changed.
  }
}

QString FieldAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Value) return text(0, characterCount());
  return QAccessibleWidget::text(t);
}

void FieldAccessible::selection(int index, int *start, int *end) const {
  *start = *end = 0;
  if (index != 0 || !Model().HasSelection()) return;
  *start = static_cast<int>(Model().SelectionStart());
  *end = static_cast<int>(Model().SelectionEnd());
}

QString FieldAccessible::text(int start, int end) const {
  start = Clamp(start);
  end = std::max(Clamp(end), start);
  try {
    return DecodeRange(Model().bytes(), static_cast<std::size_t>(start),
                       static_cast<std::size_t>(end - start));
  } catch (const std::bad_alloc &) {
    return {};
  }
}

QString FieldAccessible::attributes(int offset, int *start, int *end) const {
  *start = *end = Clamp(offset);
  return QString();
}

std::pair<std::size_t, std::size_t> FieldAccessible::RunAt(
    std::size_t pos, QAccessible::TextBoundaryType boundary) const {
  const text::GapBuffer &b = Model().bytes();
  const std::size_t size = b.size();
  pos = std::min(pos, size);
  switch (boundary) {
    case QAccessible::CharBoundary:
      return pos < size ? std::pair{pos, pos + 1} : std::pair{size, size};
    case QAccessible::WordBoundary:
      return text::WordAt(b, pos);
    case QAccessible::LineBoundary:
      return LineAt(pos);
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
      // A sentence is the paragraph: the fields know no sentence ends.
      return multi_line_ ? text::ParagraphAt(b, pos) : std::pair{std::size_t{0}, size};
    case QAccessible::NoBoundary:
    default:
      return {0, size};
  }
}

QString FieldAccessible::Found(std::pair<std::size_t, std::size_t> run, int *start,
                               int *end) const {
  try {
    QString found = DecodeRange(Model().bytes(), run.first, run.second - run.first);
    *start = static_cast<int>(run.first);
    *end = static_cast<int>(run.second);
    return found;
  } catch (const std::bad_alloc &) {
    return Nothing(start, end);
  }
}

QString FieldAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary,
                                          int *start, int *end) const {
  const auto [s, e] = RunAt(static_cast<std::size_t>(Clamp(offset)), boundary);
  if (s == 0 || boundary == QAccessible::NoBoundary) return Nothing(start, end);
  return Found(RunAt(s - 1, boundary), start, end);
}

QString FieldAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary,
                                         int *start, int *end) const {
  const auto [s, e] = RunAt(static_cast<std::size_t>(Clamp(offset)), boundary);
  if (e >= Model().size() || boundary == QAccessible::NoBoundary) return Nothing(start, end);
  return Found(RunAt(e, boundary), start, end);
}

QString FieldAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary,
                                      int *start, int *end) const {
  return Found(RunAt(static_cast<std::size_t>(Clamp(offset)), boundary), start, end);
}

}  // namespace lettermill
