/*
 * Keeps a tree of items as doubly linked sibling lists, each item pointing to its parent and its
 * first and last child, with the root list held in m_first and m_last. Link and Unlink splice
 * items in and out of these lists, FreeBranch deletes an unlinked branch from the bottom up, and
 * every walk loops instead of recursing. Changes reach the control through Changed, which stays
 * silent while m_quiet is above zero, so a bulk change reports once at its end.
 */
#include "tags/TagTree.h"

#include <algorithm>
#include <vector>


// ASCII letters, every byte from 0xC0 up, and the two bytes 0xA8 and 0xB8 count as letters; digits
// do not, so in FindItem a digit beside a match does not stop a whole-word hit.
bool IsCp1251Letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0 || c == 0xA8 || c == 0xB8;
}

unsigned char Cp1251Lower(unsigned char c)
{
    // Each upper-case range sits 0x20 below its lower-case one: 'A' (0x41) becomes 'a' (0x61),
    // 0xC0 becomes 0xE0; 0xA8 lies outside these ranges and maps to 0xB8 by itself.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF))
        return static_cast<unsigned char>(c + 0x20);
    return c == 0xA8 ? 0xB8 : c;
}

CTagTree::~CTagTree()
{
    // Quietly: a derived control's part is gone already.
    m_selected = m_dropHilight = nullptr;
    // Each root is unlinked first so that the next pass finds the following root in m_first;
    // FreeBranch never calls Changed, so no hook runs here.
    while (m_first) {
        TagItem top = m_first;
        Unlink(top);
        FreeBranch(top);
    }
}

void CTagTree::FreeBranch(TagItem top)
{
    // Goes down first children to a leaf, deletes it, makes its next sibling the parent's first
    // child, then moves to that sibling or back up to the now childless parent. Example: top T
    // with children A (child C) and B deletes C, A, B, T and takes 4 from m_count.
    TagItem n = top;
    while (n) {
        if (n->firstChild) {
            n = n->firstChild;
            continue;
        }
        TagItem parent = n->parent, next = n->next;
        const bool last = n == top;
        if (n == m_selected)
            m_selected = nullptr;
        if (n == m_dropHilight)
            m_dropHilight = nullptr;
        delete n;
        --m_count;
        // top was unlinked by the caller, so its siblings and parent are never reached.
        if (last)
            break;
        parent->firstChild = next;
        if (next)
            next->prev = nullptr;
        else
            parent->lastChild = nullptr;
        n = next ? next : parent;
    }
}

void CTagTree::Link(TagItem node, TagItem parent, TagItem after)
{
    // The ends of a child list, or of the root list when parent is null, so one code path serves
    // both.
    TagItem& first = parent ? parent->firstChild : m_first;
    TagItem& last = parent ? parent->lastChild : m_last;
    node->parent = parent;
    if (after == kTagFirst) {
        node->prev = nullptr;
        node->next = first;
        (first ? first->prev : last) = node;
        first = node;
        return;
    }
    // An after that is not a sibling in this list, or is node itself, falls back to the end; in an
    // empty list after stays null and node becomes both first and last.
    if (after == kTagLast || after == nullptr || after->parent != parent || after == node)
        after = last;
    node->prev = after;
    node->next = after ? after->next : nullptr;
    (node->next ? node->next->prev : last) = node;
    (after ? after->next : first) = node;
}

void CTagTree::Unlink(TagItem node)
{
    TagItem& first = node->parent ? node->parent->firstChild : m_first;
    TagItem& last = node->parent ? node->parent->lastChild : m_last;
    (node->prev ? node->prev->next : first) = node->next;
    (node->next ? node->next->prev : last) = node->prev;
    // Only sibling links change: node keeps its parent and children.
    node->prev = node->next = nullptr;
}

TagItem CTagTree::InsertItem(std::string_view text, TagData data, TagItem parent, TagItem after)
{
    auto* node = new TagTreeNode;
    node->text = std::string(text);
    // Null data becomes an empty string so that GetItemString can always dereference it.
    node->data = data ? std::move(data) : std::make_shared<const std::string>();
    Link(node, parent, after);
    ++m_count;
    Changed();
    return node;
}

void CTagTree::DeleteItem(TagItem item)
{
    if (item == nullptr) {
        // Nested calls are quiet, so deleting N roots reports one change instead of N; each inner
        // call has a non-null item, so nesting is one level deep.
        ++m_quiet;
        while (m_first)
            DeleteItem(m_first);
        --m_quiet;
        Changed();
        return;
    }
    Unlink(item);
    FreeBranch(item);
    Changed();
}

void CTagTree::SelectItem(TagItem item)
{
    m_selected = item;
    // Changed runs even when item is already selected, unlike SelectDropTarget and Expand, which
    // return early on no change.
    Changed();
}

void CTagTree::SelectDropTarget(TagItem item)
{
    if (m_dropHilight == item)
        return;
    m_dropHilight = item;
    Changed();
}

void CTagTree::Expand(TagItem item, bool expand)
{
    if (item == nullptr || item->expanded == expand)
        return;
    item->expanded = expand;
    Changed();
}

int CTagTree::GetItemLevel(TagItem item)
{
    int level = 0;
    for (TagItem p = item ? item->parent : nullptr; p; p = p->parent)
        ++level;
    return level;
}

TagItem CTagTree::GetNextItemPreorder(TagItem item)
{
    size_t depth = 0;
    return GetNextItemPreorder(item, nullptr, depth);
}

TagItem CTagTree::GetNextItemPreorder(TagItem item, TagItem branch, size_t& depth)
{
    if (item == nullptr)
        return nullptr;
    if (item->firstChild) {
        ++depth;
        return item->firstChild;
    }
    // Climbs one level per step until an item has a next sibling; reaching branch ends the walk,
    // so branch's siblings are left out. Example, branch B with children X (child Y) and Z, from
    // depth 0: B gives X at 1, X gives Y at 2, Y climbs to X and gives Z at 1, Z climbs to B and
    // gives null.
    for (; item && item != branch; item = item->parent, --depth)
        if (item->next)
            return item->next;
    return nullptr;
}

TagItem CTagTree::GetPrevItemPreorder(TagItem item) const
{
    if (item == nullptr)
        return nullptr;
    // Null for the first root item, which has no previous sibling and no parent.
    return item->prev ? GetLastItem(item->prev) : item->parent;
}

TagItem CTagTree::GetLastItem(TagItem item) const
{
    TagItem n = item ? item : m_last;
    while (n && n->lastChild)
        n = n->lastChild;
    return n;
}

bool CTagTree::IsInBranch(TagItem item, TagItem ancestor)
{
    for (TagItem p = item; p; p = p->parent)
        if (p == ancestor)
            return true;
    return false;
}

TagItem CTagTree::CopyItem(TagItem item, TagItem newParent, TagItem after)
{
    auto* node = new TagTreeNode;
    node->text = item->text;
    // The shared pointer is copied, so copy and item hold the same data string; expanded and
    // children are not copied.
    node->data = item->data;
    node->image = item->image;
    node->selectedImage = item->selectedImage;
    node->state = item->state;
    Link(node, newParent, after);
    ++m_count;
    OnItemCopied(item, node);
    Changed();
    return node;
}

void CTagTree::Changed()
{
    if (m_quiet == 0)
        OnTreeChanged();
}

TagItem CTagTree::CopyBranch(TagItem item, TagItem newParent, TagItem after)
{
    ++m_quiet;
    // The branch as it is now, with depths below item: the copies may land inside it.
    std::vector<std::pair<TagItem, size_t>> branch;
    size_t depth = 0;
    for (TagItem n = GetNextItemPreorder(item, item, depth); n; n = GetNextItemPreorder(n, item, depth))
        branch.emplace_back(n, depth);
    TagItem copy = CopyItem(item, newParent, after);
    std::vector<TagItem> parents{copy};
    for (const auto& [node, d] : branch) {
        parents.resize(d);
        parents.push_back(CopyItem(node, parents.back(), kTagLast));
    }
    // Every CopyItem above was quiet; the whole copy reports once below.
    --m_quiet;
    Changed();
    return copy;
}

void CTagTree::Load(std::string_view bytes)
{
    std::vector<TagItem> path;  // the previous line's item and its ancestors, by relative depth
    // Indentation of the first non-empty line of this call, -1 until then.
    long base = -1;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        const size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(pos, end - pos);
        pos = next;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // A line of tabs alone loses them all and gives an item with empty text.
        const size_t tabs = std::min(line.find_first_not_of('\t'), line.size());
        line.remove_prefix(tabs);
        if (base < 0)
            base = long(tabs);
        // Relative depth: shallower than the first line is a root item; deeper than
        // the line before by more than one is its child.
        const size_t depth = std::min(tabs > size_t(base) ? tabs - size_t(base) : 0, path.size());
        // Only the first TAB after the indentation splits: data is the rest and may hold more
        // tabs.
        const size_t tab = line.find('\t');
        const std::string_view text = line.substr(0, tab);
        const std::string_view data = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        // Example, first line unindented: "a" is a root, "\tb" goes under a, "\t\t\tc" is cut to
        // depth 2 and goes under b, "d" is a root again.
        path.resize(depth);
        auto* node = new TagTreeNode;
        node->text = std::string(text);
        node->data = std::make_shared<const std::string>(data);
        // Appended after existing items and linked directly, so only the final Changed reports.
        Link(node, path.empty() ? nullptr : path.back(), kTagLast);
        ++m_count;
        path.push_back(node);
    }
    Changed();
}

std::string CTagTree::Store() const
{
    std::string out;
    size_t level = 0;
    // level starts at 0 on the first root item and stays exact because the walk covers the whole
    // tree.
    for (TagItem n = m_first; n; n = GetNextItemPreorder(n, nullptr, level)) {
        out.append(level, '\t');
        out += n->text;
        out += '\t';
        out += *n->data;
        out += "\r\n";
    }
    return out;
}

TagItem CTagTree::FindItem(std::string_view text, bool matchCase, bool down, bool wholeWord, TagItem start)
{
    if (text.empty())
        return nullptr;
    // The text sought and each item text are lowered the same way, so only bytes Cp1251Lower maps
    // compare without case.
    std::string wanted(text);
    if (!matchCase)
        for (char& c : wanted)
            c = char(Cp1251Lower(static_cast<unsigned char>(c)));
    const auto matches = [&](TagItem item) {
        std::string hay = item->text;
        if (!matchCase)
            for (char& c : hay)
                c = char(Cp1251Lower(static_cast<unsigned char>(c)));
        // A rejected occurrence moves the search past its end.
        for (size_t at = hay.find(wanted); at != std::string::npos; at = hay.find(wanted, at + wanted.size())) {
            if (!wholeWord)
                return true;
            const size_t after = at + wanted.size();
            // The text's start or end counts as no neighbour.
            const bool before = at > 0 && (IsCp1251Letter(static_cast<unsigned char>(hay[at - 1])) || hay[at - 1] == '_');
            const bool behind = after < hay.size() &&
                                (IsCp1251Letter(static_cast<unsigned char>(hay[after])) || hay[after] == '_');
            if (!before && !behind)
                return true;
        }
        return false;
    };
    const auto step = [&](TagItem item) { return down ? GetNextItemPreorder(item) : GetPrevItemPreorder(item); };

    if (start == nullptr)
        start = m_selected;
    if (start == nullptr) {
        // No start: every item once, from one end to the other.
        for (TagItem n = down ? m_first : GetLastItem(nullptr); n; n = step(n))
            if (matches(n) && IsFindValid(n))
                return n;
        return nullptr;
    }
    // Wraps from one end of the tree to the other and stops on reaching start again. Example: when
    // start is the only item, the step gives null, the wrap gives start, and the answer is null.
    for (TagItem n = step(start);; n = step(n)) {
        if (n == nullptr)
            n = down ? m_first : GetLastItem(nullptr);
        if (n == nullptr || n == start)
            return nullptr;
        if (matches(n) && IsFindValid(n))
            return n;
    }
}
