#pragma once
// Numbers typed into the conversion dialogs' edit fields.

#include <string>

namespace plat {
struct DialogTemplate;
}

// An edit's whole text as an int (blanks around it allowed); false for anything else,
// a number out of the int range included.
bool ParseIntField(const std::string& text, int* value);

// The refusal of a field that holds no integer: "Please enter an integer.", then the
// field's label (the static the template places just before it) and the text typed.
std::string IntegerRefusal(const plat::DialogTemplate& tmpl, unsigned id, const std::string& typed);
