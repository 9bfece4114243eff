// links: Varnok
// Opening View Parameters on a raster layer file with many user tags, offscreen: the
// window built, its tag tree listed and filled, and closed again. A file of 32,000 tags
// against 32 openings of a file of 1,000 tags: the listing grows with the tags, not with
// their square. On one pinned core and on all, medians of three.
//
// Goal: 32,000 tags at most twice 32 x 1,000 tags.
//
//   build-rel/bin/bench_view_parameters [folder]

#include <QApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchCompare.h"
#include "dialogs/FileParamsDialog.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"

namespace {

void Put32(std::vector<char>& bytes, std::size_t at, std::int32_t v)
{
    std::memcpy(bytes.data() + at, &v, 4);
}

std::int32_t Get32(const std::vector<char>& bytes, std::size_t at)
{
    std::int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// A 1 x 1 layer with tags user tags 1000, 1001, ... appended to its chain, each a
// 12-byte payload (length, copy flag, number).
bool WriteTagged(const std::string& path, int tags)
{
    {
        CRDPLayer layer;
        if (!layer.CreateLayer(path.c_str(), 1, 1, UINT8, 7))
            return false;
        layer.CloseLayer();
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 32)
        return false;
    // The layer's last tag header: follow the chain from the first layer record.
    std::size_t last = std::size_t(Get32(bytes, 12 + 4));
    while (Get32(bytes, last + 8) != 0)
        last = std::size_t(Get32(bytes, last + 8));
    for (int i = 0; i < tags; ++i) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 24);
        Put32(bytes, last + 8, std::int32_t(at));
        Put32(bytes, at, 1000 + i);
        Put32(bytes, at + 4, std::int32_t(at + 12));
        Put32(bytes, at + 8, 0);
        Put32(bytes, at + 12, 12);
        Put32(bytes, at + 16, 1);
        Put32(bytes, at + 20, i);
        last = at;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return out.good();
}

// One opening: the window with its tree, as DoModal builds it, then closed.
std::size_t Open(const std::string& path)
{
    CFileParamsDialog dlg;
    dlg.m_filePath = path;
    dlg.Create(nullptr);
    const std::size_t listed = dlg.ListedTags().size();
    dlg.Destroy();
    QApplication::processEvents();
    return listed;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = bench::OwnFolder(bench::Folder(argc, argv), "bench_view_parameters");
    if (folder.empty())
        return 1;
    // The dictionary file each opening writes goes to the benchmark's own folder.
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string small = folder + "/tags1000.rdp", large = folder + "/tags32000.rdp";
    if (!WriteTagged(small, 1000) || !WriteTagged(large, 32000)) {
        std::fprintf(stderr, "cannot write the layer files in %s\n", folder.c_str());
        return 1;
    }
    // Each lists its user tags after the layer's own.
    const std::size_t own = Open(small) - 1000;
    if (Open(large) != own + 32000) {
        std::fprintf(stderr, "the tags were not all listed: %zu of %zu\n", Open(large), own + 32000);
        return 1;
    }
    const bench::Timings many = bench::Ours([&] { Open(large); });
    const bench::Timings few = bench::Ours([&] {
        for (int i = 0; i < 32; ++i)
            Open(small);
    });
    const bool ok = bench::CompareBoth("View Parameters of 32,000 tags", "32000 tags", many, 1, "32 x 1000 tags", few,
                                       1, {2.0, true}, {2.0, true});
    return ok ? 0 : 1;
}
