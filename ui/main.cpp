/*
 * Runs one form under the application's event loop and returns the loop's status.
 */
#include "application.h"
#include "unit1.h"

int main(int argc, char *argv[]) {
  if (const auto status = lettermill::Application::ReadCommandLine(argc, argv)) return *status;
  lettermill::Application application(argc, argv);
  int status = 0;
  {
    TForm1 form;
    Form1 = &form;
    application.QuitWhenDestroyed(&form);
    form.show();
    status = application.exec();
    // Cleared before the block destroys the form it points to.
    Form1 = nullptr;
  }
  application.ExitNowOnWayland(status);
  return status;
}
