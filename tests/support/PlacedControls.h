#pragma once
// Checks that a shown dialog shows what its template places: every control with an id,
// and whatever took a placeholder's place, is visible, not only present.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <set>
#include <string>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/DialogTemplate.h"

namespace testsupport {

// d must be shown. Rows made hidden (CS_HIDDEN) and the ids in hiddenOnPurpose, which
// the dialog hides itself, are left out.
inline void ExpectPlacedControlsVisible(const plat::Dialog* d, const plat::DialogTemplate& tmpl,
                                        const std::set<unsigned>& hiddenOnPurpose = {})
{
    ASSERT_NE(d, nullptr);
    QCoreApplication::processEvents();
    const std::string name = tmpl.caption ? tmpl.caption : std::to_string(tmpl.id);
    ASSERT_TRUE(d->isVisible()) << name;
    for (std::size_t i = 0; i < tmpl.count; ++i) {
        const plat::ControlTemplate& row = tmpl.controls[i];
        if (row.id == plat::IDC_STATIC || (row.style & plat::CS_HIDDEN) || hiddenOnPurpose.count(row.id))
            continue;
        const QWidget* control = d->Control(row.id);
        ASSERT_NE(control, nullptr) << name << ": control " << row.id;
        EXPECT_TRUE(control->isVisible()) << name << ": control " << row.id << " is not shown";
    }
}

}  // namespace testsupport
