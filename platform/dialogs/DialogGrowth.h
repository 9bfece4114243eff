#pragma once
// Controls that follow a dialog which the user may make larger: each edge of a control
// moves by a share of the growth past the size the dialog was built with.

#include <functional>
#include <initializer_list>

class QWidget;

namespace plat {

class Dialog;

// Shares of the growth across (left, right) and down (top, bottom) each edge moves by:
// 0 keeps the edge, 1 moves it with the dialog's right or bottom side, 0.5 keeps a
// control centred.
struct GrowthRow {
    QWidget* control;  // null: none
    float left, top, right, bottom;
};

// Lets dialog grow (Dialog::AllowGrowth) and moves the listed controls as it does;
// after each placement, placed runs (when given). Takes the dialog's size handler.
// With the controls in their final places (after ReplaceControl), before it is shown.
void FollowGrowth(Dialog* dialog, std::initializer_list<GrowthRow> rows, std::function<void()> placed = {});

}  // namespace plat
