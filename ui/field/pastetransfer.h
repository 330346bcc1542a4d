#pragma once

// Where one paste's transfer from another program goes, whatever carries
// it (an X11 selection, a Wayland pipe), and what it makes of it: a
// field's exact bytes, text made into the bytes a field keeps as each
// piece comes (EnteringText), or text kept as bytes to be made characters.

#include <QByteArray>
#include <QString>
#include <optional>

#include "enteringtext.h"
#include "pasted.h"
#include "selection_reading.h"

namespace lettermill {

// `bytes` of text in `encoding`, as characters.
//   DecodedText(EnteringText::Encoding::kLatin1, "caf\xE9") == u"caf\u00E9"
QString DecodedText(EnteringText::Encoding encoding, const QByteArray &bytes);

class PasteTransfer {
 public:
  // For a field's exact bytes when `exact`; else for text in `encoding`,
  // held for a field of `lines` when given, else kept to be made
  // characters (two bytes each, whose room is checked beside the data).
  //   PasteTransfer t(false, FieldLines::kMany, EnteringText::Encoding::kUtf8);
  //   ... the pieces go to t.Sink() ...
  //   return read_whole ? std::move(t).Finish() : t.NoRoom();
  PasteTransfer(bool exact, std::optional<FieldLines> lines, EnteringText::Encoding encoding);

  // What the reading gives the pieces to; it checks the room before each
  // growth (RoomToGrow) and says so rather than throw.
  x11::TransferSink &Sink();

  // The paste, once the pieces are whole. Throws std::bad_alloc when the
  // last of it finds no room.
  Pasted Finish() &&;
  // The paste of a transfer that ran out of room: nothing, out_of_memory
  // set; what the pieces took is freed and handed back to the system.
  Pasted NoRoom();

 private:
  // The bytes as they came, in one QByteArray.
  class BytesSink final : public x11::TransferSink {
   public:
    explicit BytesSink(std::size_t copies) : copies_(copies) {}
    bool Expect(std::size_t bytes) override;
    bool Grow(std::size_t total) override;
    void Append(std::string_view bytes) override;
    QByteArray data;

   private:
    // Room for `bytes` in all, with `copies_` more beside them.
    bool Reserve(std::size_t bytes);
    std::size_t copies_;
  };
  // Text made into the bytes a field keeps as each piece comes.
  class EnteringSink final : public x11::TransferSink {
   public:
    explicit EnteringSink(EnteringText &entering) : entering_(entering) {}
    bool Expect(std::size_t bytes) override;
    bool Grow(std::size_t) override { return true; }
    void Append(std::string_view bytes) override { entering_.Append(bytes); }

   private:
    EnteringText &entering_;
  };

  bool exact_;
  EnteringText::Encoding encoding_;
  std::optional<EnteringText> entering_;
  BytesSink bytes_;
  std::optional<EnteringSink> held_;
};

}  // namespace lettermill
