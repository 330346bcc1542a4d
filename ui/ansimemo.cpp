#include "ansimemo.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "cp1251.h"
#include "heldinput.h"

namespace lettermill {
namespace {

// How a lone CR and a lone LF stand in the document; neither is in the code
// page, so typed or pasted text can never bring one in.
constexpr char16_t kLoneCr = 0x240D;
constexpr char16_t kLoneLf = 0x240A;

// Bytes as document text: CR LF becomes a block break ('\n' to
// QTextCursor::insertText), lone CR and LF their pictures; NULs are dropped.
QString BytesToDocument(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      text.append(u'\n');
      ++i;
    } else if (b == '\r') {
      text.append(QChar(kLoneCr));
    } else if (b == '\n') {
      text.append(QChar(kLoneLf));
    } else if (b != 0) {
      text.append(QChar(cp1251::ToUnicode(b)));
    }
  }
  return text;
}

// Raw document text (block breaks as U+2029, as QTextCursor::selectedText
// and QTextBlock give them) as bytes.
void AppendDocumentBytes(QStringView text, QByteArray &bytes) {
  for (const QChar c : text) {
    switch (c.unicode()) {
      case QChar::ParagraphSeparator:
        bytes.append("\r\n", 2);
        break;
      case kLoneCr:
        bytes.append('\r');
        break;
      case kLoneLf:
        bytes.append('\n');
        break;
      default: {
        const int b = cp1251::FromUnicode(c.unicode());
        bytes.append(b < 0 ? '?' : static_cast<char>(b));
      }
    }
  }
}

// Text from outside (the clipboard, a drop) as document text: CR LF and a
// lone LF are line breaks, the common line ends of both worlds; a lone CR is
// the byte CR; what the code page cannot hold becomes '?'.
QString ForeignToDocument(QStringView foreign) {
  const QString held = cp1251::Holdable(foreign);
  QString text;
  text.reserve(held.size());
  for (qsizetype i = 0; i < held.size(); ++i) {
    const QChar c = held[i];
    if (c == u'\r' && i + 1 < held.size() && held[i + 1] == u'\n') {
      text.append(u'\n');
      ++i;
    } else if (c == u'\r') {
      text.append(QChar(kLoneCr));
    } else {
      text.append(c);
    }
  }
  return text;
}

}  // namespace

AnsiMemo::AnsiMemo(QWidget *parent) : QPlainTextEdit(parent) {
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // The code page's scripts all run left to right. Said outright, it spares
  // the text engine a search for the direction through every line that
  // holds no letter, which for a line of hex is the whole line, again on
  // each move of a cursor in it.
  QTextOption option = document()->defaultTextOption();
  option.setTextDirection(Qt::LeftToRight);
  document()->setDefaultTextOption(option);
  connect(document(), &QTextDocument::contentsChange, this, &AnsiMemo::WatchLineLengths);
  HideSelectionWithoutFocus();
}

void AnsiMemo::HideSelectionWithoutFocus() {
  // Without the focus the field paints its selection in the inactive
  // colours; making those the plain text colours hides it, and the
  // selection itself stays for when the focus comes back.
  const QScopedValueRollback guard(adjustingPalette_, true);
  QPalette p = palette();
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Inactive, QPalette::Base));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText,
             p.color(QPalette::Inactive, QPalette::Text));
  setPalette(p);
}

void AnsiMemo::changeEvent(QEvent *event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !adjustingPalette_) HideSelectionWithoutFocus();
}

void AnsiMemo::PrepareWrapFor(QStringView text, int position) {
  if (wordWrapMode() == QTextOption::WrapAnywhere) return;
  // The inserted text's first and last lines join the block at `position`,
  // so that block's length bounds what they add to.
  qsizetype longest = 0, run = 0;
  for (const QChar c : text) {
    run = c == u'\n' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  if (longest + document()->findBlock(position).length() > kLongestWordWrappedLine) {
    setWordWrapMode(QTextOption::WrapAnywhere);
  }
}

void AnsiMemo::WatchLineLengths(int position, int /*removed*/, int added) {
  // For edits that bypass PrepareWrapFor: typing, undo and redo. It
  // runs after the layout, which then lays the text out a second time.
  if (added <= 0 || wordWrapMode() == QTextOption::WrapAnywhere) return;
  const QTextBlock last = document()->findBlock(position + added);
  for (QTextBlock block = document()->findBlock(position); block.isValid(); block = block.next()) {
    if (block.length() > kLongestWordWrappedLine) {
      setWordWrapMode(QTextOption::WrapAnywhere);
      return;
    }
    if (block == last) break;
  }
}

QByteArray AnsiMemo::Text() const {
  QByteArray bytes;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (block != document()->begin()) bytes.append("\r\n", 2);
    AppendDocumentBytes(block.text(), bytes);
  }
  return bytes;
}

void AnsiMemo::AppendAtEnd(std::string_view bytes) {
  const QString text = BytesToDocument(bytes);
  QTextCursor cursor(document());
  cursor.setPosition(document()->characterCount() - 1);
  // Deciding the wrap before inserting spares the text engine a layout in
  // the mode it would leave at once.
  PrepareWrapFor(text, cursor.position());
  cursor.beginEditBlock();
  cursor.insertText(text);
  cursor.endEditBlock();
  setTextCursor(cursor);
}

void AnsiMemo::keyPressEvent(QKeyEvent *event) {
  // Shift+Enter would insert a line separator, which is no byte: every
  // Enter is the line break, CR LF.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & Qt::ShiftModifier)) {
    QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier,
                    event->text(), event->isAutoRepeat(), event->count());
    QPlainTextEdit::keyPressEvent(&plain);
    event->setAccepted(plain.isAccepted());
    return;
  }
  DeliverHeldKey(event, cp1251::Holdable,
                 [this](QKeyEvent *e) { QPlainTextEdit::keyPressEvent(e); });
}

void AnsiMemo::inputMethodEvent(QInputMethodEvent *event) {
  DeliverHeldInputMethod(event, ForeignToDocument,
                         [this](QInputMethodEvent *e) { QPlainTextEdit::inputMethodEvent(e); });
}

QMimeData *AnsiMemo::createMimeDataFromSelection() const {
  QByteArray bytes;
  AppendDocumentBytes(textCursor().selectedText(), bytes);
  auto *data = new QMimeData;
  data->setText(cp1251::Decode(std::string_view(bytes.constData(), bytes.size())));
  data->setData(kBytesMimeType, bytes);
  return data;
}

bool AnsiMemo::canInsertFromMimeData(const QMimeData *source) const {
  return source->hasFormat(kBytesMimeType) || source->hasText();
}

void AnsiMemo::insertFromMimeData(const QMimeData *source) {
  QString text;
  if (source->hasFormat(kBytesMimeType)) {
    const QByteArray bytes = source->data(kBytesMimeType);
    text = BytesToDocument(std::string_view(bytes.constData(), bytes.size()));
  } else if (source->hasText()) {
    text = ForeignToDocument(source->text());
  } else {
    return;
  }
  QTextCursor cursor = textCursor();
  PrepareWrapFor(text, cursor.position());
  cursor.insertText(text);
  setTextCursor(cursor);
  ensureCursorVisible();
}

}  // namespace lettermill
