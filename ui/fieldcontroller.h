#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QClipboard>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fieldmime.h"
#include "fieldview.h"
#include "text_model.h"

class QContextMenuEvent;
class QDragMoveEvent;
class QDropEvent;
class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QMimeData;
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

// Everything a text field does with keys, the mouse, the clipboard, drops,
// input methods, the caret's blink, its context menu and assistive tools,
// written once for both fields. The field's widget passes its events here
// and paints what the model, the view and PaintState() say.
//
// Where a key goes: Key() looks the press up in one table of commands
// (kKeys in the .cpp); a command moves the caret (Move/Select), or edits
// through Edit(), the one way text changes. Edit() gives the strong
// guarantee: the model changes, the view prepares its layout, assistive
// tools are told; if any of these throws, the model is taken back and the
// view never changed. Only then does the view apply the change, which
// cannot fail.
//
// Blinking: the caret blinks at half the platform's flash time, when that
// is at least 2 ms (as the toolkit's own line edit does: a flash time of 1
// would be a timer of 0 ms, a busy loop); otherwise it stays on.
//
// The clipboard: the primary selection is a live view of the selection,
// made into data only when a client asks for it, from the selection at
// that moment; owning it makes no copy. Copy, cut and drags keep one copy
// of the selected bytes, one byte per character. A paste, the middle
// button and a drop ask their source for its formats once and then for one
// format; a paste that finds the data there but no room for it throws
// std::bad_alloc (the box) and changes nothing.
//
// The context menu enables Paste when the clipboard's formats include
// text or this program's exact bytes. It looks at the formats only, never
// at the data, so opening the menu costs nothing however much the
// clipboard holds.
class FieldController : public QObject {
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
  void Edit(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind,
            std::optional<std::pair<std::size_t, std::size_t>> select = std::nullopt);
  void ReplaceSelection(std::string_view bytes, EditKind kind);
  // Replaces the whole text, caret at the end; clears the history. The view
  // is laid out afresh by `reset`, which builds the new layout aside (may
  // throw) and returns the step that puts it in (cannot fail).
  template <typename Reset>
  void SetText(std::string_view bytes, Reset &&reset);
  // Moves the selection in front of `to` (a position of the text as it is)
  // and selects it there, as one edit; onto itself nothing moves.
  void MoveSelection(std::size_t to);
  void DeleteSelection();
  // Bytes from `from` to the end came in by a path of their own (a
  // conversion run): the caret goes behind them and assistive tools hear
  // them.
  void Appended(std::size_t from);
  void Undo();
  void Redo();

  // ---- Caret and selection.
  void Move(std::size_t pos, bool keep_anchor);
  void Select(std::size_t anchor, std::size_t caret);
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
  // Makes this field the owner of the primary selection (X11), when there
  // is a selection and the field does not own it yet. No data is made:
  // a client that asks gets the selection as it is when it asks.
  void SetPrimarySelection();
  // How often the primary selection's data has been made from this
  // field's bytes; selecting alone leaves it as it is.
  std::size_t PrimaryReads() const { return primary_reads_; }
  // The selection as the clipboard and drags carry it: one copy of its
  // bytes, of which its characters (CR LF kept) and its exact bytes are
  // made on request. The caller owns it. Throws std::bad_alloc.
  QMimeData *MimeForSelection() const;
  // What `source` brings into this field, as bytes: its exact bytes if it
  // has them, else its text, made holdable and passed through the field's
  // line end rule. Empty when it brings nothing; std::bad_alloc when the
  // data is there and the room for it is not.
  QByteArray BytesFrom(const QMimeData *source) const;
  // The same for what a paste took.
  QByteArray BytesFrom(Pasted pasted) const;
  // Text from outside as this field keeps it.
  QByteArray Entering(QStringView text) const;
  static bool CanInsert(const QMimeData *source);

  // ---- Events, passed on by the field's widget. Each returns whether it
  // took the event.
  bool ShortcutOverride(QKeyEvent *event);
  bool Key(QKeyEvent *event);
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
  enum class Unit { kChar, kWord, kLine };

  Before Snapshot() const { return {model_.caret(), model_.anchor()}; }
  // Tells assistive tools that `removed` went at `pos` and the model's
  // [pos, pos + inserted) came.
  void TellChange(std::size_t pos, const QString &removed, std::size_t inserted);
  // Tells assistive tools how caret and selection moved since `before`.
  void TellMove(const Before &before, bool text_changed);
  void TellMove(const Before &before, const Before &after, bool text_changed);
  // After a change that stands: the caret into view, repaint, blink, the
  // input method and the field's signals. What of it fails is left undone:
  // it never takes the change back, and never throws.
  void Refresh(const Before &before, bool text_changed) noexcept;
  void Step(bool back);
  // Puts anchor and caret (snapped); `keep_column` keeps the x that
  // vertical moves aim for.
  void Place(std::size_t anchor, std::size_t caret, bool keep_column);
  void StartBlinking();
  static QString DecodeAll(const text::GapBuffer &bytes);

  std::size_t NextCaretPos(std::size_t pos) const;
  std::size_t PreviousCaretPos(std::size_t pos) const;
  std::size_t NextWordStop(std::size_t pos) const;
  std::size_t PreviousWordStop(std::size_t pos) const;
  // What a double click (kWord) or a triple click (kLine) selects at `pos`.
  std::pair<std::size_t, std::size_t> UnitAt(Unit unit, std::size_t pos) const;
  // The selection's end follows the mouse to `pos`, by the unit the click
  // that began it chose.
  void ExtendTo(std::size_t pos);
  void DeleteBackward(bool word);
  void DeleteForward(bool word);
  void StartDrag();

  QWidget *field_;
  text::TextModel &model_;
  FieldView &view_;
  FieldTraits traits_;
  FieldNotices platform_notices_;
  FieldNotices *notices_ = &platform_notices_;

  std::string preedit_;
  std::size_t preedit_cursor_ = 0;

  QBasicTimer blink_;
  bool caret_on_ = true;

  // The mouse: a press, maybe the start of a drag of the selection, then
  // selecting by the unit its clicks chose.
  bool selecting_ = false;
  bool maybe_drag_ = false;
  Unit unit_ = Unit::kChar;
  std::pair<std::size_t, std::size_t> unit_anchor_{0, 0};
  QPoint press_point_;
  QPoint mouse_point_;
  QBasicTimer autoscroll_;
  QBasicTimer triple_click_;
  QPoint triple_click_point_;
  std::optional<std::size_t> drop_pos_;

  // The primary selection while this field owns it; the toolkit deletes it
  // when another owner takes the selection or the field hands a new one.
  QPointer<FieldMime> primary_;
  std::size_t primary_reads_ = 0;
};

template <typename Reset>
void FieldController::SetText(std::string_view bytes, Reset &&reset) {
  const Before before = Snapshot();
  const bool told = notices_->Listening();
  text::TextModel fresh;
  fresh.SetText(bytes);
  auto put_in = reset(fresh.bytes());
  std::swap(model_, fresh);
  try {
    if (told) TellChange(0, DecodeAll(fresh.bytes()), model_.size());
    TellMove(before, true);
  } catch (...) {
    std::swap(model_, fresh);
    throw;
  }
  preedit_.clear();
  put_in();
  Refresh(before, true);
}

}  // namespace lettermill
