// The windows of fieldtransfer, made once each in the program's order and
// wired together: TForm1, TForm2, TForm3, TForm4, TForm5, TForm6, TForm7,
// THelps, TForm8.
#pragma once

#include "convert/Unit1.h"
#include "dialogs/dialogs.h"
#include "help/Help.h"

namespace convert {

struct Program {
  Program();
  // Made first and freed last: every window below works on it.
  formul::RunState State;
  TForm1 Form1;
  dialogs::TForm2 Form2;
  dialogs::TForm3 Form3;
  dialogs::TForm4 Form4;
  dialogs::TForm5 Form5;
  dialogs::TForm6 Form6;
  dialogs::TForm7 Form7;
  help::THelps Helps;
  dialogs::TForm8 Form8;
};

}  // namespace convert
