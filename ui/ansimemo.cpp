#include "ansimemo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "byteglyphs.h"
#include "cp1251.h"
#include "failure.h"
#include "fieldaccessible.h"
#include "fieldtext.h"
#include "words.h"

namespace lettermill {
namespace {

// Room around the text, as the toolkit's plain text field leaves it.
constexpr int kMargin = 4;
// How far behind an edit its re-wrap may run before the rest is left to
// idle time, and how much idle time takes at once, in lines.
constexpr std::size_t kEditBudget = 2048;
constexpr std::size_t kIdleBudget = 32768;
// Bytes the idle search for long runs crosses a step (a long run is crossed
// whole): a step of a few milliseconds at most.
constexpr std::size_t kIdleRunsBudget = std::size_t{16} << 20;

// Keeps the fraction of a pixel; callers that need whole pixels cut or floor it themselves.
qreal Px(std::int64_t units) { return static_cast<qreal>(units) / text::kAdvanceUnit; }

}  // namespace

// What assistive technology sees: editable text of many lines.
class AnsiMemoAccessible : public FieldAccessible {
 public:
  explicit AnsiMemoAccessible(AnsiMemo *memo) : FieldAccessible(memo, *memo->controller_, true) {}

  // Qt asks with the object's class name and then with those of its base classes, so a subclass is
  // still matched when this name's turn comes.
  static QAccessibleInterface *Factory(const QString &key, QObject *object) {
    if (key == QLatin1String(AnsiMemo::staticMetaObject.className())) {
      if (auto *memo = qobject_cast<AnsiMemo *>(object)) return new AnsiMemoAccessible(memo);
    }
    return nullptr;
  }

  void removeSelection(int index) override {
    if (index == 0) memo()->setCursorPosition(memo()->cursorPosition());
  }
  void setSelection(int index, int start, int end) override {
    if (index != 0) return;
    memo()->Select(ByteAt(start), ByteAt(end));
  }

  int cursorPosition() const override { return OffsetAt(memo()->model_.caret()); }
  void setCursorPosition(int position) override {
    memo()->Select(ByteAt(position), ByteAt(position));
  }

  QRect characterRect(int offset) const override {
    const AnsiMemo *m = memo();
    const std::size_t pos = ByteAt(offset);
    const std::size_t line = m->index_.LineOf(pos);
    const int x = kMargin + static_cast<int>(Px(m->index_.XOf(m->model_.bytes(), pos)));
    const int width =
        pos < m->model_.size()
            ? std::max(1, static_cast<int>(Px(m->glyphs_->Advance(m->model_.bytes().At(pos)))))
            : 1;
    const QRect local(x, m->LineTop(line), width, m->LineHeight());
    return QRect(m->viewport()->mapToGlobal(local.topLeft()), local.size());
  }
  int offsetAtPoint(const QPoint &point) const override {
    return OffsetAt(memo()->HitTest(memo()->viewport()->mapFromGlobal(point)));
  }
  void scrollToSubstring(int start, int end) override {
    memo()->Select(ByteAt(start), ByteAt(end));
  }

 private:
  AnsiMemo *memo() const { return static_cast<AnsiMemo *>(widget()); }
  // A line here is a wrapped one, so its bounds change with the view's width.
  std::pair<std::size_t, std::size_t> LineAt(std::size_t pos) const override {
    const std::size_t line = memo()->index_.LineOf(pos);
    return {memo()->index_.LineStart(line), memo()->index_.LineEnd(line)};
  }
};

AnsiMemo::AnsiMemo(QWidget *parent) : FieldWidget<QAbstractScrollArea>(parent) {
  controller_ =
      new FieldController(this, model_, *this, FieldTraits{true, "QWidgetTextControl", false});
  static const bool installed = [] {
    QAccessible::installFactory(&AnsiMemoAccessible::Factory);
    return true;
  }();
  Q_UNUSED(installed);
  connect(controller_, &FieldController::selectionChanged, this, &AnsiMemo::selectionChanged);
  connect(controller_, &FieldController::cursorPositionChanged, this,
          &AnsiMemo::cursorPositionChanged);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  // With the bar always in place the viewport keeps its width as the text grows, so a bar that
  // appears cannot force the whole text to be wrapped again.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // The bar's value is the number of the first wrapped line shown, so one step is one line.
  verticalScrollBar()->setSingleStep(1);
  // The glyphs must exist before Relayout(), which measures the lines with them.
  glyphs_ = std::make_unique<ByteGlyphs>(font());
  Relayout();
}

AnsiMemo::~AnsiMemo() = default;

QByteArray AnsiMemo::SelectedBytes() const {
  return BytesOf(model_.bytes(), model_.SelectionStart(),
                 model_.SelectionEnd() - model_.SelectionStart());
}

void AnsiMemo::SetBytes(std::string_view bytes) {
  std::string held(bytes);
  std::erase(held, '\0');
  run_from_ = static_cast<std::size_t>(-1);
  controller_->SetText(held, [this](const text::GapBuffer &fresh) {
    // Built aside and moved in, so that a failure leaves the field.
    text::WrapIndex index;
    index.Rebuild(fresh, glyphs_->Advances(), WrapWidth());
    return [this, index = std::move(index)]() mutable noexcept {
      index_ = std::move(index);
      runs_.Reset(model_.size());
      RunsFollowed();
    };
  });
}

text::RunAppender AnsiMemo::StartRun() {
  run_from_ = std::min(run_from_, model_.size());
  return text::RunAppender(model_, index_);
}

void AnsiMemo::AppendAtEnd(std::string_view bytes) {
  std::string held;
  if (bytes.find('\0') != std::string_view::npos) {
    held.assign(bytes);
    std::erase(held, '\0');
    bytes = held;
  }
  if (bytes.empty()) return;
  const std::size_t old_size = model_.size();
  text::AppendWrapped(model_, index_, bytes);
  run_from_ = std::min(run_from_, old_size);
  RunsAppended();
}

void AnsiMemo::FinishRun() noexcept {
  const std::size_t from = std::exchange(run_from_, static_cast<std::size_t>(-1));
  RunsAppended();
  try {
    controller_->Appended(std::min(from, model_.size()));
  } catch (...) {
    // Only the view's own bookkeeping and the notice are left undone; the
    // text is whole.
  }
}

void AnsiMemo::setCursorPosition(int pos, bool keep_anchor) {
  controller_->Move(static_cast<std::size_t>(std::max(pos, 0)), keep_anchor);
}

void AnsiMemo::Select(std::size_t anchor, std::size_t caret) { controller_->Select(anchor, caret); }

// Besides selecting, offers the text as the primary selection, which platforms such as X11 paste
// with the middle button.
void AnsiMemo::selectAll() {
  controller_->SelectAll();
  controller_->SetPrimarySelection();
}

void AnsiMemo::DeleteSelection() { controller_->DeleteSelection(); }

// ---- The layout, as the controller asks it

struct AnsiMemo::KeptLines final : text::KeptLayout {
  text::WrapIndex index;
  text::LongRuns runs;
};

bool AnsiMemo::Fits(const text::WrapIndex &index) const {
  return index.width() == WrapWidth() && index.advances() == glyphs_->Advances() &&
         index.LineEnd(index.LineCount() - 1) == model_.size();
}

void AnsiMemo::PrepareEdit(const EditSpan &span) {
  staged_.reset();
  if (span.swapped == nullptr) {
    index_.ReserveEdit(model_.bytes(), span.pos, span.removed, span.inserted, kEditBudget);
    return;
  }
  // The lines kept with the text serve while the width and the font are
  // the ones they were laid out at; else the text is laid out afresh.
  const auto *kept = static_cast<const KeptLines *>(span.swapped->layout.get());
  if (kept != nullptr && Fits(kept->index)) return;
  auto lines = std::make_unique<KeptLines>();
  lines->index.Rebuild(model_.bytes(), glyphs_->Advances(), WrapWidth());
  // The runs do not depend on the width or the font.
  if (kept != nullptr) {
    lines->runs = kept->runs;
  } else {
    lines->runs.Reset(model_.size());
  }
  staged_ = std::move(lines);
}

void AnsiMemo::PrepareReplace(std::size_t pos, std::size_t removed, std::string_view inserted) {
  index_.ReserveReplace(model_.bytes(), pos, removed, inserted, kEditBudget);
}

void AnsiMemo::ApplyEdit(const EditSpan &span) noexcept {
  if (span.swapped == nullptr) {
    index_.ApplyEdit(model_.bytes(), span.pos, span.removed, span.inserted, kEditBudget);
    RunsEdited(span.pos, span.removed, span.inserted);
    return;
  }
  // The lines going out take the place of the ones coming in; the runs
  // going out are kept only for the text they were found in.
  if (runs_.size() != span.removed) runs_.Reset(span.removed);
  text::LayoutSlot &slot = *span.swapped;
  KeptLines &in = staged_ ? *staged_ : static_cast<KeptLines &>(*slot.layout);
  std::swap(index_, in.index);
  std::swap(runs_, in.runs);
  if (staged_) slot.layout = std::move(staged_);
  RunsFollowed();
}

const text::LongRuns *AnsiMemo::KnownRuns() const {
  return runs_serial_ == model_.TextSerial() && runs_.size() == model_.size() ? &runs_ : nullptr;
}

void AnsiMemo::RunsEdited(std::size_t pos, std::size_t removed, std::size_t inserted) noexcept {
  runs_.Edited(model_.bytes(), pos, removed, inserted);
  RunsFollowed();
}

void AnsiMemo::RunsAppended() noexcept {
  // A run only appends: what the runs have not been told of is the end.
  const std::size_t known = runs_.size();
  if (known <= model_.size()) {
    runs_.Edited(model_.bytes(), known, 0, model_.size() - known);
  } else {
    runs_.Reset(model_.size());
  }
  RunsFollowed();
}

void AnsiMemo::RunsFollowed() noexcept {
  runs_serial_ = model_.TextSerial();
  if (!runs_.Pending() || find_runs_.isActive()) return;
  try {
    find_runs_.start(0, this);
  } catch (...) {
    // No timer: the search waits for the next edit; double clicks cross
    // the words meanwhile.
  }
}

void AnsiMemo::ScrollToCaret() {
  // A zero timer fires when the event loop has nothing else waiting, so the lines left over do not
  // hold up typing. The range is updated before the caret is brought into view, because a scroll
  // bar cuts values to its range and a caret on a newly added last line could not be reached.
  if (index_.Pending() && !rewrap_.isActive()) rewrap_.start(0, this);
  UpdateScrollRange();
  EnsureCaretVisible();
}

// The end is the last place where a caret still belongs to this line. LineEnd() can be the start
// of the next line, and LineOf() would put a caret there on that one.
std::pair<std::size_t, std::size_t> AnsiMemo::VisualLine(std::size_t pos) const {
  const std::size_t line = index_.LineOf(pos);
  return {index_.LineStart(line), index_.LastCaretPos(model_.bytes(), line)};
}

// Moves the caret by `lines` wrapped lines, or by that many pages, up when negative. With pages
// and 30 visible lines, -2 gives a step of 60 lines up.
std::size_t AnsiMemo::VerticalMove(long long lines, bool pages) {
  const text::GapBuffer &b = model_.bytes();
  const std::size_t line = index_.LineOf(model_.caret());
  const std::size_t count = index_.LineCount();
  const bool down = lines > 0;
  std::size_t step = static_cast<std::size_t>(lines < 0 ? -lines : lines);
  if (pages) {
    step *= VisibleLines();
    // The view moves by the page too, so the caret keeps its row.
    QScrollBar *bar = verticalScrollBar();
    // Capped to fit an int. Below, `by` is limited to what is left of the range before it is
    // added, so the sum cannot overflow.
    const int by = static_cast<int>(std::min<std::size_t>(step, INT_MAX / 2));
    bar->setValue(down ? bar->value() + std::min(by, bar->maximum() - bar->value())
                       : std::max(0, bar->value() - by));
  }
  // A negative value means that no column is held. The first vertical move notes the caret's x and
  // the next ones reuse it, so a caret that passes through a short line returns to its old column
  // on a longer one.
  if (desired_x_ < 0) desired_x_ = index_.XOf(b, model_.caret());
  if (down) {
    if (line + 1 >= count) return model_.size();
    return index_.PositionAt(b, std::min(line + step, count - 1), desired_x_);
  }
  if (line == 0) return 0;
  return index_.PositionAt(b, line >= step ? line - step : 0, desired_x_);
}

std::optional<std::size_t> AnsiMemo::ScrollToward(QPoint point) {
  QScrollBar *bar = verticalScrollBar();
  if (point.y() < 0) {
    bar->setValue(bar->value() - 1);
  } else if (point.y() >= viewport()->height()) {
    bar->setValue(bar->value() + 1);
  } else {
    return std::nullopt;
  }
  // On the line now first or last in full view: one beyond it would scroll
  // the view once more.
  const int last = kMargin + static_cast<int>(VisibleLines()) * LineHeight() - 1;
  return HitTest(QPoint(point.x(), point.y() < 0 ? kMargin : last));
}

// ---- Events

bool AnsiMemo::event(QEvent *event) {
  if (TakesShortcut(event)) return true;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      // Drops land on the view; one handed to the field itself is meant
      // for it too.
      return viewportEvent(event);
    default:
      return QAbstractScrollArea::event(event);
  }
}

void AnsiMemo::timerEvent(QTimerEvent *event) {
  if (event->timerId() == find_runs_.timerId()) {
    // Only while the runs are the text's: a run's pieces tell them at its
    // end. Allocates nothing that can fail out of here.
    if (runs_serial_ != model_.TextSerial() || !runs_.FindMore(model_.bytes(), kIdleRunsBudget)) {
      find_runs_.stop();
    }
    return;
  }
  if (event->timerId() != rewrap_.timerId()) {
    QAbstractScrollArea::timerEvent(event);
    return;
  }
  // A timer is an edge of its own: a step that fails otherwise than for
  // the line starts' room shows the box once and stops the re-wrap.
  const bool stepped = AtEdge([this] {
    // What an edit left to re-wrap, a budget at a time; lines above the
    // view do not move it.
    if (index_.Pending()) {
      const std::size_t top = index_.LineStart(FirstVisibleLine());
      try {
        index_.Reserve(index_.ContinueNeeded(model_.bytes(), kIdleBudget));
      } catch (const std::bad_alloc &) {
        // No room for even a few more line starts: the lines behind stay
        // as they are, each still a whole wrap, until an edit or a new
        // width starts the idle re-wrap again. Idle time shows no box.
        rewrap_.stop();
        return;
      }
      index_.ApplyContinue(model_.bytes(), kIdleBudget);
      UpdateScrollRange();
      verticalScrollBar()->setValue(static_cast<int>(index_.LineOf(top)));
      viewport()->update();
    }
    if (!index_.Pending()) rewrap_.stop();
  });
  if (!stepped) rewrap_.stop();
}

QVariant AnsiMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
  const text::GapBuffer &b = model_.bytes();
  const std::size_t line = index_.LineOf(model_.caret());
  const std::size_t start = index_.LineStart(line);
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
      // CaretRect() is in viewport coordinates, while the input method expects the widget's own.
      return CaretRect().translated(viewport()->pos());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      return static_cast<int>(model_.caret() - start);
    case Qt::ImAnchorPosition:
      // An anchor on another line is pulled to the edge of this one, so that it stays an index
      // into the surrounding text: on a line from 200 to 260, an anchor at 50 is reported as 0.
      return static_cast<int>(std::clamp(model_.anchor(), start, index_.DrawnEnd(b, line)) - start);
    case Qt::ImAbsolutePosition:
      return static_cast<int>(model_.caret());
    case Qt::ImSurroundingText:
      // The caret's line only: the whole text may be megabytes.
      return DecodeRange(b, start, index_.DrawnEnd(b, line) - start);
    case Qt::ImCurrentSelection: {
      // Within the caret's line, as the surrounding text: a selection of
      // the whole text may be megabytes, and the toolkit asks on every move.
      const std::size_t end = index_.DrawnEnd(b, line);
      const std::size_t s = std::clamp(model_.SelectionStart(), start, end);
      const std::size_t e = std::clamp(model_.SelectionEnd(), start, end);
      return DecodeRange(b, s, e - s);
    }
    case Qt::ImMaximumTextLength:
      return QVariant();
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

// ---- Layout

int AnsiMemo::LineHeight() const { return std::max(1, glyphs_->LineHeight()); }

// A viewport 409 pixels wide leaves 409 - 2 * 4 - 1 = 400 for text. In a tiny view the result is
// 0, not negative.
std::int64_t AnsiMemo::WrapWidth() const {
  // One pixel stays free for the caret behind a full line.
  return std::int64_t{std::max(0, viewport()->width() - 2 * kMargin - 1)} * text::kAdvanceUnit;
}

std::size_t AnsiMemo::FirstVisibleLine() const {
  return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

// Counts whole lines only: a height of 104 with lines of 15 gives (104 - 4) / 15 = 6, though part
// of a seventh shows. It is at least 1, as a page of no lines would make a page move stand still.
std::size_t AnsiMemo::VisibleLines() const {
  return static_cast<std::size_t>(std::max(1, (viewport()->height() - kMargin) / LineHeight()));
}

int AnsiMemo::LineTop(std::size_t line) const {
  const long long row = static_cast<long long>(line) - static_cast<long long>(FirstVisibleLine());
  return static_cast<int>(
      std::clamp<long long>(kMargin + row * LineHeight(), INT_MIN / 2, INT_MAX / 2));
}

void AnsiMemo::Relayout() {
  // The text at the top is noted before the rebuild and found again after it, as line numbers do
  // not survive a change of width. The subtraction needs an index of at least one line, even for
  // an empty text.
  const std::size_t top = index_.LineStart(std::min(FirstVisibleLine(), index_.LineCount() - 1));
  index_.Rebuild(model_.bytes(), glyphs_->Advances(), WrapWidth());
  UpdateScrollRange();
  verticalScrollBar()->setValue(static_cast<int>(index_.LineOf(top)));
  viewport()->update();
}

void AnsiMemo::UpdateScrollRange() {
  const std::size_t count = index_.LineCount(), page = VisibleLines();
  // The greatest value puts the last line at the bottom of the view: 100 lines with 30 to a page
  // scroll from 0 to 70. A text shorter than a page gets the range 0 to 0.
  const std::size_t top = count > page ? count - page : 0;
  QScrollBar *bar = verticalScrollBar();
  bar->setPageStep(static_cast<int>(std::min<std::size_t>(page, INT_MAX)));
  bar->setRange(0, static_cast<int>(std::min<std::size_t>(top, INT_MAX)));
}

void AnsiMemo::EnsureCaretVisible() {
  const std::size_t line = index_.LineOf(model_.caret());
  const std::size_t first = FirstVisibleLine(), page = VisibleLines();
  if (line < first) {
    verticalScrollBar()->setValue(static_cast<int>(line));
  } else if (line >= first + page) {
    verticalScrollBar()->setValue(static_cast<int>(line - page + 1));
  }
}

std::size_t AnsiMemo::HitTest(QPoint pos) const {
  const int lh = LineHeight();
  // Above the view (a drag leaving it) is the line above; the margin at
  // the top is the first line's.
  const int dy = pos.y() - kMargin;
  // Integer division rounds toward zero, so rows above the view are rounded outward by hand. With
  // lines of 15 pixels, y 3 is row 0, y -1 is row -1 and y -16 is row -2.
  const long long row = pos.y() >= 0 ? std::max(dy, 0) / lh : -((-pos.y() + lh - 1) / lh);
  const long long line = std::clamp<long long>(static_cast<long long>(FirstVisibleLine()) + row, 0,
                                               static_cast<long long>(index_.LineCount()) - 1);
  const std::int64_t x = std::int64_t{pos.x() - kMargin} * text::kAdvanceUnit;
  return index_.PositionAt(model_.bytes(), static_cast<std::size_t>(line), x);
}

std::int64_t AnsiMemo::PreeditWidth(std::size_t upto) const {
  // substr() cuts a count that is too large, so any `upto` past the end measures the whole
  // preedit.
  return text::WidthOf(glyphs_->Advances(),
                       std::string_view(controller_->Preedit()).substr(0, upto));
}

// Null when the caret's line is out of view, which paintEvent() checks for. The line just behind
// the last whole one still counts, since part of it may show. With a preedit, the caret stands at
// the cursor inside it, so that much of its width is added.
QRect AnsiMemo::CaretRect() const {
  const std::size_t line = index_.LineOf(model_.caret());
  const std::size_t first = FirstVisibleLine();
  if (line < first || line > first + VisibleLines()) return QRect();
  const qreal x = kMargin + Px(index_.XOf(model_.bytes(), model_.caret()) +
                               PreeditWidth(controller_->PreeditCursor()));
  return QRect(static_cast<int>(std::floor(x)), LineTop(line), 1, LineHeight());
}

void AnsiMemo::resizeEvent(QResizeEvent *event) {
  QAbstractScrollArea::resizeEvent(event);
  // Only a change of width moves line breaks. A change of height leaves the lines alone but alters
  // how many make a page.
  if (WrapWidth() != index_.width()) {
    Relayout();
  } else {
    UpdateScrollRange();
  }
}

void AnsiMemo::changeEvent(QEvent *event) {
  QAbstractScrollArea::changeEvent(event);
  switch (event->type()) {
    case QEvent::FontChange:
      // New glyphs first, then the line starts measured with them, and the controller last, so
      // that it meets a layout that fits the font.
      glyphs_ = std::make_unique<ByteGlyphs>(font());
      Relayout();
      controller_->Relaid();
      break;
    case QEvent::PaletteChange:
    case QEvent::ActivationChange:
    case QEvent::EnabledChange:
      viewport()->update();
      break;
    default:
      break;
  }
}

// Painting reads the bar's value afresh, so a repaint is all that a scroll needs.
void AnsiMemo::scrollContentsBy(int, int) { viewport()->update(); }

// ---- Painting

void AnsiMemo::DrawRange(QPainter &painter, qreal x, qreal baseline, std::size_t from,
                         std::size_t to) const {
  // Empty ranges are normal here, as a selection that starts at the line's start leaves nothing
  // before it. The test also keeps `to - from` from wrapping.
  if (to <= from) return;
  const auto [first, second] = model_.bytes().Spans(from, to - from);
  glyphs_->Draw(painter, x, baseline, first);
  if (!second.empty()) {
    glyphs_->Draw(painter, x + Px(text::WidthOf(glyphs_->Advances(), first)), baseline, second);
  }
}

void AnsiMemo::paintEvent(QPaintEvent *event) {
  QPainter painter(viewport());
  const QPalette &pal = palette();
  const text::GapBuffer &b = model_.bytes();
  const text::AdvanceTable &adv = glyphs_->Advances();
  const int lh = LineHeight();
  const QRect area = event->rect();
  const std::size_t first = FirstVisibleLine(), count = index_.LineCount();
  const bool selection = controller_->SelectionShown();
  const std::size_t ss = model_.SelectionStart(), se = model_.SelectionEnd();
  const std::int64_t right = std::int64_t{viewport()->width()} * text::kAdvanceUnit;

  // Walks only the rows the area touches: with lines of 15 pixels, an area from y 50 to 80 gives
  // (50 - 4) / 15 = 3 to (80 - 4) / 15 = 5.
  const int from_row = std::max(0, (area.top() - kMargin) / lh);
  const int to_row = std::max(0, (area.bottom() - kMargin) / lh);
  for (int row = from_row; row <= to_row; ++row) {
    const std::size_t line = first + static_cast<std::size_t>(row);
    if (line >= count) break;
    const int top = LineTop(line);
    const qreal baseline = top + glyphs_->Ascent();
    const std::size_t start = index_.LineStart(line), drawn = index_.DrawnEnd(b, line);
    // Spaces hanging past the edge are not drawn: a line may hold many.
    std::size_t end = start;
    // The byte that crosses the right edge is still counted in, so it is drawn and cut by the view
    // instead of missing.
    std::int64_t width = 0;
    while (end < drawn && width <= right) width += adv[b.At(end++)];
    // Compared with LineEnd() and not with the drawn end, so that a line whose break alone is
    // selected, such as an empty one, is highlighted too.
    if (selection && se > start && ss < index_.LineEnd(line)) {
      // The line is drawn in three parts: before, inside and behind the selection. With a line
      // from 100 to 140 and 90 to 120 selected, `a` is 100 and `z` is 120, so the first part is
      // empty and the last is 120 to 140.
      const std::size_t a = std::clamp(ss, start, end), z = std::clamp(se, start, end);
      // The buffer's gap may lie within the stretch, so widths are summed over both pieces.
      const auto [p1, p2] = b.Spans(start, a - start);
      const qreal xa = kMargin + Px(text::WidthOf(adv, p1) + text::WidthOf(adv, p2));
      const auto [q1, q2] = b.Spans(a, z - a);
      qreal xz = xa + Px(text::WidthOf(adv, q1) + text::WidthOf(adv, q2));
      // A selected line break shows as a space's width of highlight.
      if (se > drawn && drawn < index_.LineEnd(line)) xz += Px(adv[' ']);
      painter.fillRect(QRectF(xa, top, xz - xa, lh), pal.brush(QPalette::Highlight));
      painter.setPen(pal.color(QPalette::Text));
      DrawRange(painter, kMargin, baseline, start, a);
      painter.setPen(pal.color(QPalette::HighlightedText));
      DrawRange(painter, xa, baseline, a, z);
      painter.setPen(pal.color(QPalette::Text));
      // Measured again because `xz` may include the extra width for a line break, which must not
      // shift the text behind the selection.
      const auto [r1, r2] = b.Spans(a, z - a);
      DrawRange(painter, xa + Px(text::WidthOf(adv, r1) + text::WidthOf(adv, r2)), baseline, z,
                end);
    } else {
      painter.setPen(pal.color(QPalette::Text));
      DrawRange(painter, kMargin, baseline, start, end);
    }
  }

  const std::string &preedit = controller_->Preedit();
  // Drawn over the line from the caret on, without moving the text behind it. The underline is as
  // long as the whole preedit.
  if (hasFocus() && !preedit.empty()) {
    const std::size_t line = index_.LineOf(model_.caret());
    const qreal x = kMargin + Px(index_.XOf(b, model_.caret()));
    const qreal baseline = LineTop(line) + glyphs_->Ascent();
    painter.setPen(pal.color(QPalette::Text));
    glyphs_->Draw(painter, x, baseline, preedit);
    painter.drawLine(QPointF(x, baseline + 1.5),
                     QPointF(x + Px(PreeditWidth(preedit.size())), baseline + 1.5));
  }
  if (controller_->CaretShown()) {
    const QRect caret = CaretRect();
    if (!caret.isNull() && caret.intersects(area)) painter.fillRect(caret, pal.text());
  }
  // This bar is drawn besides the caret, not in its place. A position past the end of the text is
  // not looked up in the index.
  if (const auto drop = controller_->DropPos(); drop && *drop <= model_.size()) {
    const std::size_t line = index_.LineOf(*drop);
    const qreal x = kMargin + Px(index_.XOf(b, *drop));
    painter.fillRect(QRectF(std::floor(x), LineTop(line), 1, lh), pal.text());
  }
}

}  // namespace lettermill
