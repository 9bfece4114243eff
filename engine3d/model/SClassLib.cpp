/*
 * Defines the root class records and how a TObject ends: delete first runs BeforeDestruction on
 * the whole object, then, unless that end is deferred, EndDestruction runs the destructors and
 * frees the memory. The default Assign and AssignTo refuse, and system error numbers become
 * library errors.
 */
#include "engine3d/model/SClassLib.h"

#include <cerrno>
#include <cstring>

constinit const TSClassInfo TObject::ClassInfo{"TObject", nullptr, nullptr};
constinit const TSClassInfo TPersistent::ClassInfo{"TPersistent", &TObject::ClassInfo, nullptr};

bool TSClassInfo::InheritsFrom(const TSClassInfo* Ancestor) const
{
    if (Ancestor == nullptr)
        return false;
    // The walk starts at the class itself, so every class inherits from itself.
    for (const TSClassInfo* c = this; c != nullptr; c = c->Parent)
        if (c == Ancestor)
            return true;
    return false;
}

void* TObject::operator new(std::size_t Size)
{
    return ::operator new(Size);
}

void TObject::operator delete(void* Memory) noexcept
{
    ::operator delete(Memory);
}

void TObject::operator delete(TObject* Object, std::destroying_delete_t)
{
    Object->BeforeDestruction();
    if (!Object->DestructionDeferred())
        EndDestruction(Object);
}

void TObject::EndDestruction(TObject* Object) noexcept
{
    // The start of the allocation, taken while the dynamic type is still known.
    void* memory = dynamic_cast<void*>(Object);
    // The virtual destructor runs the whole chain even when Object points at a base subobject.
    Object->~TObject();
    ::operator delete(memory);
}

void TPersistent::Assign(TPersistent* Source)
{
    if (Source == nullptr)
        throw EAssignError(std::string("Cannot assign nil to ") + ClassName());
    Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest)
{
    throw EAssignError(std::string("Cannot assign ") + ClassName() + " to " + (Dest ? Dest->ClassName() : "nil"));
}

void RaiseOSError(int Code, const std::string& What, const std::string& Reason)
{
    if (Code == ENOMEM)
        throw EOutOfMemory();
    if (Code == 0)
        Code = EIO;
    // For example, ENOENT for "a.txt" gives "No such file or directory: a.txt"; ": " and Reason
    // are added only when Reason is not empty.
    throw EOSError(Code, std::string(std::strerror(Code)) + ": " + What + (Reason.empty() ? "" : ": " + Reason), Reason);
}
