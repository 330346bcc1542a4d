#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <string_view>

class QInputMethodEvent;
class QKeyEvent;
class QMimeData;

namespace lettermill {

// A multi-line edit field whose text is Windows-1251 bytes, kept exactly.
//
// A CR LF pair is a line break. A CR or an LF byte on its own is shown as
// the control picture for it (U+240D, U+240A) and stays that byte. Typed or
// pasted characters the code page cannot hold become '?'. Copying puts the
// exact characters on the clipboard, with CR LF for a line break, and the
// exact bytes in a private format that this field's paste prefers. A
// selection is hidden while the field does not have the focus.
//
// Lines wrap at word boundaries until the field holds a line longer than
// `kLongestWordWrappedLine` characters; from then on they wrap anywhere.
// The toolkit's word-boundary wrapping rescans the rest of an unbroken run
// for every line it breaks, which is quadratic in the run's length, and hex
// output is one unbroken run: breaking anywhere keeps layout linear.
class AnsiMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit AnsiMemo(QWidget *parent = nullptr);

  // The whole text as bytes.
  QByteArray Text() const;

  // Adds `bytes` at the very end of the text as one edit, whatever the
  // caret or selection, and puts the caret behind them. NUL bytes are left
  // out: the field cannot hold them.
  void AppendAtEnd(std::string_view bytes);

  // The MIME type under which a copy carries the exact bytes.
  static constexpr const char *kBytesMimeType = "application/x-lettermill-cp1251";

  // The longest line, in characters, that is still wrapped at word
  // boundaries.
  static constexpr int kLongestWordWrappedLine = 8192;

 protected:
  void changeEvent(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void inputMethodEvent(QInputMethodEvent *event) override;
  QMimeData *createMimeDataFromSelection() const override;
  bool canInsertFromMimeData(const QMimeData *source) const override;
  void insertFromMimeData(const QMimeData *source) override;

 private:
  void HideSelectionWithoutFocus();
  // Switches to wrapping anywhere when inserting `text` (document text,
  // '\n' for breaks) at `position` may make a line too long.
  void PrepareWrapFor(QStringView text, int position);
  void WatchLineLengths(int position, int removed, int added);

  bool adjustingPalette_ = false;
};

}  // namespace lettermill
