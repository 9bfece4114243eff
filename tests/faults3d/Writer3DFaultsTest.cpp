// The writers of the 3D viewer, run through the fault cases of WriterFaults.h: the
// project save, a job on a thread whose reports are its cancellation points, and the
// picture save, which runs to its end at once. Their sources are the layer files the
// open projects read.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ProjectTestItem.h"
#include "WriterFaults.h"
#include "engine3d/files/SProject.h"
#include "engine3d/model/EngineUnits.h"
#include "engine3d/model/SThreads.h"
#include "engine3d/render/SMemBitmap.h"

namespace {

using testsupport::Files;
using testsupport::ReportPoint;

// A project of a few dozen objects, each with a child record and a reference to
// another, whose scene reads the layer files it was given.
class TFaultsProject final : public TSProject {
    S_CLASS(TFaultsProject)
public:
    // Items are owned here and written and read in this order; Peer links between them are
    // restored by Link after all are read.
    std::vector<std::unique_ptr<TTestItem>> Items;
    std::vector<std::string> Layers;

    // Appends the layer files given to the project after whatever the list already holds.
    void CollectLayerFiles(std::vector<std::string>& Files) override
    {
        Files.insert(Files.end(), Layers.begin(), Layers.end());
    }
    // Writes a 4-byte count, then each item through the object stream, and returns 4 plus the
    // sizes the stream reports for the items.
    std::int32_t WriteObjects(TSObjectsStream* S) override
    {
        const auto count = static_cast<std::int32_t>(Items.size());
        S->Write(&count, 4);
        std::int32_t n = 4;
        for (const auto& item : Items)
            n += S->WriteObject(item.get());
        return n;
    }
    std::int32_t ReadObjects(TSObjectsStream* S) override
    {
        Items.clear();
        std::int32_t count = 0;
        S->Read(&count, 4);
        // A negative count, or one over 1000, is refused before any item is read.
        if (count < 0 || count > 1000)
            throw EStreamError("bad count");
        std::int32_t n = 4;
        for (std::int32_t i = 0; i < count; ++i) {
            TSObject* item = nullptr;
            // The item is read as TTestItem's class and taken over at once; it may come back null,
            // which Link skips and ReadProjectBack reports.
            n += S->ReadObject(item, &TTestItem::ClassInfo);
            Items.emplace_back(static_cast<TTestItem*>(item));
        }
        return n;
    }
    // Runs after every object is read, so each item's ocLink can resolve its Peer through the
    // stream; the result counts null items too.
    std::int32_t Link(TSObjectsStream* S) override
    {
        for (const auto& item : Items)
            if (item)
                item->Process(ocLink, reinterpret_cast<TSParam>(S));
        return static_cast<std::int32_t>(Items.size());
    }
};

// Its reports (each a cancellation point of the job) go to a report point.
class TFaultThread final : public TSThread {
    S_CLASS(TFaultThread)
public:
    // Null when the run has no fault point; the thread then terminates only as TSThread itself
    // decides.
    ReportPoint* Point = nullptr;

protected:
    // Each termination check of the job is a cancellation point: on this thread, once the point is
    // reached, a terminate is requested before the base check, so that check already sees it.
    bool DoCheckTerminated() override
    {
        if (Point != nullptr && Current() == this && Point->Reached())
            RequestTerminate();
        return TSThread::DoCheckTerminated();
    }
};

}  // namespace

// Defined outside the anonymous namespace because TTestItem is declared in ProjectTestItem.h.
constinit const TSClassInfo TTestItem::ClassInfo{"TFaultItem", &TSCustomChangeObject::ClassInfo,
                                                 &TSNewObject<TTestItem>};

namespace {

constinit const TSClassInfo TFaultsProject::ClassInfo{"TFaultsProject", &TSProject::ClassInfo,
                                                      &TSNewObject<TFaultsProject>};
constinit const TSClassInfo TFaultThread::ClassInfo{"TFaultThread", &TSThread::ClassInfo,
                                                    &TSNewObject<TFaultThread>};

// With 24 items and a peer five on, (i + 5) mod 24 gives every item a different peer.
constexpr int kItems = 24;

class EngineEnvironment final : public ::testing::Environment {
public:
    // Engine units start once before any test, and the three classes a saved project holds are
    // registered so they can be read back.
    void SetUp() override
    {
        StartEngineUnits();
        for (TSClass c : {&TFaultsProject::ClassInfo, &TTestItem::ClassInfo, &TSDataBranch::ClassInfo})
            RegisterRTDClass(c);
    }
    void TearDown() override { StopEngineUnits(); }
};

::testing::Environment* const gEngine = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Item i gets Value 7i + 1 (item 3: 22), a child leaf named after it and Peer item (i + 5) mod 24,
// so item 20's peer is item 1; ReadProjectBack expects the same values.
std::unique_ptr<TFaultsProject> MakeProject(const Files& layers)
{
    std::unique_ptr<TFaultsProject> project(TSObject::Create<TFaultsProject>());
    project->SetName("Faults");
    project->Layers = layers;
    for (int i = 0; i < kItems; ++i) {
        std::unique_ptr<TTestItem> item(TSObject::Create<TTestItem>());
        item->SetName("item " + std::to_string(i));
        item->Value = i * 7 + 1;
        item->Child.reset(TSDataBranch::Create("leaf " + std::to_string(i)));
        project->Items.push_back(std::move(item));
    }
    for (int i = 0; i < kItems; ++i)
        project->Items[std::size_t(i)]->Peer = project->Items[std::size_t((i + 5) % kItems)].get();
    return project;
}

// Two plain-text files, each its index text followed by 300 of 'a' or 'b', only there to be given
// to the writers.
Files MakeLayers(const std::string& folder)
{
    const Files layers = {folder + "/surface.rdp", folder + "/texture.rdp"};
    for (std::size_t i = 0; i < layers.size(); ++i)
        testsupport::WriteAll(layers[i], "layer " + std::to_string(i) + std::string(300, char('a' + i)));
    return layers;
}

// The project saved as the administrator saves it: a job run in place on a thread.
bool SaveProject(const Files& layers, const std::string& output, ReportPoint* point, std::string* error)
{
    const std::unique_ptr<TFaultsProject> project = MakeProject(layers);
    const std::unique_ptr<TFaultThread> thread(TSObject::Create<TFaultThread>());
    thread->Point = point;
    // The job keeps the exception's text for the caller and rethrows it to the thread.
    struct Job {
        TSProject* project;
        std::string error;
        void Run(TSThread* Thread, TSThreadParams* Params)
        {
            try {
                project->SaveToFile(Thread, Params);
            } catch (const std::exception& e) {
                error = e.what();
                throw;
            }
        }
    } job{project.get(), {}};
    auto params = std::make_unique<TSThreadParams>();
    // The output path reaches the job as the thread's parameter data, its bytes without a
    // terminating zero.
    params->SetData(output.data(), static_cast<std::int32_t>(output.size()));
    const bool ran = thread->RunSynchronously(std::move(params), TSThreadJob::Of<&Job::Run>(&job));
    // When the job did not run there is no exception text, so a fixed text is reported instead.
    if (error != nullptr)
        *error = ran ? job.error : "the job did not run";
    // Success needs the job to have run and the thread to end in tsDone; any other state counts as
    // a failed save.
    return ran && thread->State() == tsDone;
}

// Loads the first output into a fresh project and checks the name, all 24 items, their values and
// children, and that each Peer points at the item five on, which shows Link resolved the
// references.
void ReadProjectBack(const Files& outputs)
{
    std::unique_ptr<TFaultsProject> loaded(TSObject::Create<TFaultsProject>());
    try {
        loaded->LoadFromFileName(outputs[0]);
    } catch (const std::exception& e) {
        ADD_FAILURE() << outputs[0] << " does not load: " << e.what();
        return;
    }
    EXPECT_EQ(loaded->Name(), "Faults");
    ASSERT_EQ(loaded->Items.size(), std::size_t(kItems));
    for (int i = 0; i < kItems; ++i) {
        const TTestItem* item = loaded->Items[std::size_t(i)].get();
        ASSERT_NE(item, nullptr) << i;
        EXPECT_EQ(item->Name(), "item " + std::to_string(i));
        EXPECT_EQ(item->Value, i * 7 + 1);
        EXPECT_EQ(item->Peer, loaded->Items[std::size_t((i + 5) % kItems)].get()) << i;
        EXPECT_NE(item->Child, nullptr) << i;
    }
}

// A picture as large as a small viewer window, in a format with a colour table (1)
// or without (4).
constexpr int kPictureW = 320, kPictureH = 200;

// Byte i is 13i plus i/97, kept to its low 8 bits; byte 100 is (1300 + 1) & 255 = 21.
unsigned char PixelByte(std::int64_t i)
{
    return static_cast<unsigned char>((i * 13 + i / 97) & 0xff);
}

std::unique_ptr<TSMemoryBitmap> MakePicture(TSPixelFormat format)
{
    std::unique_ptr<TSMemoryBitmap> bitmap(TSObject::Create<TSMemoryBitmap>());
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(kPictureW, kPictureH);
    // In format 1, entry i is written as (i, i, 255 - i, 0), which the file must hold as blue 255
    // - i, green i, red i.
    if (format == 1) {
        std::vector<TSPaletteEntry> grey(256);
        for (int i = 0; i < 256; ++i)
            grey[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(255 - i), 0};
        bitmap->SetPaletteEntries(0, 256, grey.data());
    }
    auto* bits = static_cast<unsigned char*>(bitmap->Bits());
    // Every byte of the image is PixelByte of its index, so ReadPictureBack can rebuild the
    // expected bytes without reading the bitmap.
    for (std::int64_t i = 0; i < bitmap->GetImageSize(); ++i)
        bits[i] = PixelByte(i);
    return bitmap;
}

// The picture of a viewer saved as its window saves it, the layers of the open
// projects given.
bool SavePicture(TSPixelFormat format, const Files& layers, const std::string& output, std::string* error)
{
    // No report point reaches this save: it runs to its end, and any exception becomes a false
    // result with its text.
    const std::unique_ptr<TSMemoryBitmap> bitmap = MakePicture(format);
    try {
        bitmap->SaveToFile(output, layers);
        return true;
    } catch (const std::exception& e) {
        if (error != nullptr)
            *error = e.what();
        return false;
    }
}

// Builds a little-endian unsigned value of n bytes at at, starting from the last byte; bytes 02 01
// 00 00 give 258.
std::uint32_t Le(const std::string& b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + std::size_t(i)]);
    return v;
}

// Reads the file as a bitmap reader does: its headers agree with its length and the
// picture, and the rows are the pixels.
void ReadPictureBack(TSPixelFormat format, const Files& outputs)
{
    // The BMP file header holds the size at 2 and the pixel offset at 10; the 40-byte info header
    // follows with width at 18, height at 22 and bits per pixel at 28, so 54 bytes is the least a
    // file can hold.
    const std::string b = testsupport::ReadAll(outputs[0]);
    ASSERT_GE(b.size(), 54u);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(Le(b, 2, 4), b.size()) << "the size the file says it has";
    const std::uint32_t offset = Le(b, 10, 4);
    EXPECT_EQ(Le(b, 14, 4), 40u);
    EXPECT_EQ(Le(b, 18, 4), std::uint32_t(kPictureW));
    EXPECT_EQ(Le(b, 22, 4), std::uint32_t(kPictureH));
    EXPECT_EQ(Le(b, 28, 2), format == 1 ? 8u : 24u);
    const std::unique_ptr<TSMemoryBitmap> picture = MakePicture(format);
    const auto image = static_cast<std::size_t>(picture->GetImageSize());
    // Nothing may follow the pixel rows: offset plus image size must be the whole length.
    ASSERT_EQ(b.size(), offset + image);
    bool same = true;
    for (std::size_t i = 0; i < image && same; ++i)
        same = static_cast<unsigned char>(b[offset + i]) == PixelByte(std::int64_t(i));
    EXPECT_TRUE(same) << "the rows are not the picture's";
    if (format == 1) {
        // The colour table: blue, green, red, 0.
        EXPECT_EQ(Le(b, 54 + 4 * 10, 4), std::uint32_t((255 - 10) | 10 << 8 | 10 << 16));
    }
}

// Each writer here makes exactly one output, the path it was given.
Files One(const std::string& output)
{
    return {output};
}

// The project save takes a report point through its thread; the two picture saves, 24-bit and
// colour-table, take none and are marked true in the fifth field.
std::vector<testsupport::FaultWriter> Writers3D()
{
    std::vector<testsupport::FaultWriter> writers;
    writers.push_back({"ProjectSave", MakeLayers, One, SaveProject, false, ReadProjectBack});
    for (const TSPixelFormat format : {4, 1}) {
        testsupport::FaultWriter picture{format == 4 ? "PictureSave" : "PalettePictureSave", MakeLayers, One,
                                         [format](const Files& in, const std::string& out, ReportPoint*,
                                                  std::string* error) { return SavePicture(format, in, out, error); },
                                         true, [format](const Files& out) { ReadPictureBack(format, out); }};
        writers.push_back(picture);
    }
    return writers;
}

}  // namespace

namespace testsupport {

// The WriterFaults cases run once per writer here: ProjectSave, PictureSave and
// PalettePictureSave.
INSTANTIATE_TEST_SUITE_P(Every3DWriter, WriterFaults, ::testing::ValuesIn(Writers3D()),
                         [](const ::testing::TestParamInfo<FaultWriter>& info) { return std::string(info.param.name); });

}  // namespace testsupport
