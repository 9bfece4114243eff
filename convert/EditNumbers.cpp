/*
 * Parses an edit field's text as an int and words the refusal shown when it is not one.
 */
#include "EditNumbers.h"

#include <cstdio>
#include <limits>

#include "platform/dialogs/DialogTemplate.h"

bool ParseIntField(const std::string& text, int* value)
{
    long long v = 0;
    char tail = 0;
    // The %c must match nothing: "12 x" scans two items and fails. Reading into long long lets a
    // value such as 3000000000 be caught as out of range.
    if (std::sscanf(text.c_str(), " %lld %c", &v, &tail) != 1 || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
        return false;
    *value = int(v);
    return true;
}

std::string IntegerRefusal(const plat::DialogTemplate& tmpl, unsigned id, const std::string& typed)
{
    std::string label;
    // The last non-empty static before the control with id becomes its label; if no control has
    // id, the last static in the template is used.
    for (std::size_t i = 0; i < tmpl.count; ++i) {
        const plat::ControlTemplate& row = tmpl.controls[i];
        if (row.id == id)
            break;
        if (row.kind == plat::ControlKind::Static && row.text && *row.text)
            label = row.text;
    }
    return "Please enter an integer.\n" + (label.empty() ? std::string() : label + ": ") + "\"" + typed + "\"";
}
