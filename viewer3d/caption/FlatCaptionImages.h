#pragma once
// Picture strips for the caption bar's buttons, the links that tell a bar of
// their changes, and the shared strip of the standard buttons' pictures.

#include "platform/paint/DeviceContext.h"

#include <functional>
#include <vector>

// A strip of equal pictures with a transparent colour.
class TSImageList;

// A tie to an image list: OnChange runs after every change of the list and when the
// list goes (Sender is nil then). Leaves its list when it goes.
class TSChangeLink final {
public:
    TSChangeLink() = default;
    TSChangeLink(const TSChangeLink&) = delete;
    TSChangeLink& operator=(const TSChangeLink&) = delete;
    ~TSChangeLink();

    TSImageList* Sender() const { return m_sender; }
    // Leaves the old list, joins List (nil: none).
    void SetSender(TSImageList* List);

    std::function<void()> OnChange;

private:
    friend class TSImageList;
    TSImageList* m_sender = nullptr;
};

class TSImageList final {
public:
    TSImageList(int Width, int Height, int Count);
    TSImageList(const TSImageList&) = delete;
    TSImageList& operator=(const TSImageList&) = delete;
    // Its links are told that it goes.
    ~TSImageList();

    void RegisterChanges(TSChangeLink* Link);
    void UnRegisterChanges(TSChangeLink* Link);
    // Tells every link; call after drawing into Strip().
    void Changed();

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return m_count; }
    plat::ColorRef Transparent() const { return m_transparent; }
    void SetTransparent(plat::ColorRef Colour);
    // The strip's pixels, Count pictures side by side.
    plat::DeviceContext& Strip() { return m_strip; }
    const plat::DeviceContext& Strip() const { return m_strip; }
    // Picture Index, its part from (CutLeft, CutTop), into Dest.
    void Draw(plat::DeviceContext& Dc, const plat::Rect& Dest, int Index, int CutLeft = 0, int CutTop = 0) const;

private:
    int m_width;
    int m_height;
    int m_count;
    plat::DeviceContext m_strip;
    plat::ColorRef m_transparent = 0;
    std::vector<TSChangeLink*> m_links;
};

// The shared strip of the bar's standard pictures: 560 x 16, 35 pictures, top-left
// pixel transparent. Made on first use.
const TSImageList& SharedImages();
// The seven pictures of the maximise button of a maximised window (two
// frames: it restores), in the order of a shared strip's group; made on first use.
const TSImageList& RestoreImages();
// Frees the shared strips (the unit's end); the next use makes them again.
void ReleaseSharedImages();
