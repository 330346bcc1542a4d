/*
 * A status from the command line ends the program before the application or the form is built.
 */
#include "application.h"
#include "unit1.h"

int main(int argc, char *argv[]) {
  if (const auto status = lettermill::Application::ReadCommandLine(argc, argv)) return *status;
  lettermill::Application application(argc, argv);
  TForm1 form;
  Form1 = &form;
  application.QuitWhenDestroyed(&form);
  form.show();
  return application.exec();
}
