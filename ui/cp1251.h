#pragma once

// Windows-1251, the single-byte code page both fields hold their text in.
// The one byte the code page leaves undefined, 0x98, stands for U+0098 both
// ways, so every byte has a character and every byte survives a round trip.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <string_view>

namespace lettermill::cp1251 {

// The character a byte stands for.
//   ToUnicode('\xC0') == u'\u0410'
char16_t ToUnicode(unsigned char byte);

// The byte that stands for `c`, or -1 when the code page cannot hold it.
//   FromUnicode(u'\u0401') == 0xA8
//   FromUnicode(u'\u20AD') == -1
int FromUnicode(char16_t c);

// `bytes` as characters, one character per byte, NULs included.
QString Decode(std::string_view bytes);

// `text` as bytes, one byte per character; a character the code page cannot
// hold becomes '?'. A surrogate pair counts as one character.
QByteArray Encode(QStringView text);

// `text` composed (Unicode NFC), then with every character the code page
// cannot hold turned to '?' (a surrogate pair into a single '?'), and NULs
// removed, since neither field can hold one. This is how text enters a
// field, typed or pasted: "\u0438\u0306" becomes "\u0439", while a mark
// that composes with nothing becomes '?'.
QString Holdable(QStringView text);

// Holdable(text) as the bytes that stand for it, without going through the
// characters once more: what a field keeps of entering text.
//   HeldBytes(u"\u0438\u0306") == "\xE9"
QByteArray HeldBytes(QStringView text);

}  // namespace lettermill::cp1251
