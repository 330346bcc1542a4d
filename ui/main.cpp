#include "application.h"
#include "unit1.h"

int main(int argc, char *argv[]) {
  lettermill::Application application(argc, argv);
  TForm1 form;
  Form1 = &form;
  application.QuitWhenDestroyed(&form);
  form.show();
  return application.exec();
}
