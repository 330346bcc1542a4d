#include <malloc.h>

#include "application.h"
#include "unit1.h"

int main(int argc, char *argv[]) {
  // All text lives on this one thread: one heap spares each further thread
  // the address space of an arena of its own, room that a limit on the
  // address space leaves to the text.
  mallopt(M_ARENA_MAX, 1);
  lettermill::Application application(argc, argv);
  TForm1 form;
  Form1 = &form;
  application.QuitWhenDestroyed(&form);
  form.show();
  return application.exec();
}
