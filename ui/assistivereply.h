#pragma once

// What an assistive tool is answered when its edit cannot be made.
//
// The toolkit's accessibility bridge answers every edit a screen reader or
// another assistive tool asks for (insert, delete, replace, set the whole
// text) with "done": it calls the field's edit, which returns nothing, and
// then replies true over D-Bus. A field whose edit did not fit in memory
// calls RefuseAssistiveEdit(), and that one reply says false instead.
//
// The program stands in for libdbus's dbus_message_iter_append_basic (its
// executable exports the stand-in; see the .cpp): the bridge builds its
// reply with it on the thread that ran the edit, right after the edit
// returns. Armed, the first boolean appended on that thread goes out false.
// The arming ends when the thread's event loop runs again, so an edit that
// did not come over D-Bus (a test calling the interface) leaves nothing
// behind to falsify a later message. In a program that does not export the
// stand-in (the tests that link the window), arming changes nothing.
//
//   catch (...) { ReportFailure(); RefuseAssistiveEdit(); }
namespace lettermill {

void RefuseAssistiveEdit() noexcept;

// Whether a refusal is armed on this thread; the stand-in takes it.
bool TakeAssistiveRefusal() noexcept;

}  // namespace lettermill
