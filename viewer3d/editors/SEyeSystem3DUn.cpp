/*
 * The eye system's depository links to one eye system through parameter 4096 and follows its
 * events, dropping the link when that eye system is destroyed. Save writes the eye system's
 * identity in 4 bytes; Load reads it into m_eyeId and Link turns it back into the object. Code
 * 4098 to Process opens a modal dialog of screen distance and depth scale and writes the parsed
 * values back inside one change of the eye system. Initialization registers the depository class
 * for eye systems; Finalization unregisters in reverse order.
 */
#include "viewer3d/editors/SEyeSystem3DUn.h"

#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/editors/EditorParts.h"
#include "viewer3d/forms/FormParts.h"
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/model/SRTDRegistry.h"
#include "engine3d/scene/SClasses3D.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

// Class name, parent class info and the factory that makes a new depository.
constinit const TSClassInfo TSEyeSystem3D_Depository::ClassInfo{
    "TSEyeSystem3D_Depository", &TSObject::ClassInfo, &TSNewObject<TSEyeSystem3D_Depository>};

void TSEyeSystem3D_Depository::Initialize()
{
    TSObject::Initialize();
    m_eyeSystem = nullptr;
    m_eyeId = 0;
}

TSEyeSystem3D_Depository::~TSEyeSystem3D_Depository()
{
    Finalize();
    // The subscription added in SetParameter is removed, so the eye system keeps no handler bound
    // to this freed object.
    if (m_eyeSystem != nullptr)
        m_eyeSystem->Events.Remove(Handler());
    m_eyeSystem = nullptr;
}

void TSEyeSystem3D_Depository::EyeEvent(TObject* Sender, std::int32_t Code, TSParam)
{
    if (IsDestroying())
        return;
    // Only the destroying event of the linked eye system clears the link; other codes and senders
    // are ignored.
    if (Code == ecDestroying && Sender == m_eyeSystem) {
        m_eyeSystem->Events.Remove(Handler());
        m_eyeSystem = nullptr;
    }
}

std::int32_t TSEyeSystem3D_Depository::SetParameter(std::int32_t Id, void* Data)
{
    if (Id != 4096)
        return -1;
    // Data points to a TObject* slot; a null Data unlinks, the same as a null object.
    auto** slot = static_cast<TObject**>(Data);
    TObject* object = slot ? *slot : nullptr;
    // Setting the object already linked (or null while unlinked) changes nothing, so the handler
    // is never added twice.
    if (object == static_cast<TObject*>(m_eyeSystem))
        return 0;
    auto* eye = dynamic_cast<TSEyeSystem3D*>(object);
    // An object that is not an eye system unlinks, and the caller's slot is set to null so it sees
    // what was kept.
    if (eye == nullptr && slot != nullptr)
        *slot = nullptr;
    // The subscription moves from the old eye system to the new one.
    if (m_eyeSystem != nullptr)
        m_eyeSystem->Events.Remove(Handler());
    m_eyeSystem = eye;
    if (eye != nullptr)
        eye->Events.Add(Handler());
    return 0;
}

std::int32_t TSEyeSystem3D_Depository::GetParameter(std::int32_t Id, void* Data)
{
    // Data must be a TObject** to receive the eye system, null when unlinked.
    if (Id != 4096 || Data == nullptr)
        return -1;
    *static_cast<TObject**>(Data) = m_eyeSystem;
    return 0;
}

std::int32_t TSEyeSystem3D_Depository::Save(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // The stream's identity for the eye system, as 32 bits; 4 is the byte count written.
    Stream->WriteInt32(std::int32_t(Stream->ObjectIdentity(m_eyeSystem)));
    return 4;
}

std::int32_t TSEyeSystem3D_Depository::Load(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // Any current link and its subscription go; the pointer stays null until Link resolves
    // m_eyeId.
    if (m_eyeSystem != nullptr)
        m_eyeSystem->Events.Remove(Handler());
    m_eyeSystem = nullptr;
    m_eyeId = std::uint32_t(Stream->ReadInt32());
    return 4;
}

std::int32_t TSEyeSystem3D_Depository::Link(TSObjectsStream* Stream)
{
    if (Stream == nullptr)
        return -1;
    // Not subscribed: the project frees this depository when the eye system goes.
    m_eyeSystem = dynamic_cast<TSEyeSystem3D*>(Stream->FindObject(m_eyeId, &TSEyeSystem3D::ClassInfo));
    // The identity is spent once used; an object FindObject does not return, or one that is not an
    // eye system, leaves the link null.
    m_eyeId = 0;
    return 4;
}

std::int32_t TSEyeSystem3D_Depository::Process(std::int32_t Code, TSParam Param)
{
    // The base class answers first; the dialog opens only when it returns a negative result and
    // Code is 4098.
    std::int32_t result = TSObject::Process(Code, Param);
    if (result >= 0 || Code != 4098)
        return result;
    // 4098 answers 0 even when no eye system is linked.
    result = 0;
    TSEyeSystem3D* eye = m_eyeSystem;
    if (eye == nullptr)
        return result;
    // A fresh dialog each time, freed on return by the unique_ptr.
    auto form = std::make_unique<TSEyeSystem3DForm>();
    form->SetCaptionText(PropertiesCaption(eye));
    form->Edit1()->setText(QString::fromStdString(FormatReal(eye->ScreenDistance(), 12, 6)));
    form->Edit2()->setText(QString::fromStdString(FormatReal(eye->DepthScale(), 12, 6)));
    if (form->exec() == 1) {
        double distance = 0, scale = 0;
        const bool hasDistance = TryParseReal(form->Edit1()->text().toStdString(), distance);
        const bool hasScale = TryParseReal(form->Edit2()->text().toStdString(), scale);
        // A field whose text does not parse keeps the eye system's current value; both setters run
        // inside one InChange.
        InChange(*eye, true, [&] {
            if (hasDistance)
                eye->SetScreenDistance(distance);
            if (hasScale)
                eye->SetDepthScale(scale);
        });
    }
    return result;
}

TSEyeSystem3DForm::TSEyeSystem3DForm()
{
    setWindowTitle("Eye System");
    QVBoxLayout* column = CaptionColumn(this, m_caption, {fccClose});
    auto* fields = new QFormLayout();
    fields->setContentsMargins(8, 4, 8, 4);
    m_edit1 = new QLineEdit(this);
    m_edit2 = new QLineEdit(this);
    m_edit1->setObjectName("Edit1");
    m_edit2->setObjectName("Edit2");
    FilterRealKeys(m_edit1);
    FilterRealKeys(m_edit2);
    fields->addRow("Screen Distance", m_edit1);
    fields->addRow("Depth Scale", m_edit2);
    column->addLayout(fields);
    AddOkCancel(column, this, m_ok, m_cancel);
    // The dialog is sized to its layout before centring, so centring uses the final size.
    adjustSize();
    CentreOnScreen(this);
}

// The caption asks for WidthShowingText, capped at the primary screen's available width: e.g. 900
// px on a 1280 px wide screen stays 900, 1500 becomes 1280; without a primary screen there is no
// cap. The dialog is then resized and centred again.
void TSEyeSystem3DForm::SetCaptionText(const std::string& Text)
{
    m_caption->SetText(Text);
    int room = m_caption->WidthShowingText();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        room = std::min(room, screen->availableGeometry().width());
    m_caption->setMinimumWidth(room);
    adjustSize();
    CentreOnScreen(this);
}

void SEyeSystem3DUnInitialization()
{
    // The RTD class goes in before the depository class; Finalization removes them in the opposite
    // order.
    RegisterRTDClass(&TSEyeSystem3D_Depository::ClassInfo);
    RegisterDepositoryClass(&TSEyeSystem3D_Depository::ClassInfo, &TSEyeSystem3D::ClassInfo);
}

void SEyeSystem3DUnFinalization()
{
    UnregisterDepositoryClass(&TSEyeSystem3D_Depository::ClassInfo, &TSEyeSystem3D::ClassInfo);
    UnregisterRTDClass(&TSEyeSystem3D_Depository::ClassInfo);
}
