#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QClipboard>
#include <QObject>
#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "fieldclipboard.h"
#include "fieldview.h"
#include "keymap.h"
#include "mouseselector.h"
#include "pasted.h"
#include "text_model.h"

class QContextMenuEvent;
class QDragMoveEvent;
class QDropEvent;
class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QWidget;

namespace lettermill {

// Where the two fields differ in what they do, as opposed to where things
// are (that is the FieldView's).
struct FieldTraits {
  // CR LF is a line break: the caret never stands inside one, Backspace and
  // Delete take it whole, word moves stop at it, Enter types it, and text
  // from outside keeps its line breaks (CR LF or LF become CR LF). A
  // one-line field takes CR and LF out of text from outside and leaves
  // Enter to the window.
  bool multi_line = false;
  // The toolkit field whose words the context menu uses ("QLineEdit",
  // "QWidgetTextControl").
  const char *menu_words = "QLineEdit";
  // Taking the focus other than by a left click selects the whole text.
  bool select_all_on_focus = false;
};

// What a text field does with keys, the mouse, the clipboard, drops, input
// methods, the caret's blink, its context menu and assistive tools,
// written once for both fields. It ties its rooms to the field's model and
// view: the key map (keymap.h) says which command a key press gives, the
// MouseSelector what the left button selects, the FieldClipboard what
// leaves the field and what enters it. The field's widget passes its
// events here and paints what the model, the view and the calls under
// "What the widget paints" say.
//
// Every change of the text goes through EditText (the .cpp), the one edit
// protocol: snapshot, the removed text for the notice, the transaction,
// the change, the layout's preparation (ahead of the change, for an edit
// that frees), the notices, the commit, the layout's change, the refresh. Its EditRule says which
// step may throw and what is then taken back.
//
// Blinking: the caret blinks at half the platform's flash time, when that
// is at least 2 ms (as the toolkit's own line edit does: a flash time of 1
// would be a timer of 0 ms, a busy loop); otherwise it stays on.
//
// The context menu enables Paste when the clipboard's formats include
// text or this program's exact bytes. It looks at the formats only, never
// at the data, so opening the menu costs nothing however much the
// clipboard holds.
class FieldController : public QObject, private MouseSelector::Field {
  Q_OBJECT

 public:
  using EditKind = text::TextModel::EditKind;

  // The exact bytes of a selection, which copies and drags carry beside
  // the text and which a paste or a drop into a field prefers.
  static constexpr const char *kBytesMimeType = kFieldBytesMimeType;

  FieldController(QWidget *field, text::TextModel &model, FieldView &view, FieldTraits traits);
  ~FieldController() override;

  const text::TextModel &Model() const { return model_; }
  const FieldTraits &Traits() const { return traits_; }

  // Where notices go; nullptr for the platform's own.
  void SetNotices(FieldNotices *notices) { notices_ = notices ? notices : &platform_notices_; }
  FieldNotices &Notices() const { return *notices_; }

  // ---- Edits; each gives the strong guarantee.

  // Replaces [pos, pos + n) (clamped) with `bytes`, as the user's edit of
  // `kind`; the caret goes behind them, or `select` is selected after.
  // An edit that makes the text no longer and selects nothing after
  // (Delete, Backspace, Cut, typing over a selection) is the exception to
  // the strong guarantee when memory runs out: rather than fail it goes
  // ahead, letting go of redo steps, then old steps, and at the very last
  // keeping no step, so that deleting never needs memory in proportion to
  // what it removes. It throws only when the layout cannot follow, with
  // the text as it was.
  //   64 MiB selected, no memory left: ReplaceSelection({}, kOther)
  //   empties the field and does not throw.
  void Edit(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind,
            std::optional<std::pair<std::size_t, std::size_t>> select = std::nullopt);
  void ReplaceSelection(std::string_view bytes, EditKind kind);
  // ReplaceSelection(taken.view(), kOther) for a paste; over the whole text
  // or into an empty field, the text takes over taken's storage, if it has
  // one, rather than copy its bytes. Throws as Edit does, `taken` unchanged.
  //   TakenBytes taken = clipboard_.Taken(mode);
  //   ReplaceSelection(taken);
  void ReplaceSelection(TakenBytes &taken);
  // Replaces the whole text, caret at the end; clears the history. The view
  // is laid out afresh by `reset`, which builds the new layout aside (may
  // throw) and returns the step that puts it in (cannot fail).
  template <typename Reset>
  void SetText(std::string_view bytes, Reset &&reset);
  // Moves the selection in front of `to` (a position of the text as it is)
  // as one edit, and selects it there, or with `select` false puts the
  // caret behind it; onto itself nothing moves.
  //   "ab|cd|ef" (cd selected), MoveSelection(6): "abefcd", cd selected
  void MoveSelection(std::size_t to, bool select = true);
  void DeleteSelection();
  // Bytes from `from` to the end came in by a path of their own (a
  // conversion run): the caret goes behind them and assistive tools hear
  // them.
  void Appended(std::size_t from);
  void Undo();
  void Redo();

  // ---- Caret and selection.
  void Move(std::size_t pos, bool keep_anchor) override;
  void Select(std::size_t anchor, std::size_t caret) override;
  void SelectAll();
  // A caret place: with CR LF line breaks never between CR and LF.
  std::size_t Snap(std::size_t pos) const;

  // ---- Clipboard.
  void Copy();
  void Cut();
  // Replaces the selection with what the clipboard in `mode` holds. Nothing
  // there (no owner, a silent one, nothing pastable) changes nothing; data
  // there without the room for it throws std::bad_alloc, field unchanged.
  void Paste(QClipboard::Mode mode = QClipboard::Clipboard);
  // Makes this field the owner of the primary selection (X11); see
  // FieldClipboard::OwnPrimary.
  void SetPrimarySelection() override;
  std::size_t PrimaryReads() const { return clipboard_.PrimaryReads(); }
  // Text from outside as this field keeps it (FieldClipboard::Entering).
  QByteArray Entering(QStringView text) const { return clipboard_.Entering(text); }

  // ---- Events, passed on by the field's widget. Each returns whether it
  // took the event.
  bool ShortcutOverride(QKeyEvent *event);
  bool Key(QKeyEvent *event);
  // An input method's commit and its new preedit come as one step: both,
  // or (memory ran out, std::bad_alloc) neither, with the old preedit.
  void InputMethod(QInputMethodEvent *event);
  void MousePress(QMouseEvent *event);
  void MouseMove(QMouseEvent *event);
  void MouseRelease(QMouseEvent *event);
  void MouseDoubleClick(QMouseEvent *event);
  void ContextMenu(QContextMenuEvent *event);
  QMenu *CreateMenu(QWidget *parent);
  bool DragMove(QDragMoveEvent *event);
  void DragLeave();
  void Drop(QDropEvent *event);
  void FocusIn(QFocusEvent *event);
  void FocusOut();
  // The font, the size or the style changed: the caret's place follows.
  void Relaid();

  // ---- What the widget paints.
  bool CaretShown() const;
  bool SelectionShown() const;
  const std::string &Preedit() const { return preedit_; }
  std::size_t PreeditCursor() const { return preedit_cursor_; }
  std::optional<std::size_t> DropPos() const { return drop_pos_; }

 signals:
  void cursorPositionChanged();
  void selectionChanged();

 protected:
  void timerEvent(QTimerEvent *event) override;

 private:
  struct Before {
    std::size_t caret, anchor;
  };

  // How an edit may fail: the one place that says which step may throw
  // and what is then taken back (EditText follows it).
  enum class EditRule {
    // Whole or not at all. The removed text, the transaction, the change,
    // the layout's preparation and the notices may throw; the model is
    // then taken back (by the transaction, or by the change's TakeBack
    // where there is none) and the layout never changed.
    kWhole,
    // As kWhole, but when the removed text, the change or the layout's
    // preparation finds no room, the edit is made again by kFreeing
    // instead of throwing.
    kWholeOrFreeing,
    // For an edit that makes the text no longer, outside a transaction: the
    // change lets go of history rather than fail, and a removed text there
    // is no room for is left out of the notice. The layout is prepared
    // ahead (PrepareAhead), before the text changes, as a change that kept
    // no step cannot be taken back; that preparation is the only step that
    // may throw, with nothing changed. A notice that fails is dropped: the
    // change stands.
    kFreeing,
  };

  // How one edit changes the text: what EditText's callers differ in.
  class TextChange {
   public:
    // Where the bytes that go lie in the text before, for the notice;
    // asked before Make, and only while someone listens.
    virtual std::pair<std::size_t, std::size_t> Removed() const = 0;
    // Changes the model and says how; nothing when nothing changed.
    // `freeing`: outside a transaction, letting go of history rather than
    // fail. May throw, with the model as it was.
    virtual std::optional<EditSpan> Make(bool freeing) = 0;
    // The layout's preparation made before Make, for the text the change
    // will make (may throw, layout unchanged); false for a change that
    // prepares after Make only. Every change that kFreeing makes has it.
    virtual bool PrepareAhead(FieldView &) { return false; }
    // The layout's preparation (may throw, layout unchanged) and its
    // change (cannot fail).
    virtual void Prepare(FieldView &view, const EditSpan &span) { view.PrepareEdit(span); }
    virtual void Apply(FieldView &view, const EditSpan &span) noexcept {
      view.ApplyEdit(span);
      view.ForgetColumn();
    }
    // Whether a transaction takes Make back; if not, TakeBack does.
    virtual bool InTransaction() const { return true; }
    virtual void TakeBack() noexcept {}

   protected:
    ~TextChange() = default;
  };
  class Replacement;
  class WholePaste;
  class HistoryStep;

  // The one edit protocol; see EditRule.
  void EditText(TextChange &change, EditRule rule);

  Before Snapshot() const { return {model_.caret(), model_.anchor()}; }
  // Tells assistive tools that `removed` went at `pos` and the model's
  // [pos, pos + inserted) came.
  void TellChange(std::size_t pos, const QString &removed, std::size_t inserted);
  // The offset of byte `pos` as assistive tools count it.
  int SpokenOffset(std::size_t pos) const;
  // Tells assistive tools how caret and selection moved since `before`.
  void TellMove(const Before &before, bool text_changed);
  void TellMove(const Before &before, const Before &after, bool text_changed);
  // After a change that stands: the caret into view, repaint, blink, the
  // input method, the field's signals, and the dropped texts of the
  // history freed when idle (TextModel::FreeDropped). What of it fails is left undone:
  // it never takes the change back, and never throws.
  void Refresh(const Before &before, bool text_changed) noexcept;
  void Step(bool back);
  // Puts anchor and caret (snapped); `keep_column` keeps the x that
  // vertical moves aim for.
  void Place(std::size_t anchor, std::size_t caret, bool keep_column);
  void StartBlinking();
  // Runs what a key's command does.
  void Run(const KeyAction &action);

  std::size_t NextCaretPos(std::size_t pos) const;
  std::size_t PreviousCaretPos(std::size_t pos) const;
  std::size_t NextWordStop(std::size_t pos) const;
  std::size_t PreviousWordStop(std::size_t pos) const;
  // Takes from the anchor to `to`: a word delete over a selection.
  void DeleteWordWithSelection(std::size_t to);
  void DeleteBackward(bool word);
  void DeleteForward(bool word);
  void StartDrag() override;

  QWidget *field_;
  text::TextModel &model_;
  FieldView &view_;
  FieldTraits traits_;
  FieldNotices platform_notices_;
  FieldNotices *notices_ = &platform_notices_;
  FieldClipboard clipboard_;
  MouseSelector mouse_;

  std::string preedit_;
  std::size_t preedit_cursor_ = 0;

  QBasicTimer blink_;
  bool caret_on_ = true;
  QBasicTimer free_dropped_;  // the first idle moment after a change
  std::optional<std::size_t> drop_pos_;
};

template <typename Reset>
void FieldController::SetText(std::string_view bytes, Reset &&reset) {
  // The new text and its layout are made aside and swapped in; swapped
  // back if a notice fails.
  class WholeText final : public TextChange {
   public:
    WholeText(FieldController &c, std::string_view bytes, Reset &reset)
        : c_(c), bytes_(bytes), reset_(reset) {}
    std::pair<std::size_t, std::size_t> Removed() const override { return {0, c_.model_.size()}; }
    std::optional<EditSpan> Make(bool) override {
      aside_.SetStepPlace(c_.model_.GetStepPlace());
      aside_.SetText(bytes_);
      std::swap(c_.model_, aside_);
      return EditSpan{0, aside_.size(), c_.model_.size()};
    }
    void Prepare(FieldView &, const EditSpan &) override {
      put_in_.emplace(reset_(c_.model_.bytes()));
    }
    void Apply(FieldView &, const EditSpan &) noexcept override {
      c_.preedit_.clear();
      (*put_in_)();
    }
    bool InTransaction() const override { return false; }
    void TakeBack() noexcept override { std::swap(c_.model_, aside_); }

   private:
    FieldController &c_;
    std::string_view bytes_;
    Reset &reset_;
    text::TextModel aside_;
    std::optional<std::invoke_result_t<Reset &, const text::GapBuffer &>> put_in_;
  };
  WholeText change(*this, bytes, reset);
  EditText(change, EditRule::kWhole);
}

}  // namespace lettermill
