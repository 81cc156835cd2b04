/*
 * Builds every window once around the shared RunState and wires them together: the main window
 * gets Form2 and Form3, and Form3 gets two lambdas plus the remaining dialogs. The lambdas rebuild
 * the output and source field names at each call, so they reflect the fields at that moment.
 */
#include "convert/Program.h"

namespace convert {

namespace {

QStringList OutputFieldNames(const TForm1& form) {
  QStringList names;
  for (const OutputField& f : form.OutputFields())
    names << dialogs::FromCp1251(f.Name);
  return names;
}

QStringList SourceFieldNames(const formul::RunState& state) {
  QStringList names;
  for (const dbf::TDBF_Field& f : state.SourceFields.Items) {
    names << dialogs::FromCp1251(f.Name);
  }
  return names;
}

}  // namespace

// Members are built in declaration order, so State exists before Form1, Form4 and Form8 are given
// it.
Program::Program()
    : Form1(State),
      Form2(&Form1),
      Form3(&Form1),
      Form4(&Form3, State.Vars, [this] { return OutputFieldNames(Form1); }),
      Form5(&Form3),
      Form6(&Form3),
      Form7(&Form3),
      Helps(&Form1),
      Form8(&Form3, State.Vars) {
  Form1.SetDialogs(&Form2, &Form3);
  Form3.SetParts({[this] { return OutputFieldNames(Form1); },
                  [this] { return SourceFieldNames(State); }, &Form4, &Form5, &Form6, &Form7,
                  &Form8, &Helps});
}

}  // namespace convert
