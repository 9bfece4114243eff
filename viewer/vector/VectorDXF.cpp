/*
 * Writes a vector overlay as DXF text and reads the POINT and LINE entities of a DXF text back
 * into one overlay layer. On the writing side WriteDrawing emits a header, a layer table and the
 * entities through DxfWriter, which either writes to a file in pieces of about a megabyte or keeps
 * the whole text in memory. On the reading side GroupReader splits the text into code/value pairs,
 * ReadEntities turns those of the ENTITIES section into points and two-vertex segments, and
 * DXFTextToVector adds them to the chosen layer. A damaged text still gives the entities read
 * before the damage, with the damage returned as the reason.
 */
#include "vector/VectorDXF.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <new>
#include <string_view>
#include <vector>

#include "platform/errors/Exception.h"
#include "platform/files/File.h"
#include "platform/files/ReplacingFile.h"
#include "vector/VectorImage.h"

namespace {

// ---- writing ----------------------------------------------------------------------

// A number for the format texts below: %d takes an int, %g a double.
struct Arg {
    // Only the member matching the constructor is filled and the other stays 0, so an int given
    // for %g or a double given for %d prints 0.
    bool isInt;
    int i;
    double d;
    Arg(int v) : isInt(true), i(v), d(0.0) {}
    Arg(double v) : isInt(false), i(0), d(v) {}
};

// Writes to a file in pieces, or keeps the whole text when it has no file.
class DxfWriter final {
public:
    explicit DxfWriter(plat::File* out) : m_out(out) {}

    // Appends fmt with each "\n" as CR LF and each %d / %g filled from args in order,
    // in the C locale whatever locale the program runs in (%g: 6 significant digits).
    void Emit(std::string_view fmt, std::initializer_list<Arg> args = {})
    {
        auto next = args.begin();
        for (std::size_t k = 0; k < fmt.size(); ++k) {
            const char c = fmt[k];
            if (c == '\n') {
                m_text += "\r\n";
            } else if (c == '%' && k + 1 < fmt.size() && next != args.end()) {
                char buf[64];
                const Arg a = *next++;
                // to_chars ignores the locale; general format with precision 6 turns 123.456789
                // into 123.457 and 0.0000125 into 1.25e-05.
                const auto r = fmt[k + 1] == 'g'
                                   ? std::to_chars(buf, buf + sizeof buf, a.d, std::chars_format::general, 6)
                                   : std::to_chars(buf, buf + sizeof buf, a.i);
                m_text.append(buf, r.ptr);
                ++k;
            } else {
                m_text += c;
            }
        }
        // With a file, the text is written out once it reaches 1 MiB (1 << 20 bytes), so a large
        // drawing never sits whole in memory; without a file nothing is flushed and Text() ends up
        // holding everything.
        if (m_out && m_text.size() >= (1u << 20))
            Flush();
    }

    void Flush()
    {
        if (!m_out)
            return;
        m_out->Write(m_text.data(), unsigned(m_text.size()));
        m_text.clear();
    }

    std::string& Text() { return m_text; }

private:
    plat::File* m_out;
    std::string m_text;
};

// Lays out the sections in a fixed order: HEADER (with $LIMMAX set to width and height), TABLES
// with one LAYER entry per overlay layer, then ENTITIES. A layer of -1 writes the entities of
// every layer and any other value writes only that layer's, but the table always lists all layers.
void WriteDrawing(DxfWriter& w, CVectorImage& image, int width, int height, int layer)
{
    w.Emit("  0\nSECTION\n  2\nHEADER\n");
    w.Emit("  9\n$ACADVER\n  1\nAC1006\n");
    w.Emit("  9\n$ANGBASE\n  50\n0.0\n");
    w.Emit("  9\n$ANGDIR\n  70\n0\n");
    w.Emit("  9\n$AUNITS\n  70\n0\n");
    w.Emit("  9\n$AUPREC\n  70\n0\n");
    w.Emit("  9\n$COORDS\n  70\n0\n");
    w.Emit("  9\n$LIMMIN\n  10\n0\n  20\n0\n");
    w.Emit("  9\n$LIMMAX\n  10\n%d\n  20\n%d\n", {width, height});
    w.Emit("  0\nENDSEC\n  0\nSECTION\n  2\nTABLES\n");
    w.Emit("  0\nTABLE\n  2\nLAYER\n 70\n    1\n");
    const int layers = image.GetNumLayer();
    for (int i = 0; i < layers; ++i)
        w.Emit("  0\nLAYER\n  2\n%d\n  70\n  0\n  62\n  %d\n  6\nCONTINUOUS\n", {i, i % 7 + 1});
    w.Emit("  0\nENDTAB\n");
    w.Emit("  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n");
    for (int i = 0; i < layers; ++i) {
        if (layer != -1 && layer != i)
            continue;
        for (const CVectorImage::Line* l = image.SetFirstLine(i); l; l = image.GetNextLine()) {
            const VectorVertex* v = l->Vertices();
            // A line of n vertices becomes n - 1 separate LINE entities, one for each consecutive
            // pair, at z 0; a line of fewer than two vertices writes nothing.
            for (int j = 0; j + 1 < l->n; ++j)
                w.Emit("  0\nLINE\n  8\n%d\n  10\n%g\n  20\n%g\n  30\n0.0\n  11\n%g\n  21\n%g\n  31\n0.0\n",
                       {i, double(v[j].x), double(v[j].y), double(v[j + 1].x), double(v[j + 1].y)});
        }
        for (const CVectorImage::Point* p = image.SetFirstPoint(i); p; p = image.GetNextPoint())
            w.Emit("  0\nPOINT\n  8\n%d\n  10\n%g\n  20\n%g\n  30\n0.0\n", {i, double(p->x), double(p->y)});
    }
    w.Emit("  0\nENDSEC\n  0\nEOF\n");
    // Writes out whatever is left below the 1 MiB threshold; for the in-memory writer this does
    // nothing.
    w.Flush();
}

// ---- reading ----------------------------------------------------------------------

std::string_view Trim(std::string_view s)
{
    // A trailing '\r' is dropped as well, so lines ended by CR LF read the same as lines ended by
    // LF alone.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Compares value with name, ignoring ASCII case, and name must itself be upper case: "Entities"
// matches "ENTITIES".
bool SameName(std::string_view value, std::string_view name)
{
    if (value.size() != name.size())
        return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
        char c = value[k];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != name[k])
            return false;
    }
    return true;
}

// The group code and value lines of a DXF text, pair by pair. Only lines ended by a
// line feed count, so a text cut short ends at its last whole line.
class GroupReader final {
public:
    explicit GroupReader(std::string_view text) : m_text(text) {}

    // false at the end of the text, or with damaged set when a code is not a number.
    bool Next(int& code, std::string_view& value)
    {
        std::string_view codeLine, valueLine;
        // A code line with no whole value line after it ends reading as the end of the text does,
        // with no damage set.
        if (!Line(codeLine) || !Line(valueLine))
            return false;
        codeLine = Trim(codeLine);
        const auto r = std::from_chars(codeLine.data(), codeLine.data() + codeLine.size(), code);
        if (codeLine.empty() || r.ec != std::errc() || r.ptr != codeLine.data() + codeLine.size()) {
            m_damage = "line " + std::to_string(m_line - 1) + ": a group code is not a number";
            return false;
        }
        value = Trim(valueLine);
        return true;
    }

    int LineNumber() const { return m_line; }
    const std::string& Damage() const { return m_damage; }
    // Names the current line, which after a Next is the value line of the last pair read.
    void SetDamage(const std::string& why) { m_damage = "line " + std::to_string(m_line) + ": " + why; }

private:
    bool Line(std::string_view& line)
    {
        const std::size_t end = m_text.find('\n', m_pos);
        // A final line with no line feed after it is never returned.
        if (end == std::string_view::npos)
            return false;
        line = m_text.substr(m_pos, end - m_pos);
        m_pos = end + 1;
        ++m_line;
        return true;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_line = 0;
    std::string m_damage;
};

// A coordinate in the C locale; false for text that is not a number or lies outside
// the float range of the overlay.
bool ParseCoordinate(std::string_view s, float& out)
{
    // from_chars does not accept a leading '+', so it is removed here; a '-' is left for
    // from_chars to handle.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double v = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also parses "inf" and "nan", which the finiteness test refuses; a value beyond
    // FLT_MAX, such as 1e39, is refused because it does not fit a float.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v) ||
        std::fabs(v) > double(FLT_MAX))
        return false;
    out = float(v);
    return true;
}

struct Entities {
    std::vector<VectorVertex> points;
    std::vector<VectorVertex> lines;  // two vertices per line
    bool found = false;               // the file has an ENTITIES section
};

void ReadEntities(std::string_view text, Entities& out, std::string& damage)
{
    enum class Kind {
        Other,
        Point,
        Line
    };
    GroupReader groups(text);
    int code = 0;
    std::string_view value;
    bool inEntities = false, sectionStart = false;
    Kind kind = Kind::Other;
    float coords[4] = {};  // 10, 20, 11, 21
    // Bit s of have is set once coords[s] has been read: 10 sets bit 0, 20 bit 1, 11 bit 2 and 21
    // bit 3.
    unsigned have = 0;     // which of them the entity gave

    // Closes the entity in progress. A POINT counts only with both 10 and 20 (have & 3 == 3) and a
    // LINE only with all four (have == 15); an incomplete entity is dropped. Either way the state
    // is reset for the next entity.
    auto finish = [&] {
        if (kind == Kind::Point && (have & 3u) == 3u)
            out.points.push_back({coords[0], coords[1]});
        else if (kind == Kind::Line && have == 15u)
            out.lines.insert(out.lines.end(), {{coords[0], coords[1]}, {coords[2], coords[3]}});
        kind = Kind::Other;
        have = 0;
    };

    while (groups.Next(code, value)) {
        // The pair after "0 SECTION" names the section. It is consumed whether or not it is a code
        // 2 pair, and only ENTITIES turns collection on.
        if (sectionStart) {
            sectionStart = false;
            if (code == 2 && SameName(value, "ENTITIES"))
                inEntities = out.found = true;
            continue;
        }
        if (code == 0) {
            finish();
            // EOF ends reading at once and leaves damage as the caller passed it, even inside an
            // ENTITIES section that was never closed.
            if (SameName(value, "EOF"))
                return;
            if (SameName(value, "SECTION")) {
                inEntities = false;
                sectionStart = true;
            } else if (SameName(value, "ENDSEC")) {
                inEntities = false;
            } else if (inEntities) {
                kind = SameName(value, "POINT") ? Kind::Point : SameName(value, "LINE") ? Kind::Line : Kind::Other;
            }
            continue;
        }
        if (kind == Kind::Other)
            continue;
        const int slot = code == 10 ? 0 : code == 20 ? 1 : code == 11 ? 2 : code == 21 ? 3 : -1;
        // Other codes (layer, z and so on) are skipped, as are 11 and 21 on a POINT and any repeat
        // of a code already read: the first value of each code is the one kept.
        if (slot < 0 || (slot >= 2 && kind == Kind::Point) || (have & (1u << slot)))
            continue;
        if (!ParseCoordinate(value, coords[slot])) {
            groups.SetDamage("coordinate \"" + std::string(value.substr(0, 40)) + "\" is not a number in range");
            // A bad coordinate stops reading. The entity in progress is dropped because finish is
            // not called, while entities closed earlier stay in out.
            break;
        }
        have |= 1u << slot;
    }
    // An entity counts only once the next group 0 closes it: a cut value is never taken.
    // A file that stops inside the section was cut short: the reason says where.
    if (groups.Damage().empty() && inEntities)
        groups.SetDamage("the file ends inside the ENTITIES section, before its ENDSEC");
    damage = groups.Damage();
}

// 0, with why in reason when one is given.
int Refuse(std::string* reason, const std::string& why)
{
    if (reason)
        *reason = why;
    return 0;
}

bool HasLayer(CVectorImage* pVector, int layer)
{
    return pVector != nullptr && pVector->IsOpen() && layer >= 0 && layer < pVector->GetNumLayer();
}

}  // namespace

int VectorToDXF(const char* path, CVectorImage* pVector, int width, int height, int layer)
{
    // layer is not checked here: -1 writes every layer, and an index with no matching layer writes
    // a drawing whose ENTITIES section is empty.
    if (path == nullptr || pVector == nullptr)
        return 0;
    try {
        plat::ReplacingFile out(path);
        DxfWriter writer(&out.Out());
        WriteDrawing(writer, *pVector, width, height, layer);
        // Commit is reached only after every write, including the final flush, has returned
        // without throwing.
        out.Commit();
        return 1;
    } catch (plat::Exception* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

int DXFToVector(CVectorImage* pVector, const char* path, int layer, std::string* reason)
{
    auto fail = [&](const std::string& why) { return Refuse(reason, why); };
    if (reason)
        reason->clear();
    if (!HasLayer(pVector, layer))
        return fail("the overlay has no such layer");
    if (path == nullptr)
        return fail("no file");

    std::string text;
    try {
        plat::File f;
        int err = 0;
        // err receives the open error, but only the path goes into the reason.
        if (!f.Open(path, plat::File::modeRead, &err))
            return fail(std::string("cannot open ") + path);
        const std::int64_t size = f.GetLength();
        // The file is read in a single call whose length is unsigned, and a size above INT_MAX is
        // refused before any memory is taken.
        if (size > INT_MAX)
            return fail(std::string(path) + " is too large for a DXF drawing");
        text.resize(std::size_t(size));
        // A short read counts as a failure. An empty file leaves text empty and goes on to
        // parsing, which then reports that there is no ENTITIES section.
        if (size > 0 && f.Read(text.data(), unsigned(size)) != unsigned(size))
            return fail(std::string("cannot read ") + path);
    } catch (plat::Exception* e) {
        e->Delete();
        return fail(std::string("cannot read ") + path);
    } catch (const std::bad_alloc&) {
        return fail(std::string("no memory to read ") + path);
    }

    // The path is passed as the name, so messages about the content name the file.
    return DXFTextToVector(pVector, text, layer, reason, path);
}

int DXFTextToVector(CVectorImage* pVector, std::string_view text, int layer, std::string* reason, const std::string& name)
{
    auto fail = [&](const std::string& why) { return Refuse(reason, why); };
    if (reason)
        reason->clear();
    if (!HasLayer(pVector, layer))
        return fail("the overlay has no such layer");
    Entities found;
    std::string damage;
    ReadEntities(text, found, damage);
    // Without an ENTITIES section nothing is added to the layer and 0 is returned.
    if (!found.found)
        return fail(name + " has no ENTITIES section");

    for (const VectorVertex& v : found.points) {
        // Every point goes into the one chosen layer, whatever layer code the DXF gave it, with a
        // third field of 0.
        const CVectorImage::Point p{v.x, v.y, 0};
        pVector->Add(layer, p);
    }
    // lines holds vertices in pairs, so k steps by two and each pair becomes a two-vertex line.
    for (std::size_t k = 0; k + 1 < found.lines.size(); k += 2) {
        CVectorImage::LineRecord line({found.lines[k], found.lines[k + 1]});
        pVector->Add(layer, line.Get());
    }
    // 1 is returned even when reading stopped early. reason then holds the damage and is empty
    // after a clean read, so a caller can tell a partial import by a non-empty reason.
    if (reason)
        *reason = damage;
    return 1;
}

std::string VectorToDXFText(CVectorImage* pVector, int width, int height, int layer)
{
    if (pVector == nullptr)
        return {};
    DxfWriter writer(nullptr);
    WriteDrawing(writer, *pVector, width, height, layer);
    // No file was given, so Flush never emptied the text and it holds the whole drawing.
    return std::move(writer.Text());
}
