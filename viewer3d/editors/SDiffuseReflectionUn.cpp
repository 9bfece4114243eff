/*
 * A modal dialog of six real-number edits for a simple diffuse reflection law, and the interface
 * handler that fills it from the law, runs it and writes back what the user confirmed.
 * Initialization registers the handler for the law's class and Finalization removes it again.
 */
#include "viewer3d/editors/SDiffuseReflectionUn.h"

#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/editors/EditorParts.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/model/SInterface.h"
#include "engine3d/scene/SClasses3D.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

TSSimpleDiffuseReflectionForm::TSSimpleDiffuseReflectionForm()
{
    setWindowTitle("SSimpleDiffuseReflection");
    QVBoxLayout* column = CaptionColumn(this, m_caption, {fccClose});
    auto* grid = new QGridLayout();
    grid->setContentsMargins(8, 4, 8, 4);
    grid->addWidget(new QLabel("Atteniuation", this), 0, 1, Qt::AlignHCenter);
    grid->addWidget(new QLabel("Radiation", this), 0, 2, Qt::AlignHCenter);
    const char* rows[3] = {"Constant", "Linear", "Quadratic"};
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(rows[r], this), r + 1, 0);
        for (int c = 0; c < 2; ++c) {
            // Column-major index: Attenuation takes 0..2 and Radiation 3..5, matching the order of
            // values in EditSimpleDiffuseReflection; e.g. Radiation's Linear row is c=1, r=1,
            // index 4, named Edit5.
            const int index = c * 3 + r;
            auto* edit = new QLineEdit(this);
            edit->setObjectName(QString("Edit%1").arg(index + 1));
            edit->setFixedWidth(96);
            FilterRealKeys(edit);
            grid->addWidget(edit, r + 1, c + 1);
            m_edits[index] = edit;
        }
    }
    column->addLayout(grid);
    AddOkCancel(column, this, m_ok, m_cancel);
    // The dialog is sized to its layout before centring, so CentreOnScreen works with the final
    // size.
    adjustSize();
    m_caption->SetText("SSimpleDiffuseReflection");
    CentreOnScreen(this);
}

std::int32_t EditSimpleDiffuseReflection(TSCommandRecord* Record)
{
    // Anything but an open command on a record with an object, or an object that is not a simple
    // diffuse reflection, is answered with -1.
    if (Record == nullptr || Record->Object == nullptr || Record->Command != icOpen)
        return -1;
    auto* law = dynamic_cast<TSSimpleDiffuseReflection*>(Record->Object);
    if (law == nullptr)
        return -1;
    auto form = std::make_unique<TSSimpleDiffuseReflectionForm>();
    double values[6] = {law->AttenuationConstant(), law->AttenuationLinear(), law->AttenuationQuadratic(),
                        law->RadiationConstant(),   law->RadiationLinear(),   law->RadiationQuadratic()};
    for (int i = 0; i < 6; ++i)
        form->Edit(i)->setText(QString::fromStdString(FormatReal(values[i], 12, 6)));
    // Ok answers 1; Cancel or closing leaves the law untouched.
    if (form->exec() == 1) {
        for (int i = 0; i < 6; ++i) {
            double v = 0;
            // An edit whose text TryParseReal rejects keeps the value read from the law for that
            // slot; the other five still go in.
            if (TryParseReal(form->Edit(i)->text().toStdString(), v))
                values[i] = v;
        }
        // Both setters run after Ok even when no value changed.
        law->SetAttenuation(values[0], values[1], values[2]);
        law->SetRadiation(values[3], values[4], values[5]);
    }
    // 0 after Ok and after Cancel alike.
    return 0;
}

void SDiffuseReflectionUnInitialization()
{
    RegisterInterfaceHandler(&TSSimpleDiffuseReflection::ClassInfo, &EditSimpleDiffuseReflection);
}

void SDiffuseReflectionUnFinalization()
{
    UnregisterInterfaceHandler(&TSSimpleDiffuseReflection::ClassInfo, &EditSimpleDiffuseReflection);
}
