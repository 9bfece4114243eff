/*
 * Moves a dialog's controls as the dialog grows. Each control's rectangle and the dialog's size
 * are taken once, when FollowGrowth runs. Every later size change places each control again from
 * those built rectangles, so rounding never adds up.
 */
#include "platform/dialogs/DialogGrowth.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/dialogs/Dialog.h"

namespace plat {

void FollowGrowth(Dialog* dialog, std::initializer_list<GrowthRow> rows, std::function<void()> placed)
{
    struct Place {
        QPointer<QWidget> control;
        QRect built;
        GrowthRow row;
    };
    std::vector<Place> places;
    for (const GrowthRow& row : rows)
        if (row.control)
            places.push_back({row.control, row.control->geometry(), row});
    const QSize built = dialog->size();
    dialog->AllowGrowth();
    dialog->SetSizeHandler([places, built, placed](int cx, int cy) {
        // Growth is counted from the built size and never below zero. Example: with dx 30 and
        // shares left 0.5, right 1, the left edge moves 15 and the right edge 30.
        const int dx = std::max(0, cx - built.width()), dy = std::max(0, cy - built.height());
        const auto by = [](int growth, float share) { return int(std::lround(growth * double(share))); };
        for (const Place& p : places) {
            if (!p.control)
                continue;
            const GrowthRow& r = p.row;
            p.control->setGeometry(p.built.adjusted(by(dx, r.left), by(dy, r.top), by(dx, r.right), by(dy, r.bottom)));
        }
        if (placed)
            placed();
    });
}

}  // namespace plat
