// The 3D project in the project file: its two blocks, the begin, end and link
// passes, the relocation of referenced files and the windows shown after a
// load.

#include "viewer3d/project/HcProject3D.h"

#include "engine3d/model/GeneralProc.h"
#include "engine3d/model/SRTDRegistry.h"
#include "platform/dialogs/FailureBox.h"
#include "platform/dialogs/MessageBox.h"
#include "platform/threads/GuiThread.h"
#include "platform/resources/Settings.h"

#include <algorithm>
#include <filesystem>

namespace {

// The smallest record a viewer or depository pair takes: an empty object
// record (12 bytes) and an identity.
constexpr std::int64_t kPairBytes = 16;
// The fewest bytes a stored folder is counted as when ReadObjectsHeader checks the folder count
// against what the stream has left.
constexpr std::int64_t kFolderBytes = 4;
// SetWindowOrderCount reserves room in blocks of this many entries; for N = 17 it reserves 32.
constexpr std::size_t kWindowOrderBlock = 16;

// A count is refused when the bytes left cannot hold that many items.
bool CountFits(TSObjectsStream* Stream, std::int32_t Count, std::int64_t ItemBytes)
{
    // A negative count is refused outright.
    if (Count < 0)
        return false;
    // A negative Remaining means the stream cannot tell how much is left, and then any count
    // passes; otherwise, with 100 bytes left and ItemBytes 16, at most 6 items fit.
    const std::int64_t left = Stream->Remaining();
    return left < 0 || Count <= left / ItemBytes;
}

// The error_code form turns a missing or unreadable path into false instead of an exception.
bool IsFile(const std::string& Name)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(Name, ec);
}

// An empty folder stays empty, so an absent folder remains "" rather than becoming "/".
std::string WithSlash(std::string Folder)
{
    if (!Folder.empty() && Folder.back() != '/')
        Folder += '/';
    return Folder;
}

// Tells the user, in a box on the GUI thread, that the project Name loaded
// from Path lacks what Problems say.
void ReportLoadProblems(const std::string& Name, const std::string& Path, const std::vector<std::string>& Problems)
{
    // Each problem follows on its own paragraph, separated from the previous text by a blank line.
    std::string text = "The project \"" + Name + "\" was loaded from \"" + Path + "\", but not all of it could be read:";
    for (const std::string& problem : Problems)
        text += "\n\n" + problem;
    // Shown once the load's job has ended and its progress window is gone.
    plat::PostToGuiThread([text] {
        plat::ShowFailureBox(text, "Halcyte3D");
    });
}

}  // namespace

// Used when a count read from the stream cannot fit in the bytes left; the load fails with an
// EStreamError naming this object.
void THalcyte3DProject::InvalidValue() const
{
    throw EStreamError(ObjectErrorText(this, sCantLoad, sInvalidValue));
}

// ---------------------------------------------------------------------------
// Folders and relocation

void THalcyte3DProject::GetDefaultWorkDir(std::vector<std::string>& List)
{
    // List always ends with exactly two entries; the first is the project file's folder with its
    // trailing slash, e.g. "/home/p/a.prj" gives "/home/p/", or empty when the name has no '/'.
    List.clear();
    const std::string file = FileName();
    const std::size_t slash = file.find_last_of('/');
    List.push_back(slash == std::string::npos ? std::string() : file.substr(0, slash + 1));
    plat::SettingsKey key;
    // When the settings key cannot be opened, an empty second entry still keeps the list at two.
    if (!key.Open(plat::SettingsRoot::CurrentUser, kWorkDirKey)) {
        List.emplace_back();
        return;
    }
    std::string folder;
    // Only a string-typed value is taken; its bytes are cut at the first NUL, and when there is
    // none find returns npos and min keeps the whole size, e.g. "D:/Work\0" gives "D:/Work", then
    // "D:/Work/".
    if (const auto value = key.Value(kWorkDirValue); value && value->type == plat::SettingsType::String) {
        folder.assign(value->bytes.begin(), value->bytes.end());
        folder.resize(std::min(folder.size(), folder.find('\0')));
    }
    List.push_back(WithSlash(folder));
}

bool RelocatePath(const std::string& NewPrefix, const std::string& OldPrefix, std::string& Name)
{
    const std::size_t length = OldPrefix.size();
    // A prefix as long as Name or longer is refused, so something always follows it; the
    // comparison ignores case through SameText.
    if (length < 1 || length >= Name.size() || !SameText(Name.substr(0, length), OldPrefix))
        return false;
    std::string candidate = NewPrefix + Name.substr(length);
    // Name changes only when the new file exists, e.g. OldPrefix "/old/", NewPrefix "/new/" and
    // Name "/old/tex/a.png" give "/new/tex/a.png" if that file is there.
    if (!IsFile(candidate))
        return false;
    Name = std::move(candidate);
    return true;
}

bool THalcyte3DProject::RelocateFile(std::string& FileName, std::int32_t)
{
    std::error_code ec;
    // When the path cannot be made absolute, FileName is kept as given; otherwise lexically_normal
    // removes "." and ".." parts.
    const std::filesystem::path full = std::filesystem::absolute(FileName, ec);
    if (!ec)
        FileName = full.lexically_normal().string();
    // A file found where it is named needs no relocation.
    if (IsFile(FileName))
        return true;
    std::lock_guard folders(m_foldersLock);
    // Outside a save or load, or before the header of a load was read, only the file's own place
    // is tried.
    if (!m_storedFolders || !m_currentFolders)
        return false;
    // Folders pair by index: the project folder it was saved in with today's project folder, the
    // saved work folder with today's; the first pair that finds the file wins.
    const std::size_t count = std::min(m_storedFolders->size(), m_currentFolders->size());
    for (std::size_t i = 0; i < count; ++i)
        if (RelocatePath((*m_currentFolders)[i], (*m_storedFolders)[i], FileName))
            return true;
    return false;
}

std::vector<std::string> THalcyte3DProject::CurrentFolders() const
{
    std::lock_guard folders(m_foldersLock);
    return m_currentFolders ? *m_currentFolders : std::vector<std::string>();
}

std::vector<std::string> THalcyte3DProject::StoredFolders() const
{
    std::lock_guard folders(m_foldersLock);
    return m_storedFolders ? *m_storedFolders : std::vector<std::string>();
}

// ---------------------------------------------------------------------------
// Operations

std::int32_t THalcyte3DProject::BeginOperation(std::int32_t Operation)
{
    // Only saving and loading are handled; any other operation answers -1.
    if (Operation != ocSave && Operation != ocLoad)
        return -1;
    // The folders are fixed before the pause; WriteObjectsHeader stores them and RelocateFile maps
    // the stored ones onto them.
    std::vector<std::string> current;
    GetDefaultWorkDir(current);
    {
        std::lock_guard folders(m_foldersLock);
        m_currentFolders = std::make_unique<std::vector<std::string>>(std::move(current));
    }
    // Loading replaces what the render draws, and a save must not catch a
    // depository's record applied for a picture: the render waits until the
    // operation ends.
    if (Operation == ocLoad) {
        // Cleared so that EndOperation can tell whether this load reached Link.
        m_loadLinked = false;
        std::lock_guard problems(m_loadProblemsLock);
        m_loadProblems.clear();
    }
    // Matched by the ResumeRendering in EndOperation, or in the handler below when a member's
    // begin throws.
    PauseRendering();
    // The answer starts at -1 and adds each member's reply.
    std::int32_t answer = -1;
    auto begin = [&](TSObject* Object) {
        if (Object != nullptr)
            answer += Object->Process(ocBeginOperation, Operation);
    };
    try {
        // Viewers, then the four lists, then the depositories: the same order EndOperation uses.
        for (std::int32_t i = 0, n = ViewerCount(); i < n; ++i)
            begin(GetViewer(i));
        for (TSCustomChangeObject* list : Lists())
            begin(list);
        for (std::int32_t i = 0, n = DepositoryCount(); i < n; ++i)
            begin(GetDepositoryPair(i).Depository);
    } catch (...) {
        // The pause taken above is released before the error passes on, so a failed begin does not
        // leave rendering paused.
        ResumeRendering();
        throw;
    }
    return answer;
}

std::int32_t THalcyte3DProject::EndOperation(std::int32_t Operation)
{
    if (Operation != ocSave && Operation != ocLoad)
        return -1;
    std::int32_t answer = -1;
    // Only the first failure is kept and rethrown once every member has ended.
    std::exception_ptr failure;
    auto end = [&](TSObject* Object) {
        if (Object == nullptr)
            return;
        // Every object ends its operation, whatever another's end did.
        try {
            answer += Object->Process(ocEndOperation, Operation);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    for (std::int32_t i = 0, n = ViewerCount(); i < n; ++i)
        end(GetViewer(i));
    for (TSCustomChangeObject* list : Lists())
        end(list);
    for (std::int32_t i = 0, n = DepositoryCount(); i < n; ++i)
        end(GetDepositoryPair(i).Depository);
    {
        // With the folders gone, RelocateFile outside an operation only checks the file where it
        // is named.
        std::lock_guard folders(m_foldersLock);
        m_currentFolders.reset();
        m_storedFolders.reset();
    }
    if (Operation == ocLoad) {
        // A load that did not get to its links holds identities, not objects:
        // nothing of it is drawn or shown.
        if (m_loadLinked && !failure) {
            {
                // A successful load marks every viewer due, whatever was invalidated before.
                std::lock_guard viewers(m_viewersLock);
                m_redrawAll = true;
                m_dirty = true;
            }
            try {
                // A failed render does not fail the load; it is told through ecRenderFailed with
                // Param 1.
                RenderDue(nullptr);
            } catch (...) {
                Events.Notify(this, ecRenderFailed, 1);
            }
            RestackWindows();
        }
        std::vector<std::string> problems;
        {
            std::lock_guard guard(m_loadProblemsLock);
            // Swapping takes the problems out and leaves the list empty for the next load.
            problems.swap(m_loadProblems);
        }
        // Problems are shown only when the load linked and no member's end failed.
        if (m_loadLinked && !failure && !problems.empty())
            ReportLoadProblems(Name(), FileName(), problems);
        // The registered windows are dropped after every load, whether or not they were shown.
        SetWindowOrderCount(0);
    }
    // Resuming before rethrowing makes the pause of BeginOperation end in every case.
    ResumeRendering();
    if (failure)
        std::rethrow_exception(failure);
    return answer;
}

void THalcyte3DProject::NoteLoadProblem(const std::string& Text)
{
    std::lock_guard guard(m_loadProblemsLock);
    m_loadProblems.push_back(Text);
}

// ---------------------------------------------------------------------------
// Blocks

std::int32_t THalcyte3DProject::WriteObjectsHeader(TSObjectsStream* Stream)
{
    const std::int32_t inherited = TSProject::WriteObjectsHeader(Stream);
    const std::vector<std::string> folders = CurrentFolders();
    // The header holds five 32-bit values (render mode, stop-at-once bits, the two waits, folder
    // count), hence 20 bytes, then the folders; with a nil Stream those values are not written yet
    // still counted.
    std::int32_t bytes = 20;
    if (Stream != nullptr) {
        Stream->WriteInt32(m_renderMode.load());
        Stream->WriteInt32(m_stopAtOnce.load());
        Stream->WriteInt32(m_pauseWait[0].load());
        Stream->WriteInt32(m_pauseWait[1].load());
        Stream->WriteInt32(static_cast<std::int32_t>(folders.size()));
    }
    for (const std::string& folder : folders)
        bytes += WriteStreamString(Stream, folder);
    return inherited + bytes;
}

std::int32_t THalcyte3DProject::ReadObjectsHeader(TSObjectsStream* Stream)
{
    const std::int32_t inherited = TSProject::ReadObjectsHeader(Stream);
    if (Stream == nullptr)
        return inherited;
    // The values are read in the order WriteObjectsHeader writes them.
    const std::int32_t mode = Stream->ReadInt32();
    const std::int32_t stopAtOnce = Stream->ReadInt32();
    const std::int32_t wait0 = Stream->ReadInt32();
    const std::int32_t wait1 = Stream->ReadInt32();
    const std::int32_t count = Stream->ReadInt32();
    // The count is checked before any folder is read or stored.
    if (!CountFits(Stream, count, kFolderBytes))
        InvalidValue();
    std::int32_t bytes = 20;
    auto stored = std::make_unique<std::vector<std::string>>();
    for (std::int32_t i = 0; i < count; ++i) {
        std::string folder;
        bytes += ReadStreamString(Stream, folder);
        stored->push_back(std::move(folder));
    }
    // The settings change only after every folder was read, so a read that throws leaves them as
    // they were; the mode keeps its low byte.
    m_renderMode = static_cast<std::uint8_t>(mode & 0xFF);
    m_stopAtOnce = stopAtOnce;
    m_pauseWait[0] = wait0;
    m_pauseWait[1] = wait1;
    std::lock_guard folders(m_foldersLock);
    // These are the folders RelocateFile maps from during the rest of this load.
    m_storedFolders = std::move(stored);
    return inherited + bytes;
}

std::int32_t THalcyte3DProject::WriteObjects(TSObjectsStream* Stream)
{
    const std::int32_t inherited = TSProject::WriteObjects(Stream);
    if (Stream == nullptr)
        return inherited;
    // Viewers and pairs are copied under their locks and streamed afterwards, so no lock is held
    // while members write themselves.
    std::vector<TSViewerEntry> viewers;
    {
        std::lock_guard guard(m_viewersLock);
        viewers = m_viewers;
    }
    std::vector<TSDepositoryPair> pairs;
    {
        std::lock_guard guard(m_depositoryLock);
        pairs = m_depositories;
    }
    // Layout: viewer count, each drawing system with its camera's 4-byte identity, the four lists,
    // the pair count, each depository with its object's identity.
    std::int32_t bytes = 4;
    Stream->WriteInt32(static_cast<std::int32_t>(viewers.size()));
    for (const TSViewerEntry& entry : viewers) {
        bytes += Stream->WriteObject(entry.DrawSystem);
        // The camera goes by identity only; Link turns it back into an object.
        const std::uint32_t camera = Stream->ObjectIdentity(entry.Camera);
        Stream->Write(&camera, 4);
        bytes += 4;
    }
    for (TSCustomChangeObject* list : Lists())
        bytes += Stream->WriteObject(list);
    Stream->WriteInt32(static_cast<std::int32_t>(pairs.size()));
    bytes += 4;
    for (const TSDepositoryPair& pair : pairs) {
        bytes += Stream->WriteObject(pair.Depository);
        const std::uint32_t object = Stream->ObjectIdentity(pair.Object);
        Stream->Write(&object, 4);
        bytes += 4;
    }
    return inherited + bytes;
}

std::int32_t THalcyte3DProject::ReadObjects(TSObjectsStream* Stream)
{
    const std::int32_t inherited = TSProject::ReadObjects(Stream);
    if (Stream == nullptr)
        return inherited;
    // Existing viewers and depositories are freed before the file's are read.
    SetViewerCount(0);
    SetDepositoryCount(0);

    std::int32_t bytes = 4;
    const std::int32_t viewerCount = Stream->ReadInt32();
    // Each viewer takes at least 16 bytes, so a count beyond that is refused before slots are
    // made.
    if (!CountFits(Stream, viewerCount, kPairBytes))
        InvalidValue();
    SetViewerCount(viewerCount);
    for (std::int32_t i = 0; i < viewerCount; ++i) {
        TSObject* read = nullptr;
        bytes += Stream->ReadObject(read, &TSCustomDrawSystem3D::ClassInfo);
        auto* drawSystem = static_cast<TSCustomDrawSystem3D*>(read);
        std::uint32_t camera = 0;
        Stream->Read(&camera, 4);
        bytes += 4;
        {
            std::lock_guard guard(m_viewersLock);
            // The camera stays an identity until Link; Camera is nil meanwhile.
            m_viewers[static_cast<std::size_t>(i)] = {drawSystem, nullptr, 0, camera};
        }
        if (drawSystem != nullptr)
            drawSystem->Events.Add(MemberHandler());
    }

    // The lists come in the order Lists() gives; one read as nil leaves the current list in place,
    // and the custom objects get their own handler.
    TSObject* read = nullptr;
    bytes += Stream->ReadObject(read, &TSCustomChangeObjectList::ClassInfo);
    if (read != nullptr)
        ReplaceList(m_customObjects, static_cast<TSCustomChangeObjectList*>(read), CustomHandler());
    read = nullptr;
    bytes += Stream->ReadObject(read, &TSCustomConstruction3DList::ClassInfo);
    if (read != nullptr)
        ReplaceList(m_objects, static_cast<TSCustomConstruction3DList*>(read), MemberHandler());
    read = nullptr;
    bytes += Stream->ReadObject(read, &TSCustomLightSystem3DList::ClassInfo);
    if (read != nullptr)
        ReplaceList(m_lights, static_cast<TSCustomLightSystem3DList*>(read), MemberHandler());
    read = nullptr;
    bytes += Stream->ReadObject(read, &TSCustomProjectionSystem3DList::ClassInfo);
    if (read != nullptr)
        ReplaceList(m_cameras, static_cast<TSCustomProjectionSystem3DList*>(read), MemberHandler());

    const std::int32_t pairCount = Stream->ReadInt32();
    bytes += 4;
    if (!CountFits(Stream, pairCount, kPairBytes))
        InvalidValue();
    SetDepositoryCount(pairCount);
    for (std::int32_t i = 0; i < pairCount; ++i) {
        TSObject* depository = nullptr;
        bytes += Stream->ReadObject(depository, &TSObject::ClassInfo);
        std::uint32_t object = 0;
        Stream->Read(&object, 4);
        bytes += 4;
        std::lock_guard guard(m_depositoryLock);
        // The edited object stays an identity until Link resolves it.
        m_depositories[static_cast<std::size_t>(i)] = {depository, nullptr, object};
    }
    return inherited + bytes;
}

std::int32_t THalcyte3DProject::Link(TSObjectsStream* Stream)
{
    // The base link runs first; each member's reply below adds only when not negative.
    std::int32_t answer = TSProject::Link(Stream);
    for (std::int32_t i = 0, n = ViewerCount(); i < n; ++i) {
        const TSViewerEntry entry = GetViewerEntry(i);
        TSCustomProjectionSystem3D* camera = nullptr;
        if (entry.DrawSystem != nullptr) {
            // A viewer counts 1 plus its drawing system's non-negative reply.
            answer += 1 + std::max(0, entry.DrawSystem->Process(ocLink, reinterpret_cast<TSParam>(Stream)));
            camera = static_cast<TSCustomProjectionSystem3D*>(
                Stream->FindObject(entry.CameraId, &TSCustomProjectionSystem3D::ClassInfo));
            // Only a member of Cameras is watched for its end.
            if (!Holds(m_cameras, camera))
                camera = nullptr;
        }
        std::lock_guard guard(m_viewersLock);
        // A slot is updated only while it still exists.
        if (i < static_cast<std::int32_t>(m_viewers.size())) {
            m_viewers[static_cast<std::size_t>(i)].Camera = camera;
            m_viewers[static_cast<std::size_t>(i)].CameraId = 0;
        }
    }
    for (TSCustomChangeObject* list : Lists())
        if (list != nullptr)
            answer += std::max(0, list->Process(ocLink, reinterpret_cast<TSParam>(Stream)));
    for (std::int32_t i = 0, n = DepositoryCount(); i < n; ++i) {
        const TSDepositoryPair pair = GetDepositoryPair(i);
        if (pair.Depository == nullptr)
            continue;
        answer += 1 + std::max(0, pair.Depository->Process(ocLink, reinterpret_cast<TSParam>(Stream)));
        // The edited object is looked up by its identity and kept only when this project holds it.
        TSObject* object = Stream->FindObject(pair.ObjectId, &TSObject::ClassInfo);
        // Only an object of this project is watched for its end.
        TSHolderQuery query{object, nullptr};
        if (object != nullptr && FindHolder(&query, &query.Holder) <= 0)
            object = nullptr;
        std::lock_guard guard(m_depositoryLock);
        if (i < static_cast<std::int32_t>(m_depositories.size())) {
            m_depositories[static_cast<std::size_t>(i)].Object = object;
            m_depositories[static_cast<std::size_t>(i)].ObjectId = 0;
        }
    }
    // Checked before the load is marked linked, so a refused file leaves m_loadLinked false and
    // EndOperation draws and shows nothing.
    CheckLinkedProject();
    m_loadLinked = true;
    return answer;
}

namespace {

// How a refusal names an object: its name when it has one, and its class.
std::string Described(const TObject* Object)
{
    std::string name;
    if (const auto* named = dynamic_cast<const TSCustomChangeObject*>(Object))
        name = named->Name();
    // E.g. "\"Cube\" ( Type - TBox )", or only "( Type - TBox )" for an object without a name or
    // one that is not a change object.
    return (name.empty() ? std::string() : "\"" + name + "\" ") + "( Type - " + Object->ClassName() + " )";
}

}  // namespace

void THalcyte3DProject::CheckLinkedProject()
{
    std::vector<TSDepositoryPair> pairs;
    {
        std::lock_guard guard(m_depositoryLock);
        pairs = m_depositories;
    }
    // Every refusal throws at once, so the first inconsistency found is the one reported.
    const auto refuse = [](const std::string& Reason) { throw EStreamError("The project is inconsistent: " + Reason); };
    std::vector<TObject*> edited;
    for (const TSDepositoryPair& pair : pairs) {
        if (pair.Depository == nullptr)
            continue;
        // The object the parameter set itself was saved with, when it tells.
        TObject* own = nullptr;
        TSParameterRecord record{dpSetObject, &own};
        // The depository is asked through dpSetObject for the object it was saved with; a negative
        // reply means it does not tell, and then only the pair is checked.
        const bool tells = pair.Depository->Process(ocGetParameter, reinterpret_cast<TSParam>(&record)) >= 0;
        if (tells && own != pair.Object) {
            // A parameter set that names no object while its pair names one is refused with its
            // own wording.
            if (own == nullptr)
                refuse("the parameter set of " + Described(pair.Object) + " edits no object");
            refuse("the parameter set of " + (pair.Object ? Described(pair.Object) : std::string("no object")) +
                   " edits " + Described(own));
        }
        if (pair.Object == nullptr)
            continue;
        // An object met twice among the pairs has two parameter sets.
        if (std::find(edited.begin(), edited.end(), pair.Object) != edited.end())
            refuse(Described(pair.Object) + " has more than one parameter set");
        edited.push_back(pair.Object);
        const TSClass expected = FindDepositoryClass(pair.Object->ClassType());
        // The depository's class must equal exactly the one registered for the object's class;
        // "none" names a class with no registered depository.
        if (expected != pair.Depository->ClassType())
            refuse("the parameter set of " + Described(pair.Object) + " is of class " +
                   pair.Depository->ClassName() + ", not " + (expected ? expected->Name : "none"));
    }
}

// ---------------------------------------------------------------------------
// Windows shown after a load

void THalcyte3DProject::SetWindowOrderCount(std::int32_t N)
{
    // A negative count is taken as 0; SetWindowOrderCount(0) empties the list.
    N = std::max(N, 0);
    std::lock_guard windows(m_windowsLock);
    if (static_cast<std::size_t>(N) > m_windowOrder.capacity())
        m_windowOrder.reserve((static_cast<std::size_t>(N) + kWindowOrderBlock - 1) / kWindowOrderBlock *
                              kWindowOrderBlock);
    // Shrinking drops entries from the end; growing adds entries with no window and order 0.
    m_windowOrder.resize(static_cast<std::size_t>(N));
}

void THalcyte3DProject::RegisterWindow(QWidget* Window, std::int32_t Order)
{
    std::lock_guard windows(m_windowsLock);
    // The new window goes before the first entry of lower Order, keeping the list in falling
    // order; [5, 3, 1] with a new 3 gives [5, 3, new 3, 1].
    const auto at = std::find_if(m_windowOrder.begin(), m_windowOrder.end(),
                                 [Order](const auto& Pair) { return Pair.second < Order; });
    m_windowOrder.insert(at, {QPointer<QWidget>(Window), Order});
}

std::vector<std::pair<QWidget*, std::int32_t>> THalcyte3DProject::WindowOrder() const
{
    std::lock_guard windows(m_windowsLock);
    std::vector<std::pair<QWidget*, std::int32_t>> order;
    // A window closed since it was registered comes out as nullptr.
    for (const auto& [window, place] : m_windowOrder)
        order.emplace_back(window.data(), place);
    return order;
}

void THalcyte3DProject::RestackWindows()
{
    // The windows are copied under the lock so the lock is not held while the GUI thread shows
    // them.
    std::vector<QPointer<QWidget>> windows;
    {
        std::lock_guard guard(m_windowsLock);
        for (const auto& pair : m_windowOrder)
            windows.push_back(pair.first);
    }
    // Lowest first: the last one shown ends on top.
    plat::CallOnGuiThread([&windows] {
        for (const QPointer<QWidget>& window : windows) {
            // Windows destroyed since they were registered are skipped.
            if (window.isNull())
                continue;
            window->show();
            // Only top-level windows are raised; each is raised above those shown before it.
            if (window->isWindow())
                window->raise();
        }
    });
}
