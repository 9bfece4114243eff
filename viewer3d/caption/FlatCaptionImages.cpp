/*
 * Keeps image lists and their change links in step in both directions, and paints the bar's
 * standard pictures into strips on first use. A link has at most one list as sender and a list
 * holds each link at most once. SetSender, RegisterChanges and UnRegisterChanges keep the two
 * sides agreeing, and a list's destructor clears every link before telling it. MakeStrip draws
 * each glyph group in seven states, a state's index being its offset in the group. SharedImages
 * and RestoreImages keep the strips they make until ReleaseSharedImages.
 */
#include "viewer3d/caption/FlatCaptionImages.h"

#include <algorithm>
#include <initializer_list>
#include <memory>

// ---- picture strips ----

TSChangeLink::~TSChangeLink()
{
    // Leaving through SetSender removes this link from its list's vector, so the list never calls
    // into a freed link.
    SetSender(nullptr);
}

void TSChangeLink::SetSender(TSImageList* List)
{
    // Setting the same list again does nothing. m_sender is not written here: UnRegisterChanges
    // clears it and RegisterChanges sets it.
    if (List == m_sender)
        return;
    if (m_sender != nullptr)
        m_sender->UnRegisterChanges(this);
    if (List != nullptr)
        List->RegisterChanges(this);
}

// The strip surface holds Count pictures side by side, so 16 x 16 pictures with Count 35 give a
// 560 x 16 surface.
TSImageList::TSImageList(int Width, int Height, int Count)
    : m_width(Width), m_height(Height), m_count(Count), m_strip(Width * Count, Height)
{}

TSImageList::~TSImageList()
{
    // Each link forgets the list, then hears of it.
    const std::vector<TSChangeLink*> links = std::exchange(m_links, {});
    for (TSChangeLink* link : links)
        link->m_sender = nullptr;
    for (TSChangeLink* link : links)
        if (link->OnChange)
            link->OnChange();
}

void TSImageList::RegisterChanges(TSChangeLink* Link)
{
    // Null and an already registered link are ignored. A link held by another list is first taken
    // from it, so a link only ever hears one list.
    if (Link == nullptr || std::find(m_links.begin(), m_links.end(), Link) != m_links.end())
        return;
    if (Link->m_sender != nullptr && Link->m_sender != this)
        Link->m_sender->UnRegisterChanges(Link);
    Link->m_sender = this;
    m_links.push_back(Link);
}

void TSImageList::UnRegisterChanges(TSChangeLink* Link)
{
    if (Link == nullptr)
        return;
    // The sender is cleared only when it points at this list, so unregistering from the wrong list
    // leaves the link's real tie alone.
    std::erase(m_links, Link);
    if (Link->m_sender == this)
        Link->m_sender = nullptr;
}

void TSImageList::Changed()
{
    // A link may leave while it is told.
    const std::vector<TSChangeLink*> links = m_links;
    for (TSChangeLink* link : links)
        if (std::find(m_links.begin(), m_links.end(), link) != m_links.end() && link->OnChange)
            link->OnChange();
}

void TSImageList::SetTransparent(plat::ColorRef Colour)
{
    // Only a real change of colour tells the links.
    if (Colour == m_transparent)
        return;
    m_transparent = Colour;
    Changed();
}

void TSImageList::Draw(plat::DeviceContext& Dc, const plat::Rect& Dest, int Index, int CutLeft, int CutTop) const
{
    // An out-of-range index or an empty destination draws nothing.
    if (Index < 0 || Index >= m_count || Dest.IsEmpty())
        return;
    // The copy is the smaller of the destination and what remains of the picture after the cut: a
    // 16-wide picture cut 5 at the left, drawn into a 20-wide rect, copies 11 columns starting at
    // strip column Index * 16 + 5.
    const int w = std::min(Dest.Width(), m_width - CutLeft);
    const int h = std::min(Dest.Height(), m_height - CutTop);
    if (w <= 0 || h <= 0)
        return;
    // Pixels of the transparent colour are left out, so whatever lies under Dest shows through.
    Dc.TransparentBlt(Dest.left, Dest.top, w, h, m_strip, Index * m_width + CutLeft, CutTop, w, h, m_transparent);
}

namespace {

constexpr plat::ColorRef kStripKey = 0x808000;  // teal: left out when drawn
constexpr plat::ColorRef kBlack = 0x000000;
constexpr plat::ColorRef kGray = 0x808080;
constexpr plat::ColorRef kWhite = 0xFFFFFF;
constexpr plat::ColorRef kBlue = 0xFF0000;
constexpr plat::ColorRef kMaroon = 0x000080;

using Glyph = const char* const[16];

constexpr Glyph kCross = {
    "................", "................", "................", "...##......##...", "....##....##....", ".....##..##.....",
    "......####......", ".......##.......", "......####......", ".....##..##.....", "....##....##....", "...##......##...",
    "................", "................", "................", "................",
};
constexpr Glyph kFrame = {
    "................", "................", "..###########...", "..###########...", "..#.........#...", "..#.........#...",
    "..#.........#...", "..#.........#...", "..#.........#...", "..#.........#...", "..#.........#...", "..###########...",
    "................", "................", "................", "................",
};
constexpr Glyph kBar = {
    "................", "................", "................", "................", "................", "................",
    "................", "................", "................", "................", "...########.....", "...########.....",
    "................", "................", "................", "................",
};
constexpr Glyph kQuestion = {
    "................", "................", ".....#####......", "....##...##.....", "....##...##.....", ".........##.....",
    "........##......", ".......##.......", "......##........", "......##........", "................", "......##........",
    "......##........", "................", "................", "................",
};
constexpr Glyph kPinSlanted = {
    "................", "..........#.....", ".........###....", "........#####...", ".........#####..", "........#.###...",
    ".......#...#....", "......#.........", ".....#..........", "....#...........", "...#............", "................",
    "................", "................", "................", "................",
};
// Two frames, the front one lower left: what the maximise button of a
// maximised window shows.
constexpr Glyph kRestore = {
    "................", "................", ".....########...", ".....########...", ".....#......#...", "..########..#...",
    "..########..#...", "..#......#..#...", "..#......####...", "..#......#......", "..#......#......", "..########......",
    "................", "................", "................", "................",
};
constexpr Glyph kPinPushed = {
    "................", "................", ".....######.....", ".....#....#.....", ".....#....#.....", ".....#....#.....",
    "....########....", ".......##.......", ".......##.......", "................", "..############..", "................",
    "................", "................", "................", "................",
};

// Sets the pixel at (X + col, Y + row) for each '#', skipping negative coordinates.
void PutGlyph(plat::DeviceContext& Dc, const Glyph& G, int X, int Y, plat::ColorRef Colour)
{
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col)
            if (G[row][col] == '#' && X + col >= 0 && Y + row >= 0)
                Dc.SetPixel(X + col, Y + row, Colour);
}

// A group of seven pictures: its glyph, and the glyph of positions 3 to 6
// (Down and Fixed) where those differ.
struct GlyphGroup {
    const Glyph* Free;
    const Glyph* Pressed;
};

std::unique_ptr<TSImageList> MakeStrip(std::initializer_list<GlyphGroup> Groups)
{
    // Seven states per group, so the five shared groups give 35 pictures.
    const int count = 7 * int(Groups.size());
    auto list = std::make_unique<TSImageList>(16, 16, count);
    plat::DeviceContext& dc = list->Strip();
    // Filling with the key colour first makes every pixel that no glyph covers transparent.
    dc.FillRect(plat::Rect{0, 0, 16 * count, 16}, kStripKey);
    list->SetTransparent(kStripKey);
    int group = 0;
    for (const GlyphGroup& glyphs : Groups) {
        for (int pos = 0; pos < 7; ++pos) {
            // Positions 3 to 6 (Down and Fixed) take the pressed glyph; 0 to 2 take the free one.
            const Glyph& g = pos >= 3 ? *glyphs.Pressed : *glyphs.Free;
            // The picture index is group * 7 + pos: the fifth group's FixedIn (group 4, pos 6) is
            // picture 34, at x = 544.
            const int x = (group * 7 + pos) * 16;
            switch (pos) {
            case 0:  // Disable: grey with a white emboss
                // The offset copy goes first, so the glyph lies on top and the white or grey shows
                // only to its lower right.
                PutGlyph(dc, g, x + 1, 1, kWhite);
                PutGlyph(dc, g, x, 0, kGray);
                break;
            case 2:  // FreeIn: blue with a grey shadow
                PutGlyph(dc, g, x + 1, 1, kGray);
                PutGlyph(dc, g, x, 0, kBlue);
                break;
            case 4:  // DownIn
                PutGlyph(dc, g, x, 0, kMaroon);
                break;
            case 6:  // FixedIn
                PutGlyph(dc, g, x, 0, kBlue);
                break;
            default:  // FreeOut, DownOut, FixedOut
                PutGlyph(dc, g, x, 0, kBlack);
                break;
            }
        }
        ++group;
    }
    return list;
}

std::unique_ptr<TSImageList> gSharedImages;
std::unique_ptr<TSImageList> gRestoreImages;

}  // namespace

const TSImageList& SharedImages()
{
    // Built on the first call; the order of the groups sets which seven indices each picture
    // takes.
    if (!gSharedImages)
        gSharedImages = MakeStrip({{&kCross, &kCross},
                                   {&kFrame, &kFrame},
                                   {&kBar, &kBar},
                                   {&kQuestion, &kQuestion},
                                   {&kPinSlanted, &kPinPushed}});
    return *gSharedImages;
}

const TSImageList& RestoreImages()
{
    if (!gRestoreImages)
        gRestoreImages = MakeStrip({{&kRestore, &kRestore}});
    return *gRestoreImages;
}

// References taken from SharedImages or RestoreImages are invalid after this; the next call builds
// new strips.
void ReleaseSharedImages()
{
    gSharedImages.reset();
    gRestoreImages.reset();
}
