/*
 * Works directly on the floats of one channel in a surface's node array, addressed through
 * TSNodeChannel's base pointer, row stride and node length. LinearFillChannel, ResampleChannel and
 * MinMaxChannel visit rows in order and call RowDone once per finished row, or once per row in
 * each pass for MinMaxChannel. Callers count progress this way, and a callback that throws stops a
 * pass midway. Resampling splits a row into pieces with ResamplePieces and steps down the rows the
 * same way. OpenChannelLayer and OpenLayerKeeper create the file's layer reader; OpenChannelLayer
 * also raises an EStreamError saying why no usable layer came out.
 */
#include "engine3d/scene/SurfaceChannels.h"

#include "engine3d/files/SLayers.h"
#include "engine3d/model/SClassLib.h"
#include "engine3d/scene/SSurfaces3D.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// An empty callback is allowed; the passes call it without checking.
void Done(const TSRowDone& RowDone)
{
    if (RowDone)
        RowDone();
}

}  // namespace

void LinearFillChannel(const TSNodeChannel& C, double Min, double Max, const TSRowDone& RowDone)
{
    if (C.Nodes == nullptr || C.XCount < 1 || C.YCount < 1)
        return;
    const float mn = float(Min);
    const float mx = float(Max);
    float start = mn;
    float dx = 0;
    float dy = 0;
    // Example: Min 0, Max 10, XCount 5 on channel 0 gives dx 2.5, so each row holds 0, 2.5, 5,
    // 7.5, 10. A single column on channel 0, or a single row on channel 1, leaves the step at 0,
    // so every node takes Min.
    if (C.Channel == 0 && C.XCount > 1)
        dx = (mx - mn) / float(C.XCount - 1);
    else if (C.Channel == 1 && C.YCount > 1)
        dy = (mx - mn) / float(C.YCount - 1);
    else if (C.Channel >= 2)
        start = mx;
    // v carries the row's start value; for channel 1 it grows by dy each row, while x carries the
    // value across the columns of one row.
    float v = start;
    for (std::int32_t j = 0; j < C.YCount; ++j) {
        float* node = C.Row(j);
        float x = v;
        for (std::int32_t i = 0; i < C.XCount; ++i, node += C.NodeFloats) {
            *node = x;
            x += dx;
        }
        v += dy;
        Done(RowDone);
    }
}

// Splits [0, Nodes) and [0, Samples) into the pieces where one node and one sample overlap,
// measured in node units. A node has width 1 and a sample has width sx, so each node's weights add
// up to 1. Example: Nodes 2, Samples 3, sx 2/3 gives (0,0,2/3), (0,1,1/3), (1,1,1/3), (1,2,2/3).
std::vector<TSResamplePiece> ResamplePieces(std::int32_t Nodes, std::int32_t Samples)
{
    std::vector<TSResamplePiece> pieces;
    if (Nodes < 1 || Samples < 1)
        return pieces;
    const float sx = float(Nodes) / float(Samples);
    // Each piece ends where a node or a sample ends, so a row holds at most Nodes + Samples
    // pieces.
    pieces.reserve(std::size_t(Nodes) + std::size_t(Samples));
    float tx = 0;
    float lx = 0;
    std::int32_t node = 0;
    std::int32_t sample = 0;
    while (node < Nodes && sample < Samples) {
        // The piece runs to whichever boundary comes first: the end of the current node (1 - tx)
        // or the end of the current sample (sx - lx).
        const float o = std::min(1.0f - tx, sx - lx);
        pieces.push_back({node, sample, o});
        tx += o;
        lx += o;
        if (lx >= sx) {
            ++sample;
            lx -= sx;
        }
        if (tx >= 1.0f) {
            ++node;
            tx -= 1.0f;
        }
    }
    return pieces;
}

void ResampleChannel(const TSNodeChannel& C, std::int32_t W, std::int32_t H, const TSLayerRowReader& ReadRow,
                     const TSRowDone& RowDone)
{
    if (C.Nodes == nullptr || C.XCount < 1 || C.YCount < 1 || W < 1 || H < 1)
        return;
    // The pieces of a row, by node: a node's pieces take consecutive samples,
    // so each node sums its run in a register, in the pieces' order.
    const std::vector<TSResamplePiece> pieces = ResamplePieces(C.XCount, W);
    // first[n] is the index of node n's first piece, and first[XCount] stays pieces.size() as the
    // end of the last node's run. The backward loop lets the lowest index of each node be written
    // last.
    std::vector<std::int32_t> first(std::size_t(C.XCount) + 1, std::int32_t(pieces.size()));
    std::vector<std::int32_t> firstSample(std::size_t(C.XCount), 0);
    std::vector<float> weights(pieces.size());
    for (std::size_t k = pieces.size(); k-- > 0;) {
        first[std::size_t(pieces[k].Node)] = std::int32_t(k);
        firstSample[std::size_t(pieces[k].Node)] = pieces[k].Sample;
        weights[k] = pieces[k].Weight;
    }
    std::vector<float> buffer(std::size_t(W), 0.0f);
    std::vector<float> acc(std::size_t(C.XCount), 0.0f);
    // sy is the layer-row height in node-row units. The loop below steps rows exactly as
    // ResamplePieces steps columns, so each piece's weight is the row weight times the column
    // weight.
    const float sy = float(C.YCount) / float(H);
    const auto flush = [&](std::int32_t J) {
        float* node = C.Row(J);
        for (std::int32_t i = 0; i < C.XCount; ++i, node += C.NodeFloats)
            *node = acc[std::size_t(i)];
    };
    // When every node takes the same number of samples, side by side, the
    // nodes are summed together, piece by piece (each still in its order).
    std::int32_t run = first[1] - first[0];
    // Example: XCount 4, W 8 gives two pieces per node, on samples 2i and 2i+1, so run is 2. With
    // W 7 the counts differ and run drops to 0, so the general per-node path is used.
    for (std::int32_t i = 0; i < C.XCount && run > 0; ++i)
        if (first[std::size_t(i) + 1] - first[std::size_t(i)] != run || firstSample[std::size_t(i)] != i * run)
            run = 0;
    const auto addRow = [&](float Weight) {
        const float* samples = buffer.data();
        const float* wt = weights.data();
        float* sums = acc.data();
        if (run > 0) {
            for (std::int32_t k = 0; k < run; ++k)
                for (std::int32_t i = 0; i < C.XCount; ++i)
                    sums[i] += (Weight * wt[i * run + k]) * samples[i * run + k];
            return;
        }
        for (std::int32_t i = 0; i < C.XCount; ++i) {
            const std::int32_t b = first[std::size_t(i)], e = first[std::size_t(i) + 1];
            // s is offset so that s[k] is the sample for piece k: node i's pieces take consecutive
            // samples starting at firstSample[i].
            const float* s = samples + firstSample[std::size_t(i)] - b;
            float a = sums[i];
            for (std::int32_t k = b; k < e; ++k)
                a += (Weight * wt[k]) * s[k];
            sums[i] = a;
        }
    };
    float ty = 0;
    float ly = 0;
    std::int32_t r = 0;
    std::int32_t j = 0;
    // The first layer row is read before the loop because every weight step adds the row currently
    // in the buffer.
    ReadRow(0, buffer.data());
    for (;;) {
        const float w = std::min(1.0f - ty, sy - ly);
        addRow(w);
        ty += w;
        ly += w;
        if (ly >= sy) {
            // When the last layer row is used up, the loop breaks before the node-row check, so
            // the node row still being summed is flushed after the loop.
            if (++r >= H)
                break;
            ReadRow(r, buffer.data());
            ly -= sy;
        }
        if (ty >= 1.0f) {
            flush(j);
            Done(RowDone);
            // Node rows can run out before layer rows do when the float sums round differently;
            // the pass then ends with no further reads.
            if (++j >= C.YCount)
                return;
            // The sums restart at zero for each node row; ty keeps only the part carried past 1.
            std::fill(acc.begin(), acc.end(), 0.0f);
            ty -= 1.0f;
        }
    }
    flush(j);
    Done(RowDone);
}

void MinMaxChannel(const TSNodeChannel& C, double Min, double Max, const TSRowDone& RowDone)
{
    if (C.Nodes == nullptr || C.XCount < 1 || C.YCount < 1)
        return;
    // The range among the finite values: a NaN or an infinity takes no part.
    bool found = false;
    // lo and hi start from the first finite value and not from 0, so an all-positive channel does
    // not get 0 as its low end.
    float lo = 0;
    float hi = 0;
    for (std::int32_t j = 0; j < C.YCount; ++j) {
        const float* node = C.Row(j);
        for (std::int32_t i = 0; i < C.XCount; ++i, node += C.NodeFloats) {
            const float v = *node;
            if (!std::isfinite(v))
                continue;
            if (!found) {
                lo = hi = v;
                found = true;
            } else if (v < lo) {
                lo = v;
            } else if (v > hi) {
                hi = v;
            }
        }
        Done(RowDone);
    }
    // Example: finite values from 2 to 6 with Min 0 and Max 1 give a = 0.25 and b = -0.5, so 2
    // maps to 0, 4 to 0.5 and 6 to 1.
    const bool flat = !found || lo >= hi;
    const float a = flat ? 0.0f : float((Max - Min) / (double(hi) - double(lo)));
    const float b = flat ? float(Max) : float(Min - double(lo) * double(a));
    for (std::int32_t j = 0; j < C.YCount; ++j) {
        float* node = C.Row(j);
        for (std::int32_t i = 0; i < C.XCount; ++i, node += C.NodeFloats)
            *node = flat ? b : float(double(a) * double(*node) + double(b));
        Done(RowDone);
    }
}

std::vector<float> ChannelValues(const TSNodeChannel& C)
{
    std::vector<float> values;
    if (C.Nodes == nullptr || C.XCount < 1 || C.YCount < 1)
        return values;
    values.reserve(std::size_t(C.XCount) * std::size_t(C.YCount));
    for (std::int32_t j = 0; j < C.YCount; ++j) {
        const float* row = C.Row(j);
        for (std::int32_t i = 0; i < C.XCount; ++i)
            values.push_back(row[std::int64_t(i) * C.NodeFloats]);
    }
    return values;
}

void SetChannelValues(const TSNodeChannel& C, const std::vector<float>& Values)
{
    // A vector of the wrong length, such as one taken before the grid changed size, is ignored and
    // nothing is written.
    if (C.Nodes == nullptr || C.XCount < 1 || C.YCount < 1 ||
        Values.size() != std::size_t(C.XCount) * std::size_t(C.YCount))
        return;
    std::size_t k = 0;
    for (std::int32_t j = 0; j < C.YCount; ++j) {
        float* row = C.Row(j);
        for (std::int32_t i = 0; i < C.XCount; ++i)
            row[std::int64_t(i) * C.NodeFloats] = Values[k++];
    }
}

TSNodeChannel SurfaceChannel(TSSurface3D* Surface, std::int32_t Channel)
{
    TSNodeChannel c;
    // Surface must not be null; the callers in this code check it before calling.
    c.Nodes = Surface->NodeArray();
    c.RowBytes = Surface->RowStride();
    c.XCount = Surface->Width();
    c.YCount = Surface->Height();
    c.Channel = Channel;
    // The node length comes from the layout of TSSurfaceNode, so a channel index addresses that
    // float within each node.
    c.NodeFloats = std::int32_t(sizeof(TSSurfaceNode) / sizeof(float));
    return c;
}

void ResampleLayerChannel(TSSurface3D* Surface, std::int32_t Channel, TSLayer* Layer, const TSRowDone& RowDone)
{
    if (Surface == nullptr || Layer == nullptr || Surface->IsEmpty())
        return;
    const std::int32_t w = Layer->Width();
    const std::int32_t h = Layer->Height();
    if (w < 1 || h < 1)
        return;
    ResampleChannel(
        SurfaceChannel(Surface, Channel), w, h,
        [Layer, w](std::int32_t Row, float* Buffer) { Layer->ReadRow(Row, Buffer, w, 4, stFloat32); }, RowDone);
}

TSLayer* OpenChannelLayer(const std::string& FileName, std::int32_t Index, std::unique_ptr<TSFileLayerKeeper>& Keeper)
{
    const auto refuse = [](const std::string& Reason) { return EStreamError(Reason); };
    if (FileName.empty())
        throw refuse("No file is chosen.");
    // The reader's own errors (access, size) pass on as they are.
    Keeper.reset(CreateForFile(nullptr, FileName));
    if (Keeper)
        Keeper->Open(FileName, 3, 0, true);
    const std::int32_t count = Keeper && !Keeper->Closed() ? Keeper->Count() : 0;
    if (TSLayer* layer = Index >= 0 && Index < count ? Keeper->GetLayer(Index) : nullptr) {
        if (layer->Width() < 1 || layer->Height() < 1)
            throw refuse("Layer " + std::to_string(Index + 1) + " of the file holds no samples.");
        return layer;
    }
    // Why not: the file itself, then what the reader made of it.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(FileName, ec);
    // A missing file is checked before ec, because status reports a missing path with not_found
    // and also sets ec.
    if (status.type() == std::filesystem::file_type::not_found)
        throw refuse("The file does not exist.");
    if (ec)
        throw refuse(ec.message() + ".");
    if (std::filesystem::is_directory(status))
        throw refuse("It is a folder, not a file.");
    if (!std::filesystem::is_regular_file(status))
        throw refuse("It is not a regular file.");
    if (!Keeper)
        throw refuse("No layer reader takes this kind of file.");
    if (Keeper->Closed())
        throw refuse("The file could not be opened.");
    // The reader tells apart a file it refused by format and a file of its kind that holds no
    // layers.
    if (count < 1)
        throw refuse(Keeper->IsFormatRefused() ? "The file is not a layer file." : "The file holds no layers.");
    throw refuse("The file holds no layer " + std::to_string(Index + 1) + ", only " + std::to_string(count) +
                 (count == 1 ? " layer." : " layers."));
}

std::unique_ptr<TSFileLayerKeeper> OpenLayerKeeper(const std::string& FileName)
{
    // Same opening as in OpenChannelLayer, with no checks of the layers and no exception of its
    // own.
    std::unique_ptr<TSFileLayerKeeper> keeper(CreateForFile(nullptr, FileName));
    if (keeper)
        keeper->Open(FileName, 3, 0, true);
    return keeper;
}
