/*
 * Offers a modal list for choosing a reflection-law class. ReflectionChoices reads the
 * "SInterfaces" branch of the registry tree while holding TreeLock. It yields a "NO REFLECTION"
 * line followed by each registered class that inherits from BaseClass. PickClass shows these lines
 * with the current Class preselected and reports true only when the confirmed class differs from
 * it.
 */
#include "viewer3d/admin/SFinderReflectionUn.h"

#include "viewer3d/admin/PickerParts.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/forms/FormParts.h"

#include "engine3d/model/SInterface.h"
#include "engine3d/model/SRTDRegistry.h"

#include <QListWidget>

bool ReflectionChoices(TSClass BaseClass, std::vector<std::pair<std::string, TSClass>>& Lines)
{
    Lines.clear();
    // Added before any lookup, so the list never ends up empty, even without a registry.
    Lines.emplace_back("NO REFLECTION", nullptr);
    // Held for the whole walk over the registry tree and released on return.
    std::lock_guard guard(TreeLock());
    TSDataBranch* root = FindRegistryRoot(0);
    TSDataBranch* classes = root ? root->FindChildByName("SInterfaces", false) : nullptr;
    // A missing registry root or a missing SInterfaces branch is no error: only the first line is
    // offered.
    if (classes == nullptr)
        return true;
    for (std::int32_t i = 0; i < classes->Count(); ++i) {
        auto* node = dynamic_cast<TSDataBranch*>(classes->GetChild(i));
        TSClass cls = node ? node->Data().AsClass() : nullptr;
        // Stops at the first entry without a class. Lines keeps what was gathered so far, but
        // PickClass discards it.
        if (cls == nullptr)
            return false;
        // A null BaseClass offers every registered class.
        if (BaseClass != nullptr && !cls->InheritsFrom(BaseClass))
            continue;
        std::string caption;
        GetInterfaceCaption(cls, caption);
        Lines.emplace_back(caption, cls);
    }
    return true;
}

TSFinderReflectionForm::TSFinderReflectionForm()
{
    resize(206, 260);
    m_list = new QListWidget(this);
    m_list->setObjectName("ListBox1");
    const TSPickerParts parts = BuildPicker(this, "Select Reflection Law", m_list);
    m_caption = parts.Caption;
    m_ok = parts.Ok;
    m_cancel = parts.Cancel;
    ConfirmOnDoubleClick(this, m_list);
    CentreOnScreen(this);
}

bool TSFinderReflectionForm::PickClass(TSClass BaseClass, TSClass& Class)
{
    std::vector<std::pair<std::string, TSClass>> lines;
    const bool complete = ReflectionChoices(BaseClass, lines);
    m_list->clear();
    m_classes.clear();
    if (!complete)
        return false;
    std::vector<std::string> names;
    // Row 0, "NO REFLECTION", stays preselected when Class is null or not listed.
    int preselect = 0;
    for (const auto& [caption, cls] : lines) {
        if (cls != nullptr && cls == Class)
            preselect = int(m_classes.size());
        names.push_back(caption);
        m_classes.push_back(cls);
    }
    const std::optional<int> row = RunListPicker(this, m_list, names, preselect);
    if (!row)
        return false;
    TSClass chosen = *row >= 0 ? m_classes[std::size_t(*row)] : nullptr;
    // Confirming the current class counts as no change. With Class A, confirming A returns false,
    // while confirming "NO REFLECTION" sets Class to nullptr and returns true.
    if (chosen == Class)
        return false;
    Class = chosen;
    return true;
}

bool TSFinderReflectionForm::Execute(TSClass BaseClass, TSClass& Class)
{
    TSFinderReflectionForm form;
    return form.PickClass(BaseClass, Class);
}
