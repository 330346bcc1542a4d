/*
 * Answers assistive tools' questions about a field's text and passes their edits on to the field's
 * controller. A question's character offset becomes a byte position through ByteAt(), RunAt()
 * finds the stretch of bytes around it, and Found() turns that stretch into text and offsets
 * again. Questions about the text before or after an offset take one more step through
 * RunBeside(), which asks RunAt() again from the edge of the first run. Words and sentences go
 * through ItemAt(), which decodes only a window of the text.
 */
#include "fieldaccessible.h"

#include <new>

#include "assistivereply.h"
#include "failure.h"
#include "fieldcontroller.h"
#include "fieldtext.h"
#include "paragraphs.h"

namespace lettermill {

// Each base class lies at its own address within the object, so the cast must come before the
// pointer becomes a `void *`: a plain `this` would point the caller at the wrong base.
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

// A finder also stops where no item starts or ends, as between the comma and the space of "ab,
// cd"; this mask passes over such stops.
constexpr auto kEdge = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;

// In `w`, the item around `o` as the toolkit's own helpers find it: from
// the last boundary at or before `o` that starts or ends an item (or the
// start) to the next such boundary behind that (or the end).
std::pair<qsizetype, qsizetype> ItemIn(const QString &w, qsizetype o,
                                       QTextBoundaryFinder::BoundaryType type) {
  // In "ab, cd" by words, offset 1 gives (0, 2), and offset 3 goes back to 2 and on to 4, so what
  // lies between two words is a run of its own.
  QTextBoundaryFinder finder(type, w);
  finder.setPosition(o);
  qsizetype start = o;
  while (start > 0 && !(finder.boundaryReasons() & kEdge)) {
    start = finder.toPreviousBoundary();
    // The finder answers -1 when no boundary is left, which here means the start of the text.
    if (start < 0) start = 0;
  }
  finder.setPosition(start);
  qsizetype end = start;
  // Steps at least once, since `start` may itself be an edge and would otherwise end the item at
  // once.
  do {
    end = finder.toNextBoundary();
  } while (end >= 0 && end < w.size() && !(finder.boundaryReasons() & kEdge));
  return {start, end < 0 ? w.size() : end};
}

}  // namespace

// Defined here because the header only declares FieldController.
const text::TextModel &FieldAccessible::Model() const { return controller_.Model(); }

void FieldAccessible::replaceText(int start, int end, const QString &text) {
  // An end before the start counts as the start, so that `to - from` cannot wrap: offsets 5 and 2
  // insert at 5 and remove nothing.
  const std::size_t from = ByteAt(start), to = std::max(ByteAt(end), from);
  try {
    const QByteArray bytes = controller_.Entering(text);
    controller_.Edit(from, to - from,
                     std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                     FieldController::EditKind::kOther);
  } catch (...) {
    // The edit is whole or not made: nothing changed, the user is told,
    // and so is the tool that asked.
    ReportFailure();
    RefuseAssistiveEdit();
  }
}

QString FieldAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Value) return text(0, characterCount());
  return QAccessibleWidget::text(t);
}

void FieldAccessible::selection(int index, int *start, int *end) const {
  *start = *end = 0;
  if (index != 0 || !Model().HasSelection()) return;
  *start = OffsetAt(Model().SelectionStart());
  *end = OffsetAt(Model().SelectionEnd());
}

QString FieldAccessible::text(int start, int end) const {
  const std::size_t from = ByteAt(start), to = std::max(ByteAt(end), from);
  try {
    return SpokenRange(Model().bytes(), from, to - from, multi_line_);
  } catch (const std::bad_alloc &) {
    return {};
  }
}

QString FieldAccessible::attributes(int offset, int *start, int *end) const {
  const text::GapBuffer &b = Model().bytes();
  const std::size_t pos = ByteAt(offset);
  std::pair<std::size_t, std::size_t> run{0, b.size()};
  if (multi_line_) {
    // For "ab\r\ncd" at byte 1 the paragraph is bytes (0, 4) with its break, cut to (0, 2) below;
    // at byte 2 the break (2, 4) is left, told as offsets (2, 3).
    run = text::ParagraphAt(b, pos);
    // The line break is a run of its own.
    const bool broken = run.second >= run.first + 2 && text::IsLineBreakAt(b, run.second - 2);
    if (broken && pos >= run.second - 2) {
      run.first = run.second - 2;
    } else if (broken) {
      run.second -= 2;
    }
  }
  *start = OffsetAt(run.first);
  *end = OffsetAt(run.second);
  return QString();
}

std::pair<std::size_t, std::size_t> FieldAccessible::ItemAt(
    std::size_t pos, QTextBoundaryFinder::BoundaryType type) const {
  const text::GapBuffer &b = Model().bytes();
  const std::size_t size = b.size();
  pos = std::min(pos, size);
  // The finder reads the paragraph's text (words and sentences end at a
  // line break) no further than a reach around `pos`, widened until the
  // item found lies clear of the reach's edges, where the finder would see
  // a start or an end of text that is not there.
  constexpr std::size_t kMargin = 64;
  // Ends at the latest when the window holds the whole paragraph, as both its edges are then
  // found.
  for (std::size_t reach = 256;; reach *= 4) {
    text::NearParagraph para;
    if (multi_line_) {
      para = text::ParagraphTextNear(b, pos, reach);
    } else {
      // The inner minimums keep the unsigned sums within the text: in 5000 bytes, position 1000
      // with reach 256 gives (744, 1256), and with reach 1024 (0, 2024).
      para = {pos - std::min(reach, pos), pos + std::min(reach, size - pos)};
      para.first_found = para.first == 0;
      para.end_found = para.end == size;
    }
    // `pos` may lie on the line break, behind the paragraph's text; the window's offsets must stay
    // inside it.
    std::size_t at = std::clamp(pos, para.first, para.end);
    // At the end of a paragraph the multi-line field's sentence is its
    // last one, as in the toolkit's multi-line field.
    if (multi_line_ && type == QTextBoundaryFinder::Sentence && at == para.end && para.end_found &&
        at > para.first) {
      // Asked at the very end, ItemIn() would return an empty run.
      --at;
    }
    const QString window = DecodeRange(b, para.first, para.end - para.first);
    const auto [s, e] = ItemIn(window, static_cast<qsizetype>(at - para.first), type);
    // One byte decodes to one QChar, so offsets in the window add straight onto byte positions.
    const std::size_t start = para.first + static_cast<std::size_t>(s);
    const std::size_t end = para.first + static_cast<std::size_t>(e);
    // With a window of (744, 1256) inside a longer paragraph, an item must start at 808 or later
    // and end by 1192 to be believed.
    const bool start_sure = para.first_found || start >= para.first + kMargin;
    const bool end_sure = para.end_found || end + kMargin <= para.end;
    if (start_sure && end_sure) return {start, end};
  }
}

std::pair<std::size_t, std::size_t> FieldAccessible::RunAt(
    std::size_t pos, QAccessible::TextBoundaryType boundary) const {
  const text::GapBuffer &b = Model().bytes();
  const std::size_t size = b.size();
  pos = std::min(pos, size);
  switch (boundary) {
    case QAccessible::CharBoundary:
      if (pos >= size) return {size, size};
      return {pos, pos + (multi_line_ && text::IsLineBreakAt(b, pos) ? 2 : 1)};
    case QAccessible::WordBoundary:
      return ItemAt(pos, QTextBoundaryFinder::Word);
    case QAccessible::SentenceBoundary:
      return ItemAt(pos, QTextBoundaryFinder::Sentence);
    case QAccessible::LineBoundary:
      return LineAt(pos);
    case QAccessible::ParagraphBoundary:
      // A one-line field has no line breaks to split at, so its whole text is the paragraph.
      return multi_line_ ? text::ParagraphAt(b, pos) : std::pair{std::size_t{0}, size};
    case QAccessible::NoBoundary:
    default:
      return {0, size};
  }
}

// Turns a run of bytes into the answer: in "ab\r\ncd" of a multi-line field, bytes (4, 6) give
// "cd" with offsets (3, 5).
QString FieldAccessible::Found(std::pair<std::size_t, std::size_t> run, int *start,
                               int *end) const {
  try {
    QString found = SpokenRange(Model().bytes(), run.first, run.second - run.first, multi_line_);
    *start = OffsetAt(run.first);
    *end = OffsetAt(run.second);
    return found;
  } catch (const std::bad_alloc &) {
    // Overwrites whatever offsets were already set, so an empty answer never comes with a real
    // range.
    return Nothing(start, end);
  }
}

std::optional<std::pair<std::size_t, std::size_t>> FieldAccessible::RunBeside(
    std::pair<std::size_t, std::size_t> at, Side side,
    QAccessible::TextBoundaryType boundary) const {
  if (side == Side::kBefore) {
    if (at.first == 0) return std::nullopt;
    return RunAt(at.first - 1, boundary);
  }
  if (at.second >= Model().size()) return std::nullopt;
  const auto next = RunAt(at.second, boundary);
  // A word asked for right at a line break comes back empty, so the last word of a paragraph has
  // none after it.
  if (next.first == next.second) return std::nullopt;
  return next;
}

QString FieldAccessible::TextBeside(int offset, Side side, QAccessible::TextBoundaryType boundary,
                                    int *start, int *end) const {
  // The run would be the whole text, which has nothing beside it.
  if (boundary == QAccessible::NoBoundary) return Nothing(start, end);
  try {
    // In "ab, cd", the word after offset 1 starts from the run (0, 2) and yields (2, 4), the text
    // ", ".
    const auto run = RunBeside(RunAt(ByteAt(offset), boundary), side, boundary);
    return run ? Found(*run, start, end) : Nothing(start, end);
  } catch (const std::bad_alloc &) {
    return Nothing(start, end);
  }
}

QString FieldAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary,
                                          int *start, int *end) const {
  return TextBeside(offset, Side::kBefore, boundary, start, end);
}

QString FieldAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary,
                                         int *start, int *end) const {
  return TextBeside(offset, Side::kAfter, boundary, start, end);
}

QString FieldAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary,
                                      int *start, int *end) const {
  try {
    // RunAt() stands inside the try as well, because finding a word or sentence decodes text and
    // so needs memory.
    return Found(RunAt(ByteAt(offset), boundary), start, end);
  } catch (const std::bad_alloc &) {
    return Nothing(start, end);
  }
}

}  // namespace lettermill
