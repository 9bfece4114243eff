// The surface editor: the channel computations on a plain node array (and
// against a numpy model), the Apply decision, the depository's stream, and
// the window applying on its worker thread, broken off, failing, closed or
// deleted while it runs.

#include "Command.h"
#include "EditorTestSupport.h"
#include "FuseFolder.h"
#include "ModalDriver.h"
#include "PumpUntil.h"
#include "TempDir.h"
#include "Viewer3DTestSupport.h"

#include "viewer3d/admin/SAdministratorUn.h"
#include "viewer3d/admin/SDepositoryComponent.h"
#include "viewer3d/admin/SFinderReflectionUn.h"
#include "viewer3d/caption/SFlatCaption.h"
#include "viewer3d/editors/SDiffuseReflectionUn.h"
#include "viewer3d/editors/SSurface3DUn.h"
#include "engine3d/scene/SurfaceChannels.h"
#include "viewer3d/project/HcProject3D.h"

#include "engine3d/files/SLayers.h"
#include "engine3d/model/SRTDRegistry.h"
#include "engine3d/scene/SClasses3D.h"
#include "engine3d/scene/SSurfaces3D.h"

#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using editortest::BytesStream;
using editortest::EventLog;

namespace {

// ---------------------------------------------------------------------------
// A layer file of the test's own: ".scripted" names; rows of value row + 1,
// read slowly or failing at a row, as the test sets.

struct Script {
    // Atomics, because the scripted layer is read on the editor's apply worker while the test
    // thread changes these values and polls RowsRead.
    static inline std::atomic<int> Width{8};
    static inline std::atomic<int> Height{8};
    static inline std::atomic<int> FailAtRow{-1};
    static inline std::atomic<int> MicrosPerRow{0};
    static inline std::atomic<int> RowsRead{0};
    // Called in each SetUp and once inside a test, so one test's slow or failing layer does not
    // carry into the next.
    static void Reset()
    {
        Width = 8;
        Height = 8;
        FailAtRow = -1;
        MicrosPerRow = 0;
        RowsRead = 0;
    }
};

class TScriptedLayer final : public TSLayer {
    S_CLASS(TScriptedLayer)
public:
    // Takes Width and Height from Script at the moment it is called; Open calls it on each open,
    // so a test sets Script::Height before the Apply that opens the file.
    void Shape() { StoreFormat(stFloat32, Script::Width, Script::Height); }
    // The throw at FailAtRow comes before the sleep, the write and the count, so RowsRead counts
    // only rows that were delivered; with FailAtRow at -1 no row number matches.
    void ReadRow(std::int32_t Row, void* Buffer, std::int32_t Count, std::int32_t, std::int32_t) override
    {
        if (Row == Script::FailAtRow)
            throw EStreamError("the test's layer failed at row " + std::to_string(Row));
        if (Script::MicrosPerRow > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(Script::MicrosPerRow.load()));
        auto* out = static_cast<float*>(Buffer);
        // Row 0 holds 1, row 7 holds 8: values grow with the row, so after a min-max mapping the
        // first row gets Min and the last gets Max.
        for (std::int32_t i = 0; i < std::min(Count, Width()); ++i)
            out[i] = float(Row + 1);
        ++Script::RowsRead;
    }
};
// The factory pointer lets the class registry create the layer by name, as it does for
// TScriptedKeeper once SetUp registers it.
constinit const TSClassInfo TScriptedLayer::ClassInfo{"TScriptedLayer", &TSLayer::ClassInfo,
                                                      &TSNewObject<TScriptedLayer>};

// Holds one scripted layer of its own; the destructor and each Open delete the layer before it is
// replaced.
class TScriptedKeeper final : public TSFileLayerKeeper {
    S_CLASS(TScriptedKeeper)
public:
    ~TScriptedKeeper() override { delete m_layer; }
    // The open flags are ignored; each Open shapes a fresh layer from Script's current values and
    // reports one layer, open.
    void Open(const std::string& FileName, std::uint32_t, std::uint32_t, bool) override
    {
        StoreFileName(FileName);
        delete m_layer;
        m_layer = TSObject::Create<TScriptedLayer>();
        m_layer->Shape();
        StoreCount(1);
        StoreClosed(false);
    }
    // Only index 0 exists; any other index gives nullptr.
    TSLayer* GetLayer(std::int32_t Index) override { return Index == 0 ? m_layer : nullptr; }

private:
    TScriptedLayer* m_layer = nullptr;
};
constinit const TSClassInfo TScriptedKeeper::ClassInfo{"TScriptedKeeper", &TSFileLayerKeeper::ClassInfo,
                                                       &TSNewObject<TScriptedKeeper>};

// Registered in SetUp and removed in TearDown; it answers only names ending in ".scripted", which
// is why the tests use "/layer.scripted", and returns nullptr for any other name.
TSFileLayerKeeper* ScriptedCreator(void*, const std::string& Name)
{
    return Name.ends_with(".scripted") ? TSObject::Create<TScriptedKeeper>() : nullptr;
}

// ---------------------------------------------------------------------------
// Layer files: a 64 x 64 hill of 32-bit floats, and files no channel can be
// read from, each with the reason the user is told.

std::string WriteHill(const std::string& Path)
{
    // The python output and its error stream come back as one string, so "ok\n" is returned only
    // when the script got to its last print; callers assert on exactly that. The hill peaks at 1
    // at (32, 32) and falls as exp(-r² / 200).
    return testsupport::CommandOutput(
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" SUITE_SOURCE_DIR "/tests/engine3d'); "
        "import numpy as np; from rdp_layers import write_file; "
        "y, x = np.mgrid[0:64, 0:64].astype(np.float32); "
        "z = np.exp(-((x - 32) ** 2 + (y - 32) ** 2) / 200).astype(np.float32); "
        "write_file('" + Path + "', [(7, 64, 64, [z])], 2); print('ok')\" 2>&1");
}

// A layer file of 512 x 512 32-bit floats (1 MiB of samples); with Second, a
// small second layer after it.
std::string WriteLargeLayers(const std::string& Path, bool Second)
{
    // The samples run evenly from 0 to 1 over 262144 values; the optional 4 x 4 layer of ones lies
    // after the large one in the file, which the read-failure test uses to put a layer's layout
    // past a given byte.
    return testsupport::CommandOutput(
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" SUITE_SOURCE_DIR "/tests/engine3d'); "
        "import numpy as np; from rdp_layers import write_file; "
        "z = np.linspace(0, 1, 512 * 512, dtype=np.float32).reshape(512, 512); "
        "layers = [(7, 512, 512, [z])] + ([(7, 4, 4, [np.ones((4, 4), np.float32)])] if " +
        std::string(Second ? "True" : "False") + " else []); write_file('" + Path +
        "', layers, 3); print('ok')\" 2>&1");
}

void WriteBytes(const std::string& Path, const std::string& Bytes)
{
    // The stream is a temporary, so the bytes are flushed and the file closed at the end of this
    // statement.
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

std::string ReadBytes(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One unreadable case: What names it in the trace, Name is the file created in the test's folder,
// and Reason is the text the user's box must show after the head.
struct BrokenLayerFile {
    const char* What;
    const char* Name;
    // Makes the file at Path from the readable hill's bytes.
    std::function<void(const std::string& Path, const std::string& Hill)> Make;
    const char* Reason;
};

const std::vector<BrokenLayerFile>& BrokenLayerFiles()
{
    // Built once and shared by the load and apply tests. The "missing" case makes nothing, and
    // "hill.txt" holds the readable hill's bytes, so only its extension makes it refused.
    static const std::vector<BrokenLayerFile> files = {
        {"missing", "gone.rdp", [](const std::string&, const std::string&) {}, "The file does not exist."},
        {"a folder", "folder.rdp",
         [](const std::string& Path, const std::string&) { std::filesystem::create_directory(Path); },
         "It is a folder, not a file."},
        {"cut in its samples", "cut.rdp",
         [](const std::string& Path, const std::string& Hill) {
             // The hill holds 64 x 64 x 4 = 16384 bytes of samples, so dropping its last 8000
             // bytes keeps the header and cuts into the samples; the message gets a detail after
             // ": ", which the tests match only as a prefix.
             const std::string bytes = ReadBytes(Hill);
             WriteBytes(Path, bytes.substr(0, bytes.size() - 8000));
         },
         "The file was cut short while it was read: "},
        {"cut in its layer header", "stub.rdp",
         [](const std::string& Path, const std::string& Hill) { WriteBytes(Path, ReadBytes(Hill).substr(0, 20)); },
         "Layer 1 of the file holds no samples."},
        {"not a layer file", "notes.rdp",
         [](const std::string& Path, const std::string&) { WriteBytes(Path, "Heights, measured by hand.\n"); },
         "The file is not a layer file."},
        {"of a kind no reader takes", "hill.txt",
         [](const std::string& Path, const std::string& Hill) { WriteBytes(Path, ReadBytes(Hill)); },
         "No layer reader takes this kind of file."},
    };
    return files;
}

// ---------------------------------------------------------------------------
// Plain node arrays

struct Grid {
    std::int32_t X, Y;
    std::vector<float> Nodes;  // 12 floats a node
    // Each node is 12 floats (48 bytes), all set to -99 first, so any value a computation did not
    // write shows as -99.
    Grid(std::int32_t X_, std::int32_t Y_) : X(X_), Y(Y_), Nodes(std::size_t(X_) * std::size_t(Y_) * 12, -99.0f) {}
    TSNodeChannel Channel(std::int32_t K)
    {
        // The row stride is X * 48 bytes, one row of nodes; K picks which of the node's floats the
        // channel writes.
        return {reinterpret_cast<unsigned char*>(Nodes.data()), std::int64_t(X) * 48, X, Y, K, 12};
    }
    float At(std::int32_t I, std::int32_t J, std::int32_t K) const
    {
        // Node (I, J) starts at float (J * X + I) * 12; for X = 3, node (2, 1) starts at 60 and
        // its channel 2 is float 62.
        return Nodes[(std::size_t(J) * std::size_t(X) + std::size_t(I)) * 12 + std::size_t(K)];
    }
};

TSLayerRowReader RowsOf(const std::vector<std::vector<float>>& Rows)
{
    // The reader keeps a reference to Rows, so the vector must outlive every call; each call
    // copies one source row into Buffer.
    return [&Rows](std::int32_t Row, float* Buffer) {
        std::copy(Rows[std::size_t(Row)].begin(), Rows[std::size_t(Row)].end(), Buffer);
    };
}

TEST(SurfaceChannels, LinearFillAndTheEdgeCases)
{
    Grid g(3, 2);
    int rows = 0;
    // The callback runs once per row: two rows here, so rows ends at 2.
    LinearFillChannel(g.Channel(0), 0, 1, [&] { ++rows; });
    LinearFillChannel(g.Channel(2), 0, 5, {});
    EXPECT_EQ(rows, 2);
    // Channel 0 runs from Min to Max along i: for X = 3, i = 0, 1, 2 give 0, 0.5, 1. Channel 2
    // takes Max at every node.
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(g.At(0, j, 0), 0.0f);
        EXPECT_EQ(g.At(1, j, 0), 0.5f);
        EXPECT_EQ(g.At(2, j, 0), 1.0f);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(g.At(i, j, 2), 5.0f);
        EXPECT_EQ(g.At(0, j, 1), -99.0f);  // other channels untouched
    }
    // Channel 1 runs along j instead: with Min 2 and Max 4 on two rows, row 0 is 2 and row 1 is 4.
    LinearFillChannel(g.Channel(1), 2, 4, {});
    EXPECT_EQ(g.At(2, 0, 1), 2.0f);
    EXPECT_EQ(g.At(0, 1, 1), 4.0f);
}

TEST(SurfaceChannels, ResamplingEnlargesByRepeatingAndReducesByAveraging)
{
    const std::vector<std::vector<float>> two = {{1, 2}, {3, 4}};
    Grid up(4, 4);
    // Enlarging 2 x 2 to 4 x 4 copies each source value into a 2 x 2 block, so node (i, j) equals
    // the source at (i / 2, j / 2).
    ResampleChannel(up.Channel(2), 2, 2, RowsOf(two), {});
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(up.At(i, j, 2), two[std::size_t(j / 2)][std::size_t(i / 2)]) << i << "," << j;

    std::vector<std::vector<float>> four(4, std::vector<float>(4));
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            four[std::size_t(j)][std::size_t(i)] = float(j * 4 + i);
    Grid down(2, 2);
    int rows = 0;
    // Reducing 4 x 4 to 2 x 2 averages each 2 x 2 block: node (0, 0) is (0 + 1 + 4 + 5) / 4 = 2.5.
    // The callback counts two rows, one for each row written.
    ResampleChannel(down.Channel(0), 4, 4, RowsOf(four), [&] { ++rows; });
    EXPECT_EQ(rows, 2);
    EXPECT_FLOAT_EQ(down.At(0, 0, 0), (0 + 1 + 4 + 5) / 4.0f);
    EXPECT_FLOAT_EQ(down.At(1, 1, 0), (10 + 11 + 14 + 15) / 4.0f);

    // A layer without rows or columns changes nothing.
    Grid none(2, 2);
    ResampleChannel(none.Channel(0), 4, 0, RowsOf(four), {});
    ResampleChannel(none.Channel(0), 0, 4, RowsOf(four), {});
    EXPECT_EQ(none.At(0, 0, 0), -99.0f);
    // A source with no columns gives no pieces at all.
    EXPECT_TRUE(ResamplePieces(0, 3).empty());
}

TEST(SurfaceChannels, MinMaxMapsTheFiniteRange)
{
    Grid g(2, 2);
    const float values[4] = {NAN, 2, 4, 6};
    for (int k = 0; k < 4; ++k)
        g.Nodes[std::size_t(k) * 12 + 3] = values[k];
    int rows = 0;
    MinMaxChannel(g.Channel(3), 0, 1, [&] { ++rows; });
    EXPECT_EQ(rows, 4);  // two passes
    // NaN stays NaN; the finite range 2..6 maps onto 0..1, so 4 becomes (4 - 2) / (6 - 2) = 0.5.
    EXPECT_TRUE(std::isnan(g.At(0, 0, 3)));
    EXPECT_FLOAT_EQ(g.At(1, 0, 3), 0.0f);
    EXPECT_FLOAT_EQ(g.At(0, 1, 3), 0.5f);
    EXPECT_FLOAT_EQ(g.At(1, 1, 3), 1.0f);

    // All equal, or nothing finite: every value becomes Max.
    for (float v : {7.0f, float(NAN)}) {
        Grid flat(2, 1);
        for (int k = 0; k < 2; ++k)
            flat.Nodes[std::size_t(k) * 12] = v;
        MinMaxChannel(flat.Channel(0), 0, 3, {});
        EXPECT_EQ(flat.At(0, 0, 0), 3.0f);
        EXPECT_EQ(flat.At(1, 0, 0), 3.0f);
    }
}

TEST(SurfaceChannels, ApplyPlanAndGridLimit)
{
    // Six flags, one per channel in the order X, Y, Z, Red, Green, Blue, as the load messages in
    // the tests name them; Same says a channel's settings are unchanged and Stale says its nodes
    // must be read again.
    const std::array<bool, 6> all{true, true, true, true, true, true};
    const std::array<bool, 6> none{};
    std::array<bool, 6> zDiffers = all;
    zDiffers[2] = false;
    std::array<bool, 6> blueStale{};
    blueStale[5] = true;
    struct Row {
        std::int32_t W, H, X, Y;
        std::array<bool, 6> Same, Stale;
        TSSurfaceApplyPlan Plan;
    } rows[] = {
        {10, 10, 10, 10, all, none, {false, false, {}}},
        {10, 10, 11, 10, all, none, {true, true, all}},
        {10, 10, 10, 10, zDiffers, none, {false, true, {false, false, true, false, false, false}}},
        {10, 10, 10, 10, all, blueStale, {false, true, {false, false, false, false, false, true}}},
        {0, 0, 0, 0, all, none, {false, false, {}}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(PlanSurfaceApply(r.W, r.H, r.X, r.Y, r.Same, r.Stale), r.Plan) << r.X;

    // An empty grid fits; the bound per side lies between 6688 and 6700, negative sizes are
    // refused, and 2147483647 x 16 is refused although each side alone is positive.
    EXPECT_TRUE(SurfaceGridFits(0, 0));
    EXPECT_TRUE(SurfaceGridFits(1000, 1000));
    EXPECT_TRUE(SurfaceGridFits(6688, 6688));
    EXPECT_FALSE(SurfaceGridFits(6700, 6700));
    EXPECT_FALSE(SurfaceGridFits(-1, 5));
    EXPECT_FALSE(SurfaceGridFits(2147483647, 16));
}

// ---------------------------------------------------------------------------
// The depository in a project

class SurfaceEditor : public Viewer3DTest {
protected:
    void SetUp() override
    {
        // The order matters: the registry must know TScriptedKeeper and the creator must be
        // registered before any Apply or load opens a ".scripted" name.
        Viewer3DTest::SetUp();
        Script::Reset();
        RegisterRTDClass(&TScriptedKeeper::ClassInfo);
        RegisterLayerCreator(&ScriptedCreator);
        Project.reset(TSObject::Create<THalcyte3DProject>());
        Project->SetName("P");
        TSCreateObjectRecord request{nullptr, &TSSurface3D::ClassInfo, nullptr};
        // The surface is made the way the program makes objects, through the project's create
        // request, which fills request.Created; its depository is then looked up by the surface.
        ASSERT_EQ(Project->Process(pcCreateObject, reinterpret_cast<TSParam>(&request)), 0);
        Surface = dynamic_cast<TSSurface3D*>(request.Created);
        ASSERT_NE(Surface, nullptr);
        Surface->SetName("Hill");
        Depository = dynamic_cast<TSSurface3D_Depository*>(Project->FindDepository(Surface));
        ASSERT_NE(Depository, nullptr);
    }
    void TearDown() override
    {
        // The project goes first, so its forms and apply jobs end before the deferred deletes are
        // delivered, the queued work is let run for 20 ms and the scripted creator is removed.
        Project.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testsupport::PumpUntil([] { return false; }, 20ms);
        UnregisterLayerCreator(&ScriptedCreator);
        Viewer3DTest::TearDown();
    }
    TSSurface3DForm* Open()
    {
        // The depository keeps the editor it opened; callers assert on a nullptr result.
        Project->Process(pcOpenEditor, reinterpret_cast<TSParam>(Surface));
        return Depository->Form();
    }
    // The surface's heights, row after row.
    std::vector<float> Heights() const
    {
        std::vector<float> z;
        for (std::int32_t j = 0; j < Surface->Height(); ++j)
            for (std::int32_t i = 0; i < Surface->Width(); ++i)
                z.push_back(Surface->Node(i, j).Position.Z);
        return z;
    }
    bool WaitApplied() const
    {
        // Also true once Depository is nullptr, which the deletion tests set; false only after 30
        // s with a job still running.
        return testsupport::PumpUntil(
            [this] { return Depository == nullptr || (!Depository->Busy() && !Depository->ApplyRunning()); }, 30s);
    }
    // A source with the surface's grid and channel z from the scripted layer.
    void Scripted(TSSurface3D_Depository& Source, std::int32_t X, std::int32_t Y)
    {
        // Channel 2 is Z; the file name's ".scripted" ending routes its open to ScriptedCreator,
        // and Min 0 to Max 1 maps the rows' values 1..Height onto 0..1.
        Source.XCount = X;
        Source.YCount = Y;
        Source.Channels[2].FromFile = 1;
        Source.Channels[2].FileName = "/layer.scripted";
        Source.Channels[2].LayerIndex = 0;
        Source.Channels[2].Min = 0;
        Source.Channels[2].Max = 1;
    }

    std::unique_ptr<THalcyte3DProject> Project;
    TSSurface3D* Surface = nullptr;
    TSSurface3D_Depository* Depository = nullptr;
};

TEST_F(SurfaceEditor, NumpyLayersThroughTheChannelsEqualTheModel)
{
    testsupport::TempDir dir;
    // The python script writes its layer files and cases.txt, one case a line; the test computes
    // each case and the same script checks the results against its numpy model.
    ASSERT_EQ(testsupport::CommandOutput("/usr/bin/python3 " SUITE_SOURCE_DIR
                                         "/tests/viewer3d/surface_channels.py layers '" +
                                         dir.Path() + "' 2>&1"),
              "ok\n");
    std::ifstream cases(dir.File("cases.txt"));
    std::string line;
    int count = 0;
    while (std::getline(cases, line)) {
        std::istringstream in(line);
        std::string name, file;
        std::int32_t x = 0, y = 0, ch = 0;
        double lo = 0, hi = 0;
        in >> name >> file >> x >> y >> ch >> lo >> hi;
        ASSERT_TRUE(in) << line;
        Surface->SetGridSize(x, y);
        TSSurfaceChannel& c = Depository->Channels[std::size_t(ch)];
        c.FromFile = file == "-" ? 0 : 1;
        c.FileName = file == "-" ? "" : file;
        c.LayerIndex = 0;
        c.Min = lo;
        c.Max = hi;
        // TranslateLayer computes this one channel of the surface from the depository's settings,
        // with no window.
        Depository->TranslateLayer(nullptr, ch);
        std::vector<float> values;
        for (std::int32_t j = 0; j < y; ++j)
            for (std::int32_t i = 0; i < x; ++i)
                values.push_back(reinterpret_cast<const float*>(&Surface->Node(i, j))[ch]);
        std::ofstream(dir.File(name + ".nodes"), std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 4));
        ++count;
    }
    EXPECT_GT(count, 0);
    EXPECT_EQ(testsupport::CommandOutput("/usr/bin/python3 " SUITE_SOURCE_DIR
                                         "/tests/viewer3d/surface_channels.py check '" +
                                         dir.Path() + "' 2>&1"),
              "ok\n");
}

TEST_F(SurfaceEditor, ApplyRecomputesOnlyWhatChanged)
{
    std::unique_ptr<TSSurface3D_Depository> source(TSObject::Create<TSSurface3D_Depository>());
    // The source starts as a copy of the depository, so only the fields changed below differ when
    // ApplySettings compares the two.
    source->Assign(Depository);
    source->XCount = 4;
    source->YCount = 3;
    Depository->ApplySettings(nullptr, source.get());
    EXPECT_EQ(Surface->Width(), 4);
    // With the default settings Z is linear and takes Max at every node, so the last node's height
    // is 1.
    EXPECT_EQ(Surface->Node(3, 2).Position.Z, 1.0f);  // linear z: Max

    EventLog log;
    Surface->Events.Add(log.Handler());
    // Nothing changed: no node update, no redraw.
    Depository->ApplySettings(nullptr, source.get());
    EXPECT_EQ(log.Count(ecNodesUpdateBegin), 0);
    EXPECT_EQ(log.Count(4100), 0);
    // Records only: a redraw, no node update (the surface already draws as
    // the new record says).
    Surface->SetLighting(0);
    log.Clear();
    source->SetRecordCount(1);
    Depository->ApplySettings(nullptr, source.get());
    EXPECT_EQ(log.Count(ecNodesUpdateBegin), 0);
    EXPECT_EQ(log.Count(4100), 1);
    // One channel.
    log.Clear();
    source->Channels[4].Max = 0.25;
    // Green takes its new Max at every node, while red, set by hand to 9, shows that channel 3 was
    // not computed again.
    Surface->Node(0, 0).Color.X = 9;  // red: not recomputed
    Depository->ApplySettings(nullptr, source.get());
    EXPECT_EQ(log.Count(4100), 1);
    EXPECT_EQ(Surface->Node(1, 1).Color.Y, 0.25f);
    EXPECT_EQ(Surface->Node(0, 0).Color.X, 9.0f);
    // XCount alone: all six.
    log.Clear();
    source->XCount = 5;
    Depository->ApplySettings(nullptr, source.get());
    // A new X count recomputes every channel: red is back to its Max of 1, and node 4 of 5 along i
    // is the last column of X's 0..1 range.
    EXPECT_EQ(Surface->Node(0, 0).Color.X, 1.0f);
    EXPECT_EQ(Surface->Node(4, 0).Position.X, 1.0f);
    EXPECT_GE(log.Count(4100), 1);  // the new grid asks for a picture as well
    EXPECT_EQ(log.Count(ecNodesUpdateBegin), 1);
    // Removed here because log is destroyed at the end of the test while the surface lives on
    // until TearDown.
    Surface->Events.Remove(log.Handler());

    // A surface without records keeps its settings.
    Depository->SetRecordCount(0);
    Surface->SetDrawMode(1);
    Depository->ApplyRecord();
    EXPECT_EQ(Surface->DrawMode(), 1);
}

TEST_F(SurfaceEditor, TheStreamAndItsRefusals)
{
    Depository->XCount = 3;
    Depository->YCount = 2;
    Depository->Channels[1].FileName = "abc";
    Depository->ReflectionNote = "note";
    BytesStream inherited;
    std::unique_ptr<TSSurface3D_Depository> bare(TSObject::Create<TSSurface3D_Depository>());
    // base is what the shared base class writes for a bare depository; the surface fields follow
    // it in the stream.
    const std::int32_t base = bare->TSDepositoryCustomConstruction3D::Save(&inherited);
    BytesStream s;
    // Each string is a 4-byte length then its bytes: six file names of 4 bytes each when empty,
    // plus 3 bytes for "abc", plus 4 + 4 for "note".
    const std::int32_t strings = 6 * 4 + 3 + 4 + 4;  // six file names, one "abc", the note
    // The expected size adds the two 4-byte counts, 24 fixed bytes for each of the six channels,
    // the strings and 56 more fixed bytes; Save's result and the stream's length must both match
    // it.
    EXPECT_EQ(Depository->Save(&s), base + 8 + 6 * 24 + strings + 56);
    EXPECT_EQ(std::int32_t(s.Bytes.size()), base + 8 + 6 * 24 + strings + 56);
    s.Pos = 0;
    std::unique_ptr<TSSurface3D_Depository> back(TSObject::Create<TSSurface3D_Depository>());
    // Load returns the bytes it consumed, here the whole stream; Attenuation[0] comes back as 1.0
    // from a depository whose attenuation the test never set.
    EXPECT_EQ(back->Load(&s), std::int32_t(s.Bytes.size()));
    EXPECT_EQ(back->XCount, 3);
    EXPECT_EQ(back->Channels[1].FileName, "abc");
    EXPECT_EQ(back->ReflectionNote, "note");
    EXPECT_EQ(back->Attenuation[0], 1.0);

    // Negative counts and indices, grids no surface can hold: "Invalid Value".
    const std::size_t xAt = std::size_t(base);
    const std::size_t layerAt = xAt + 8 + 20;
    for (auto [at, value] : {std::pair{xAt, -1}, std::pair{xAt + 4, -5}, std::pair{layerAt, -1},
                             std::pair{xAt, 100000}}) {
        BytesStream bad;
        bad.Bytes = s.Bytes;
        // 100000 x 100000 is far past the grid limit, so both counts are written; the other cases
        // change one 4-byte value each.
        if (at == xAt && value == 100000) {
            std::memcpy(bad.Bytes.data() + at, &value, 4);
            std::memcpy(bad.Bytes.data() + at + 4, &value, 4);
        } else {
            std::memcpy(bad.Bytes.data() + at, &value, 4);
        }
        bad.Pos = 0;
        try {
            // back is reused for each case; a Load that does not throw is a failure, and any other
            // exception type ends the test as an error.
            back->Load(&bad);
            ADD_FAILURE() << "loaded " << value << " at " << at;
        } catch (const EStreamError& e) {
            EXPECT_NE(std::string(e.what()).find("Can't load : Invalid Value"), std::string::npos) << e.what();
        }
    }

    // Busy: neither saves nor loads.
    Depository->SetBusy(true);
    for (const bool saving : {true, false}) {
        try {
            BytesStream t;
            t.Bytes = s.Bytes;
            saving ? Depository->Save(&t) : Depository->Load(&t);
            ADD_FAILURE() << "not refused";
        } catch (const EInvalidOperation& e) {
            EXPECT_NE(std::string(e.what()).find(saving ? "Can't save : Busy" : "Can't load : Busy"),
                      std::string::npos);
        }
    }
    Depository->SetBusy(false);
}

TEST_F(SurfaceEditor, FilesMovedWithTheProjectAreFound)
{
    testsupport::TempDir dir;
    const std::string before = dir.File("before");
    std::filesystem::create_directory(before);
    ASSERT_EQ(testsupport::CommandOutput("/usr/bin/python3 " SUITE_SOURCE_DIR
                                         "/tests/viewer3d/surface_channels.py layers '" +
                                         before + "' 2>&1"),
              "ok\n");
    std::unique_ptr<TSSurface3D_Depository> source(TSObject::Create<TSSurface3D_Depository>());
    source->Assign(Depository);
    source->XCount = 4;
    source->YCount = 4;
    source->Channels[2].FromFile = 1;
    source->Channels[2].LayerIndex = 0;
    source->Channels[2].FileName = before + "/a2x2.rdp";
    // A linear channel forgets a file it names.
    source->Channels[3].FileName = before + "/a2x2.rdp";
    Depository->ApplySettings(nullptr, source.get());
    Project->SaveToFileName(before + "/p.hcp");
    // The project and its raster file move together to another folder.
    const std::string after = dir.File("after");
    // Renaming the folder moves the project and the layer file together; the old path no longer
    // exists, so the load can only find the file beside the project.
    std::filesystem::rename(before, after);
    std::unique_ptr<THalcyte3DProject> loaded(
        dynamic_cast<THalcyte3DProject*>(CreateProjectFromFile(after + "/p.hcp")));
    ASSERT_NE(loaded, nullptr);
    loaded->LoadFromFileName(after + "/p.hcp");
    TSSurface3D_Depository* d = nullptr;
    for (std::int32_t i = 0; i < loaded->DepositoryCount(); ++i)
        d = d ? d : dynamic_cast<TSSurface3D_Depository*>(loaded->GetDepositoryPair(i).Depository);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Channels[2].FromFile, 1);
    EXPECT_EQ(d->Channels[2].FileName, after + "/a2x2.rdp");
    EXPECT_NE(d->Channels[2].LayerDescription.find("2 x 2"), std::string::npos) << d->Channels[2].LayerDescription;
    EXPECT_EQ(d->Channels[3].FromFile, 0);
    EXPECT_EQ(d->Channels[3].FileName, "");
    EXPECT_EQ(d->Channels[3].LayerDescription, kNoLayer);
    EXPECT_FALSE(d->AnyStale());
    // The nodes were computed again from the recipe, and nobody is told anything.
    ASSERT_NE(d->Surface(), nullptr);
    EXPECT_EQ(d->Surface()->Width(), 4);
    // The 4 x 4 grid is computed from the 2 x 2 layer with range 0..1, so the first node gets the
    // layer's lowest value as 0 and the last gets its highest as 1.
    EXPECT_EQ(d->Surface()->Node(0, 0).Position.Z, 0.0f);
    EXPECT_EQ(d->Surface()->Node(3, 3).Position.Z, 1.0f);
    // Gives any posted box 50 ms to appear before checking that none came.
    testsupport::PumpUntil([] { return false; }, 50ms);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SurfaceEditor, ALayerFileThatCannotBeReadIsToldOnLoadAndItsSurfaceIsNotDrawn)
{
    testsupport::TempDir dir;
    const std::string hill = dir.File("hill.rdp");
    ASSERT_EQ(WriteHill(hill), "ok\n");
    const std::string project = dir.File("p.hcp");
    for (const BrokenLayerFile& broken : BrokenLayerFiles()) {
        SCOPED_TRACE(broken.What);
        const std::string path = dir.File(broken.Name);
        broken.Make(path, hill);
        // The recipe as a project keeps it; the file is only read on load.
        Depository->XCount = 4;
        Depository->YCount = 4;
        TSSurfaceChannel& z = Depository->Channels[2];
        z.FromFile = 1;
        z.FileName = path;
        z.LayerIndex = 0;
        z.Min = 0;
        z.Max = 1;
        Project->SaveToFileName(project);
        // Counted before the load, because boxes from earlier cases stay in the record.
        const std::size_t boxes = Boxes().size();
        std::unique_ptr<THalcyte3DProject> loaded(dynamic_cast<THalcyte3DProject*>(CreateProjectFromFile(project)));
        ASSERT_NE(loaded, nullptr);
        EXPECT_NO_THROW(loaded->LoadFromFileName(project));
        // The box comes once the load has ended.
        testsupport::PumpUntil([&] { return Boxes().size() > boxes; }, 60s);
        EXPECT_EQ(Boxes().size(), boxes + 1);
        if (Boxes().size() == boxes + 1) {
            const std::string text = Boxes().back().text;
            EXPECT_NE(text.find("The project \"P\" was loaded from \"" + project + "\""), std::string::npos) << text;
            EXPECT_NE(text.find("Can't read the Z Layer of \"Hill\" from the file \"" + path + "\":\n" +
                                broken.Reason),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("The surface \"Hill\" is not drawn"), std::string::npos) << text;
        }
        TSSurface3D_Depository* d = nullptr;
        for (std::int32_t i = 0; i < loaded->DepositoryCount(); ++i)
            d = d ? d : dynamic_cast<TSSurface3D_Depository*>(loaded->GetDepositoryPair(i).Depository);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->Surface(), nullptr);
        // Neither drawn as a fill nor at all; the recipe stays for a save.
        EXPECT_EQ(d->Surface()->Width(), 0);
        EXPECT_TRUE(d->Surface()->IsEmpty());
        EXPECT_EQ(d->Channels[2].FromFile, 1);
        EXPECT_EQ(d->Channels[2].FileName, path);
        EXPECT_EQ(d->XCount, 4);
        EXPECT_TRUE(d->Stale(2));
    }
}

TEST_F(SurfaceEditor, ALayerFileMendedAfterTheLoadIsReadByApply)
{
    testsupport::TempDir dir;
    const std::string hill = dir.File("hill.rdp"), gone = dir.File("gone.rdp"), project = dir.File("p.hcp");
    ASSERT_EQ(WriteHill(hill), "ok\n");
    Depository->XCount = 8;
    Depository->YCount = 8;
    // The fields in order: from a file, Max 10, Min 0, layer index 0, the file name and an empty
    // layer description; gone.rdp does not exist yet.
    Depository->Channels[2] = {1, 10.0, 0.0, 0, gone, ""};
    Project->SaveToFileName(project);
    std::unique_ptr<THalcyte3DProject> loaded(dynamic_cast<THalcyte3DProject*>(CreateProjectFromFile(project)));
    ASSERT_NE(loaded, nullptr);
    loaded->LoadFromFileName(project);
    testsupport::PumpUntil([this] { return !Boxes().empty(); }, 60s);
    ASSERT_EQ(Boxes().size(), 1u);
    TSSurface3D* surface = nullptr;
    for (std::int32_t i = 0; i < loaded->Objects()->Count(); ++i)
        surface = surface ? surface : dynamic_cast<TSSurface3D*>(loaded->Objects()->GetItem(i));
    ASSERT_NE(surface, nullptr);
    auto* d = dynamic_cast<TSSurface3D_Depository*>(loaded->FindDepository(surface));
    ASSERT_NE(d, nullptr);
    // The failed load left the surface empty and told one box.
    EXPECT_TRUE(surface->IsEmpty());

    // The file is back: the editor offers to apply, and the Apply reads it.
    std::filesystem::copy_file(hill, gone);
    loaded->Process(pcOpenEditor, reinterpret_cast<TSParam>(surface));
    TSSurface3DForm* form = d->Form();
    ASSERT_NE(form, nullptr);
    form->LayerList()->setCurrentRow(2);
    EXPECT_EQ(form->FileText()->text().toStdString(), gone);
    // The label shows no layer because the file was never read; the channel is stale, so Apply is
    // offered, and a Reset still leaves it offered.
    EXPECT_EQ(form->LayerText()->text().toStdString(), kNoLayer);
    EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    form->ResetBtnClick();
    EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    form->ApplyBtnClick();
    ASSERT_TRUE(testsupport::PumpUntil([d] { return !d->Busy() && !d->ApplyRunning(); }, 30s));
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_FALSE(d->AnyStale());
    EXPECT_FALSE(form->ApplyBtn()->isEnabled());
    ASSERT_EQ(surface->Width(), 8);
    float top = 0;
    for (std::int32_t j = 0; j < 8; ++j)
        for (std::int32_t i = 0; i < 8; ++i)
            top = std::max(top, surface->Node(i, j).Position.Z);
    // The hill's highest sample maps to Max, so the top node is 10.
    EXPECT_FLOAT_EQ(top, 10.0f);
    // The label tells the layer that was read, in the window and after a Reset.
    for (const char* when : {"after the Apply", "after a Reset"}) {
        SCOPED_TRACE(when);
        const std::string label = form->LayerText()->text().toStdString();
        EXPECT_NE(label, kNoLayer);
        EXPECT_NE(label.find(" - 64 x 64 ("), std::string::npos) << label;
        // The description read by the Apply is kept in the depository, which is why a Reset shows
        // the same label.
        EXPECT_EQ(d->Channels[2].LayerDescription, label);
        form->ResetBtnClick();
    }
    form->CloseBtnClick();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An Apply that is refused or fails puts everything back: the project it
// belongs to has no change to ask about. One that draws is a change.
TEST_F(SurfaceEditor, ARefusedApplyLeavesTheProjectUnchanged)
{
    testsupport::TempDir dir;
    const std::string hill = dir.File("hill.rdp"), cut = dir.File("cut.rdp"), project = dir.File("p.hcp");
    ASSERT_EQ(WriteHill(hill), "ok\n");
    const std::string bytes = ReadBytes(hill);
    WriteBytes(cut, bytes.substr(0, bytes.size() - 8000));
    // The project saved here has its surface with no layer file; the administrator then loads it
    // through its file dialog, so admin.Modified() follows the loaded project.
    Project->SaveToFileName(project);
    TSAdministrator admin;
    admin.show();
    AnswerFileDialog(project);
    admin.LoadBtnClick();
    ASSERT_NE(admin.Project(), nullptr);
    auto* loaded = dynamic_cast<THalcyte3DProject*>(admin.Project());
    ASSERT_NE(loaded, nullptr);
    TSSurface3D* surface = nullptr;
    for (std::int32_t i = 0; i < loaded->Objects()->Count(); ++i)
        surface = surface ? surface : dynamic_cast<TSSurface3D*>(loaded->Objects()->GetItem(i));
    ASSERT_NE(surface, nullptr);
    auto* d = dynamic_cast<TSSurface3D_Depository*>(loaded->FindDepository(surface));
    ASSERT_NE(d, nullptr);
    loaded->Process(pcOpenEditor, reinterpret_cast<TSParam>(surface));
    TSSurface3DForm* form = d->Form();
    ASSERT_NE(form, nullptr);
    // The form edits this working copy; Apply carries it to the depository d and its surface.
    TSSurface3D_Depository* copy = form->WorkingCopy();
    const auto apply = [&] {
        form->ApplyBtnClick();
        // false if the job is still running after 30 s.
        return testsupport::PumpUntil([d] { return !d->Busy() && !d->ApplyRunning(); }, 30s);
    };
    // Drawn once and saved.
    copy->XCount = copy->YCount = 16;
    copy->Channels[2] = {1, 10.0, 0.0, 0, hill, ""};
    ASSERT_TRUE(apply());
    ASSERT_TRUE(Boxes().empty());
    EXPECT_TRUE(admin.Modified());
    AnswerFileDialog(project);
    admin.SaveBtnClick();
    ASSERT_FALSE(admin.Modified());
    const auto heights = [surface] {
        std::vector<float> z;
        for (std::int32_t j = 0; j < surface->Height(); ++j)
            for (std::int32_t i = 0; i < surface->Width(); ++i)
                z.push_back(surface->Node(i, j).Position.Z);
        return z;
    };
    const std::vector<float> drawn = heights();
    ASSERT_EQ(drawn.size(), 16u * 16u);

    // Max retyped as it was: Apply offers itself, but draws nothing and changes
    // nothing a save writes, so nothing is asked.
    form->LayerList()->setCurrentRow(2);
    ASSERT_EQ(form->MaxEdit()->text(), "10");
    // "10.0" is the same number as "10": the field differs, so Apply is offered, but the settings
    // it carries are the same.
    form->MaxEdit()->setText("10.0");
    EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    ASSERT_TRUE(apply());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(heights(), drawn);
    EXPECT_FALSE(admin.Modified());
    EXPECT_FALSE(form->ApplyBtn()->isEnabled());
    // With Cancel as the answer, a question about unsaved work would stop the close;
    // MayCloseProject returning true with no box shows nothing was asked.
    AnswerBoxes(plat::IDCANCEL);
    EXPECT_TRUE(admin.MayCloseProject());
    EXPECT_TRUE(Boxes().empty());

    struct Row {
        const char* What;
        std::string File;
        std::int32_t Size;
        int FailAtRow;  // of the scripted layer
    };
    // Each row is refused: no file, a missing file, a cut file on the old and on a new grid, and a
    // scripted layer that throws at row 5.
    const Row rows[] = {
        {"no file chosen", "", 16, -1},
        {"a file that does not exist", dir.File("gone.rdp"), 16, -1},
        {"a file cut short", cut, 16, -1},
        {"a file cut short, on a new grid", cut, 24, -1},
        {"a layer that fails while it is read", "/layer.scripted", 16, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.What);
        // AnswerBoxes also starts a fresh record of boxes, so each Apply's box is Boxes()[0].
        AnswerBoxes(plat::IDOK);
        Script::FailAtRow = row.FailAtRow;
        copy->XCount = row.Size;
        copy->Channels[2] = {1, 10.0, 0.0, 0, row.File, ""};
        ASSERT_TRUE(apply());
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text.rfind("Can't read the Z Layer of", 0), 0u) << Boxes()[0].text;
        EXPECT_EQ(heights(), drawn);
        EXPECT_FALSE(admin.Modified());
        // Closing asks nothing.
        AnswerBoxes(plat::IDCANCEL);
        EXPECT_TRUE(admin.MayCloseProject());
        EXPECT_TRUE(Boxes().empty());
        // The refused settings stay offered until a Reset takes the surface's back:
        // then nothing differs, and there is nothing to apply.
        EXPECT_TRUE(form->ApplyBtn()->isEnabled());
        form->ResetBtnClick();
        EXPECT_FALSE(form->ApplyBtn()->isEnabled());
        EXPECT_FALSE(d->AnyStale());
    }

    // A change made while a refused Apply runs stays a change.
    AnswerBoxes(plat::IDOK);
    // 400 rows at 2 ms a row keep the job running for about 0.4 s before row 200 fails, long
    // enough to rename the project while it runs.
    Script::Height = 400;
    Script::MicrosPerRow = 2000;
    Script::FailAtRow = 200;
    Script::RowsRead = 0;
    copy->Channels[2] = {1, 10.0, 0.0, 0, "/layer.scripted", ""};
    form->ApplyBtnClick();
    ASSERT_TRUE(testsupport::PumpUntil([] { return Script::RowsRead > 5; }, 20s));
    // The rename happens on the test thread during the job; the failed Apply restores the surface
    // but must keep this change, so the project is modified afterwards.
    loaded->SetName("renamed");
    ASSERT_TRUE(testsupport::PumpUntil([d] { return !d->Busy() && !d->ApplyRunning(); }, 30s));
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(heights(), drawn);
    EXPECT_TRUE(admin.Modified());
    AnswerFileDialog(project);
    admin.SaveBtnClick();
    ASSERT_FALSE(admin.Modified());

    // The file read again: drawn anew, a change.
    Script::Reset();
    copy->Channels[2] = {1, 5.0, 0.0, 0, hill, ""};
    ASSERT_TRUE(apply());
    EXPECT_NE(heights(), drawn);
    EXPECT_TRUE(admin.Modified());
    form->CloseBtnClick();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SurfaceEditor, EveryUnreadableLayerOfALoadIsToldInOneBox)
{
    testsupport::TempDir dir;
    const std::string project = dir.File("p.hcp"), gone = dir.File("gone.rdp"), folder = dir.File("folder.rdp");
    std::filesystem::create_directory(folder);
    TSCreateObjectRecord request{nullptr, &TSSurface3D::ClassInfo, nullptr};
    ASSERT_EQ(Project->Process(pcCreateObject, reinterpret_cast<TSParam>(&request)), 0);
    auto* dune = dynamic_cast<TSSurface3D*>(request.Created);
    ASSERT_NE(dune, nullptr);
    dune->SetName("Dune");
    auto* duneDepository = dynamic_cast<TSSurface3D_Depository*>(Project->FindDepository(dune));
    ASSERT_NE(duneDepository, nullptr);
    // Both surfaces use a 4 x 4 grid; Hill has Z and Red broken, Dune has X broken, three failing
    // channels across two surfaces.
    Depository->XCount = Depository->YCount = duneDepository->XCount = duneDepository->YCount = 4;
    Depository->Channels[2] = {1, 1.0, 0.0, 0, gone, ""};
    Depository->Channels[3] = {1, 1.0, 0.0, 0, folder, ""};
    duneDepository->Channels[0] = {1, 1.0, 0.0, 0, gone, ""};
    Project->SaveToFileName(project);
    std::unique_ptr<THalcyte3DProject> loaded(dynamic_cast<THalcyte3DProject*>(CreateProjectFromFile(project)));
    ASSERT_NE(loaded, nullptr);
    loaded->LoadFromFileName(project);
    // Waits the full 100 ms, so a second box would be recorded before the count is checked.
    testsupport::PumpUntil([] { return false; }, 100ms);
    ASSERT_EQ(Boxes().size(), 1u);
    const std::string text = Boxes()[0].text;
    for (const std::string& part : std::vector<std::string>{
             "Can't read the Z Layer of \"Hill\" from the file \"" + gone + "\":\nThe file does not exist.",
          "Can't read the Red Layer of \"Hill\" from the file \"" + folder + "\":\nIt is a folder, not a file.",
          "The surface \"Hill\" is not drawn",
          "Can't read the X Layer of \"Dune\" from the file \"" + gone + "\":\nThe file does not exist.",
          "The surface \"Dune\" is not drawn"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // The icon bits are the 0xF0 part of the box type.
    EXPECT_EQ(Boxes()[0].type & 0xF0u, unsigned(plat::MB_ICONWARNING));

    // Another load of the same project tells it again, once.
    loaded->LoadFromFileName(project);
    testsupport::PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(Boxes().size(), 2u);
}

// Every failure of the program is told in one box, the suite's: OK alone with the
// exclamation mark, the file and the reason below the head.
TEST_F(SurfaceEditor, EveryFailureIsToldInTheSuitesOneBox)
{
    testsupport::TempDir dir;
    const std::string gone = dir.File("gone.rdp"), text = dir.File("text.hcp");
    WriteBytes(text, "not a project");
    TSSurface3DForm* form = Open();
    ASSERT_NE(form, nullptr);
    TSSurface3D_Depository* copy = form->WorkingCopy();
    TSAdministrator admin;
    struct Case {
        const char* What;
        std::function<void()> Act;
        std::string Text;
    };
    const Case cases[] = {
        {"Apply of a layer file that is not there",
         [&] {
             // A 4 x 4 grid keeps the Apply small; its only failure is the missing file.
             copy->XCount = copy->YCount = 4;
             copy->Channels[2] = {1, 1.0, 0.0, 0, gone, ""};
             form->ApplyBtnClick();
             ASSERT_TRUE(WaitApplied());
         },
         "Can't read the Z Layer of \"Hill\" from the file \"" + gone + "\":\nThe file does not exist."},
        {"Apply of a grid too large",
         [&] {
             // 1 << 30 per side is refused at the click, before any job starts, so there is
             // nothing to wait for; the counts are set back to 4 so later cases do not carry the
             // huge grid.
             copy->XCount = copy->YCount = 1 << 30;
             form->ApplyBtnClick();
             copy->XCount = copy->YCount = 4;
         },
         "A grid of 1073741824 x 1073741824 nodes is too large for a surface."},
        {"Load of a file that is no project",
         [&] {
             // admin is a second administrator with no window shown; its load is answered with a
             // file that holds plain text.
             AnswerFileDialog(text);
             admin.LoadBtnClick();
         },
         "Can't load the project file \"" + text + "\":\nThe file is not a Halcyte project file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        AnswerBoxes(plat::IDOK);
        c.Act();
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, c.Text);
        // Every failure uses the same caption, the OK button and the exclamation icon, whichever
        // part of the program fails.
        EXPECT_EQ(Boxes()[0].caption, "Halcyte3D");
        EXPECT_EQ(Boxes()[0].type, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    }
    form->CloseBtnClick();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SurfaceEditor, TheWindowAppliesOnItsWorkerThread)
{
    TSSurface3DForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Caption()->Text(), "Hill : Properties");
    // The description of a layer fits its field, from its first letter.
    {
        QLineEdit* layer = form->LayerText();
        const QString text = "Layer 1 - 1000 x 1000 ( Float 32-bit )";
        QStyleOptionFrame option;
        option.initFrom(layer);
        option.rect = layer->rect();
        option.lineWidth = layer->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, layer);
        // The room is the width of the line edit's text area less a small margin; the
        // description's width in the field's font must not exceed it.
        const int room = layer->style()->subElementRect(QStyle::SE_LineEditContents, &option, layer).width() - 2 * 2 - 1;
        EXPECT_LE(QFontMetrics(layer->font()).horizontalAdvance(text), room);
    }
    EXPECT_EQ(form->Caption()->height(), 24);
    EXPECT_FALSE(form->ApplyBtn()->isEnabled());
    form->XEdit()->setText("16");
    form->YEdit()->setText("12");
    form->LayerList()->setCurrentRow(2);
    // Button 1 of the fill group picks "from file", which enables the file button; the file name
    // is then set on the working copy directly, without the dialog.
    form->FillBox()->button(1)->click();
    EXPECT_TRUE(form->FileBtn()->isEnabled());
    form->WorkingCopy()->Channels[2].FileName = "/layer.scripted";
    form->MaxEdit()->setText("10");
    // Adds one record to the working copy; after the Apply the depository holds it.
    form->Component()->AddRecordBtnClick();
    editortest::KeepShot(form, "surface-editor-general.png");
    form->PageControl()->setCurrentIndex(1);
    editortest::KeepShot(form, "surface-editor-drawing.png");
    form->PageControl()->setCurrentIndex(2);
    editortest::KeepShot(form, "surface-editor-additional.png");
    EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    // 2 ms a row keeps the job running, so the checks right after the click see the depository and
    // the working copy busy and the component locked.
    Script::MicrosPerRow = 2000;
    form->ApplyBtnClick();
    EXPECT_TRUE(Depository->Busy());
    EXPECT_TRUE(form->WorkingCopy()->Busy());
    EXPECT_TRUE(form->Component()->Locked());
    EXPECT_FALSE(form->ApplyBtn()->isEnabled());
    // A second click while busy starts nothing; the result checked below is that of the first
    // Apply.
    form->ApplyBtnClick();  // refused while busy
    ASSERT_TRUE(WaitApplied());
    EXPECT_FALSE(form->WorkingCopy()->Busy());
    EXPECT_FALSE(form->Component()->Locked());
    EXPECT_FALSE(form->ApplyBtn()->isEnabled());
    EXPECT_EQ(Surface->Width(), 16);
    EXPECT_EQ(Surface->Height(), 12);
    // The 8 scripted rows hold 1..8 and Max is 10, so the first node row gets 0 and the last of
    // the 12 rows gets 10.
    EXPECT_FLOAT_EQ(Surface->Node(0, 0).Position.Z, 0.0f);
    EXPECT_FLOAT_EQ(Surface->Node(0, 11).Position.Z, 10.0f);
    EXPECT_EQ(Depository->RecordCount(), 1);
    EXPECT_TRUE(Boxes().empty());

    // A grid no surface can hold is refused before the job, with a box.
    form->XEdit()->setText("9999999");
    form->YEdit()->setText("9999999");
    form->ApplyBtnClick();
    EXPECT_FALSE(Depository->Busy());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    EXPECT_EQ(Surface->Width(), 16);

    // Reset takes the depository's contents back.
    form->ResetBtnClick();
    // Reset takes the depository's settings back into the form, so the fields match and Apply is
    // no longer offered.
    EXPECT_EQ(form->XEdit()->text(), "16");
    EXPECT_FALSE(form->ApplyBtn()->isEnabled());
}

TEST_F(SurfaceEditor, ABrokenOffOrFailedApplyLeavesNothingHeld)
{
    testsupport::TempDir dir;
    TSSurface3DForm* form = Open();
    ASSERT_NE(form, nullptr);
    // 8 x 400 from the scripted layer, shaped 400 rows high.
    Scripted(*form->WorkingCopy(), 8, 400);
    Script::Height = 400;

    // Broken off: Stop asks the job to end.
    Script::MicrosPerRow = 2000;
    form->ApplyBtnClick();
    ASSERT_TRUE(testsupport::PumpUntil([] { return Script::RowsRead > 5; }, 20s));
    // Stop is asked once more than 5 rows have been read, so the job is broken off midway.
    Depository->StopApply();
    ASSERT_TRUE(WaitApplied());
    EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    EXPECT_FALSE(form->Component()->Locked());
    // Put back whole: the nodes hold what the settings put back make of them.
    EXPECT_FALSE(Depository->Stale(2));
    EXPECT_FALSE(Depository->SameChannel(2, form->WorkingCopy()));
    // The surface's update brackets are all closed, and a save right after raises no "Busy".
    EXPECT_EQ(Surface->UpdateNesting(), 0);
    EXPECT_FALSE(Surface->IsChanging());
    Project->SaveToFileName(dir.File("after-break.hcp"));  // no "Busy"

    // Failed: the error shows, Apply stays enabled, the next Apply computes it again
    // (its recipe is not the one put back).
    Script::MicrosPerRow = 0;
    Script::FailAtRow = 200;
    form->ApplyBtnClick();
    ASSERT_TRUE(WaitApplied());
    ASSERT_EQ(Boxes().size(), 1u);
    // The box carries the text of the exception the scripted layer threw at row 200.
    EXPECT_NE(Boxes()[0].text.find("failed at row 200"), std::string::npos);
    EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    EXPECT_FALSE(Depository->Stale(2));
    EXPECT_FALSE(Depository->SameChannel(2, form->WorkingCopy()));
    EXPECT_FALSE(Surface->IsChanging());
    Project->SaveToFileName(dir.File("after-failure.hcp"));

    Script::FailAtRow = -1;
    form->ApplyBtnClick();
    ASSERT_TRUE(WaitApplied());
    EXPECT_FALSE(Depository->Stale(2));
    // Rows hold 1..400 and the range is 0..1, so the last row of nodes gets Max, 1.
    EXPECT_FLOAT_EQ(Surface->Node(0, 399).Position.Z, 1.0f);
    EXPECT_EQ(Boxes().size(), 1u);
    // The project renders after all this.
    Project->Invalidate(nullptr);
    // Rendering must finish once the project is invalidated: not dirty and no worker left.
    EXPECT_TRUE(testsupport::PumpUntil([this] { return !Project->IsDirty() && !Project->Thread()->HasWorker(); },
                                       20s));
}

TEST_F(SurfaceEditor, ALayerFileCutShortFailsTheApplyInABoxAndTheSurfaceKeepsItsData)
{
    testsupport::TempDir dir;
    const std::string hill = dir.File("hill.rdp"), cut = dir.File("trunc.rdp");
    // A 64 x 64 hill of 32-bit floats, and the same file cut in its samples.
    ASSERT_EQ(WriteHill(hill), "ok\n");
    const std::string bytes = ReadBytes(hill);
    WriteBytes(cut, bytes.substr(0, bytes.size() - 8000));
    TSSurface3DForm* form = Open();
    ASSERT_NE(form, nullptr);
    TSSurface3D_Depository* copy = form->WorkingCopy();
    copy->XCount = 32;
    copy->YCount = 32;
    copy->Channels[2].FromFile = 1;
    copy->Channels[2].FileName = hill;
    copy->Channels[2].LayerIndex = 0;
    copy->Channels[2].Min = 0;
    copy->Channels[2].Max = 10;
    form->ApplyBtnClick();
    ASSERT_TRUE(WaitApplied());
    ASSERT_TRUE(Boxes().empty());
    const std::vector<float> before = Heights();
    ASSERT_EQ(before.size(), 32u * 32u);
    // The hill's highest sample maps to Max 10 and its lowest to Min 0, within float rounding.
    EXPECT_FLOAT_EQ(*std::max_element(before.begin(), before.end()), 10.0f);
    EXPECT_NEAR(*std::min_element(before.begin(), before.end()), 0.0f, 1e-6);

    // The cut file as the Z layer, with the grid as it is and with a new one.
    for (std::int32_t size : {32, 40}) {
        SCOPED_TRACE(size);
        const std::size_t boxes = Boxes().size();
        copy->XCount = size;
        copy->Channels[2].FileName = cut;
        form->ApplyBtnClick();
        ASSERT_TRUE(WaitApplied());
        ASSERT_EQ(Boxes().size(), boxes + 1);
        const std::string text = Boxes().back().text;
        EXPECT_NE(text.find("cut short"), std::string::npos) << text;
        EXPECT_NE(text.find(cut), std::string::npos) << text;
        EXPECT_EQ(Surface->Width(), 32);
        EXPECT_EQ(Heights(), before);
        EXPECT_EQ(Depository->Channels[2].FileName, hill);
        EXPECT_EQ(Depository->XCount, 32);
        EXPECT_FALSE(Surface->IsChanging());
        EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    }
}

TEST_F(SurfaceEditor, AnApplyWithALayerFileThatCannotBeReadIsRefusedWithTheFileAndWhy)
{
    testsupport::TempDir dir;
    const std::string hill = dir.File("hill.rdp");
    ASSERT_EQ(WriteHill(hill), "ok\n");
    TSSurface3DForm* form = Open();
    ASSERT_NE(form, nullptr);
    TSSurface3D_Depository* copy = form->WorkingCopy();
    copy->XCount = 32;
    copy->YCount = 32;
    copy->Channels[2] = {1, 10.0, 0.0, 0, hill, ""};
    form->ApplyBtnClick();
    ASSERT_TRUE(WaitApplied());
    ASSERT_TRUE(Boxes().empty());
    const std::vector<float> before = Heights();

    // Row 2 is the Z channel, which the file button below edits.
    form->LayerList()->setCurrentRow(2);
    for (const BrokenLayerFile& broken : BrokenLayerFiles()) {
        SCOPED_TRACE(broken.What);
        const std::string path = dir.File(broken.Name);
        broken.Make(path, hill);
        const std::size_t boxes = Boxes().size();
        // Chosen in the file dialog when it takes the name, else as a project has it.
        if (std::filesystem::is_regular_file(path)) {
            copy->Channels[2].LayerDescription = "the layer of the file before";
            AnswerFileDialog(path);
            form->FileBtn()->click();
            EXPECT_EQ(copy->Channels[2].FileName, path);
            EXPECT_NE(copy->Channels[2].LayerDescription, "the layer of the file before");
            copy->Channels[2].LayerIndex = 0;
        }
        // For the folder and the missing file the name is set as a loaded project would hold it.
        copy->Channels[2].FileName = path;
        form->ApplyBtnClick();
        ASSERT_TRUE(WaitApplied());
        EXPECT_EQ(Boxes().size(), boxes + 1);
        if (Boxes().size() == boxes + 1) {
            const std::string text = Boxes().back().text;
            // The box text must begin with the head and the reason, not merely contain them.
            EXPECT_EQ(text.find("Can't read the Z Layer of \"Hill\" from the file \"" + path + "\":\n" +
                                broken.Reason),
                      0u)
                << text;
        }
        // Not drawn as a fill: the surface keeps what it showed.
        EXPECT_EQ(Heights(), before);
        EXPECT_EQ(Depository->Channels[2].FileName, hill);
        EXPECT_EQ(Depository->Channels[2].FromFile, 1);
        EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    }

    // "From file" without a file is refused as well.
    copy->Channels[2].FileName.clear();
    form->ApplyBtnClick();
    ASSERT_TRUE(WaitApplied());
    // An empty file name with "from file" is refused with its own message, and the surface is
    // unchanged.
    EXPECT_EQ(Boxes().back().text, "Can't read the Z Layer of \"Hill\" from a file:\nNo file is chosen.");
    EXPECT_EQ(Heights(), before);

    const std::size_t boxes = Boxes().size();
    copy->Channels[2].FileName = hill;
    copy->Channels[2].Max = 5;
    form->ApplyBtnClick();
    ASSERT_TRUE(WaitApplied());
    // A readable file with Max 5 adds no box, and the tallest node is now 5.
    EXPECT_EQ(Boxes().size(), boxes);
    const std::vector<float> after = Heights();
    EXPECT_FLOAT_EQ(*std::max_element(after.begin(), after.end()), 5.0f);
}

// Layer files on a disk whose reads fail (the FUSE passthrough answering
// EIO): from byte 0, in the rows past the first 512 kB, and in the layout
// (a second layer past that point). Loading a project that reads one,
// applying it and choosing it with the channel's "..." button (or its layer
// with the layer's) each tell one box with the file and the system's reason;
// the program goes on, and the project stays with its unsaved work.
TEST_F(SurfaceEditor, LayerFilesWhoseReadsFailAreToldOnLoadApplyAndChoice)
{
    testsupport::TempDir dir;
    const std::string root = dir.File("root"), hill = dir.File("hill.rdp"), project = dir.File("p.hcp");
    std::filesystem::create_directories(root);
    ASSERT_EQ(WriteHill(hill), "ok\n");
    ASSERT_EQ(WriteLargeLayers(root + "/zero.rdp", false), "ok\n");
    ASSERT_EQ(WriteLargeLayers(root + "/rows.rdp", false), "ok\n");
    ASSERT_EQ(WriteLargeLayers(root + "/layout.rdp", true), "ok\n");
    // Each "name:offset" makes reads of that file fail from that byte: zero.rdp from its start,
    // the other two past 524288 bytes, half of the 1 MiB of samples.
    testsupport::FuseFolder fuse(root, dir.File("mount"),
                                 {.eio = {"zero.rdp:0", "rows.rdp:524288", "layout.rdp:524288"}, .eioWhen = {}});
    if (!fuse.Mounted())
        GTEST_SKIP() << "no FUSE file system here: " << fuse.Why();

    struct Case {
        const char* Name;
        // For rows.rdp the layout lies before the failing byte, so choosing the file succeeds and
        // only reading the samples fails.
        bool ChoiceFails;  // the choice reads the layout only
    };
    for (const Case& c : {Case{"zero.rdp", true}, Case{"rows.rdp", false}, Case{"layout.rdp", true}}) {
        SCOPED_TRACE(c.Name);
        const std::string path = fuse.Path() + "/" + c.Name;
        const std::string told = "Can't read the Z Layer of \"Hill\" from the file \"" + path + "\":\n";
        const auto toldWhy = [&](const std::string& Text) {
            // The reason is the system's text for EIO, and the failure must not be reported as a
            // short file.
            EXPECT_NE(Text.find(told + "Input/output error"), std::string::npos) << Text;
            EXPECT_EQ(Text.find("cut short"), std::string::npos) << Text;
        };

        // Load: the project loads, its surface is not drawn, one box says why.
        Depository->XCount = Depository->YCount = 16;
        Depository->Channels[2] = {1, 10.0, 0.0, 0, path, ""};
        Project->SaveToFileName(project);
        // A fresh administrator each round, so one file's load, boxes and unsaved work do not
        // carry into the next.
        TSAdministrator admin;
        admin.show();
        AnswerBoxes(plat::IDOK);
        AnswerFileDialog(project);
        admin.LoadBtnClick();
        testsupport::PumpUntil([this] { return !Boxes().empty(); }, 10s);
        auto* loaded = dynamic_cast<THalcyte3DProject*>(admin.Project());
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(Boxes().size(), 1u);
        toldWhy(Boxes()[0].text);
        TSSurface3D* surface = nullptr;
        for (std::int32_t i = 0; i < loaded->Objects()->Count(); ++i)
            surface = surface ? surface : dynamic_cast<TSSurface3D*>(loaded->Objects()->GetItem(i));
        ASSERT_NE(surface, nullptr);
        EXPECT_TRUE(surface->IsEmpty());
        auto* d = dynamic_cast<TSSurface3D_Depository*>(loaded->FindDepository(surface));
        ASSERT_NE(d, nullptr);

        // Apply: drawn from a good file (unsaved work), then refused.
        loaded->Process(pcOpenEditor, reinterpret_cast<TSParam>(surface));
        TSSurface3DForm* form = d->Form();
        ASSERT_NE(form, nullptr);
        TSSurface3D_Depository* copy = form->WorkingCopy();
        const auto apply = [&] {
            form->ApplyBtnClick();
            return testsupport::PumpUntil([d] { return !d->Busy() && !d->ApplyRunning(); }, 30s);
        };
        AnswerBoxes(plat::IDOK);
        // A good file first, so there is unsaved work and a drawing for the refused Apply to keep.
        copy->Channels[2] = {1, 10.0, 0.0, 0, hill, ""};
        ASSERT_TRUE(apply());
        ASSERT_TRUE(Boxes().empty());
        ASSERT_EQ(surface->Width(), 16);
        EXPECT_TRUE(admin.Modified());
        std::vector<float> drawn;
        for (std::int32_t j = 0; j < 16; ++j)
            for (std::int32_t i = 0; i < 16; ++i)
                drawn.push_back(surface->Node(i, j).Position.Z);
        copy->Channels[2] = {1, 10.0, 0.0, 0, path, ""};
        ASSERT_TRUE(apply());
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text.rfind(told, 0), 0u) << Boxes()[0].text;
        toldWhy(Boxes()[0].text);
        std::vector<float> after;
        for (std::int32_t j = 0; j < surface->Height(); ++j)
            for (std::int32_t i = 0; i < surface->Width(); ++i)
                after.push_back(surface->Node(i, j).Position.Z);
        EXPECT_EQ(after, drawn);

        // The choice: the file is taken; a layout that cannot be read is told.
        AnswerBoxes(plat::IDOK);
        form->LayerList()->setCurrentRow(2);
        AnswerFileDialog(path);
        form->FileBtn()->click();
        // The chosen name is taken even when its layout cannot be read; then the layer label shows
        // no layer.
        EXPECT_EQ(copy->Channels[2].FileName, path);
        if (c.ChoiceFails) {
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].text.rfind(told, 0), 0u) << Boxes()[0].text;
            toldWhy(Boxes()[0].text);
            EXPECT_EQ(form->LayerText()->text().toStdString(), kNoLayer);
            EXPECT_EQ(Boxes()[0].type, plat::MB_OK | plat::MB_ICONEXCLAMATION);
            // The layer's "..." button reads the same layout: told the same way.
            AnswerBoxes(plat::IDOK);
            form->LayerBtn()->click();
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].type, plat::MB_OK | plat::MB_ICONEXCLAMATION);
            EXPECT_EQ(Boxes()[0].text.rfind(told, 0), 0u) << Boxes()[0].text;
            toldWhy(Boxes()[0].text);
        } else {
            EXPECT_TRUE(Boxes().empty());
            EXPECT_NE(form->LayerText()->text().toStdString().find(" - 512 x 512 ("), std::string::npos);
        }
        EXPECT_EQ(admin.Project(), loaded);
        EXPECT_TRUE(admin.Modified());
        // Choosing edits only the working copy, so the depository still names the good file.
        EXPECT_EQ(d->Channels[2].FileName, hill);
        form->CloseBtnClick();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SurfaceEditor, ClosingTheWindowDuringApplyHidesItUntilTheJobEnds)
{
    TSSurface3DForm* form = Open();
    ASSERT_NE(form, nullptr);
    Scripted(*form->WorkingCopy(), 8, 200);
    Script::Height = 200;
    Script::MicrosPerRow = 2000;
    form->move(50, 60);
    form->ApplyBtnClick();
    // Closed while the job runs: the form is only hidden, and the depository keeps it until the
    // job ends; the deferred delete then clears it and the window's position 50, 60 is kept in the
    // depository's state.
    form->CloseBtnClick();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Depository->Form(), form);
    ASSERT_TRUE(WaitApplied());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Depository->Form(), nullptr);
    EXPECT_EQ(Depository->State.Left, 50);
}

TEST_F(SurfaceEditor, DeletingTheSurfaceDuringApplyStopsTheJobFirst)
{
    TSSurface3DForm* form = Open();
    ASSERT_NE(form, nullptr);
    Scripted(*form->WorkingCopy(), 8, 2000);
    Script::Height = 2000;
    Script::MicrosPerRow = 1000;
    form->ApplyBtnClick();
    ASSERT_TRUE(testsupport::PumpUntil([] { return Script::RowsRead > 5; }, 20s));
    // Deleting the surface must stop the job before the depository goes; fewer than 2000 rows read
    // shows it was broken off. The pointers are cleared because both objects are gone.
    delete Surface;
    Surface = nullptr;
    Depository = nullptr;
    EXPECT_EQ(Project->DepositoryCount(), 0);
    EXPECT_LT(Script::RowsRead, 2000);
    testsupport::PumpUntil([] { return false; }, 50ms);
}

TEST_F(SurfaceEditor, ClosingTheProjectDuringApplyStopsTheJobFirst)
{
    TSSurface3DForm* form = Open();
    ASSERT_NE(form, nullptr);
    Scripted(*form->WorkingCopy(), 8, 2000);
    Script::Height = 2000;
    Script::MicrosPerRow = 1000;
    form->ApplyBtnClick();
    ASSERT_TRUE(testsupport::PumpUntil([] { return Script::RowsRead > 5; }, 20s));
    // Closing the project must also stop the job first; TearDown then resets an empty pointer.
    Project.reset();
    Surface = nullptr;
    Depository = nullptr;
    EXPECT_LT(Script::RowsRead, 2000);
    testsupport::PumpUntil([] { return false; }, 50ms);
}

}  // namespace

namespace {

template <class F>
F* ActiveModal()
{
    // nullptr when no modal widget is active or it is not an F, and also when IsActiveModal says
    // it is not the active one.
    auto* form = dynamic_cast<F*>(QApplication::activeModalWidget());
    return testsupport::IsActiveModal(form) ? form : nullptr;
}

TEST_F(SurfaceEditor, TheLawIsChosenAndEditedFromTheAdditionalPage)
{
    TSSurface3DForm* form = Open();
    ASSERT_NE(form, nullptr);
    form->PageControl()->setCurrentIndex(2);
    EXPECT_EQ(form->ReflectionEdit()->text().toStdString(), kNoReflectionLaw);
    // RunModal runs the last callable, which opens the finder modally; once the predicate sees the
    // finder, the one-shot action picks its last law and presses OK.
    testsupport::RunModal([] { return ActiveModal<TSFinderReflectionForm>() != nullptr; },
                          {testsupport::Once([] {
                              TSFinderReflectionForm* picker = ActiveModal<TSFinderReflectionForm>();
                              picker->List()->setCurrentRow(picker->List()->count() - 1);
                              picker->OkBtn()->click();
                          })},
                          [&] {
                              form->ChangeBtnClick();
                              return 0;
                          });
    TSCustomReflectionLaw* law = form->WorkingCopy()->ReflectionLaw();
    // The last law in the finder's list is expected to be the simple diffuse one; the form shows
    // its name and offers Apply.
    ASSERT_NE(dynamic_cast<TSSimpleDiffuseReflection*>(law), nullptr);
    EXPECT_EQ(form->ReflectionEdit()->text().toStdString(), law->Name());
    EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    form->ApplyBtnClick();
    ASSERT_TRUE(WaitApplied());
    EXPECT_FALSE(form->ApplyBtn()->isEnabled());
    ASSERT_NE(Depository->ReflectionLaw(), nullptr);
    EXPECT_NE(Surface->ReflectionLaw(), nullptr);

    // "Properties" runs the law's own dialog; its change enables Apply.
    testsupport::RunModal([] { return ActiveModal<TSSimpleDiffuseReflectionForm>() != nullptr; },
                          {testsupport::Once([] {
                              TSSimpleDiffuseReflectionForm* dialog = ActiveModal<TSSimpleDiffuseReflectionForm>();
                              // The law's own dialog edits the working copy's law in place: its
                              // constant is 0.75 before any Apply, and the Apply carries it to the
                              // surface's law.
                              dialog->Edit(0)->setText("0.75");
                              dialog->OkBtn()->click();
                          })},
                          [&] {
                              form->PropertiesBtnClick();
                              return 0;
                          });
    EXPECT_EQ(dynamic_cast<TSSimpleDiffuseReflection*>(law)->AttenuationConstant(), 0.75);
    EXPECT_TRUE(form->ApplyBtn()->isEnabled());
    form->ApplyBtnClick();
    ASSERT_TRUE(WaitApplied());
    EXPECT_EQ(dynamic_cast<TSSimpleDiffuseReflection*>(Surface->ReflectionLaw())->AttenuationConstant(), 0.75);
}

}  // namespace
