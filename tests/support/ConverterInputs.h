#pragma once
// Small inputs of every format the converters read, kW x kH pixels, the same bytes for
// every program that tests the converters: a layer file, an 8-bit grey TIFF, a bitmap,
// a point file, a raw data file with its description and a CEOS leader.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "rawdata/ImportParams.h"

namespace testsupport::inputs {

constexpr int kW = 24, kH = 12;

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// v as n bytes at `at`, little-endian.
inline void Put(std::string& b, std::size_t at, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = char(v >> (8 * i));
}

inline std::string Pattern(std::size_t n, int seed)
{
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        b[i] = char((i * 7 + std::size_t(seed) * 31 + i / 5) & 0xff);
    return b;
}

// A layer of kW x kH samples of type.
inline std::string MakeLayer(const std::string& path, int type, int seed)
{
    CRDPLayer layer;
    EXPECT_NE(layer.CreateLayer(path.c_str(), kW, kH, type, 7), nullptr) << path;
    std::vector<double> row(kW);
    for (int y = 0; y < kH; ++y) {
        for (int part = 1; part <= (IsComplexType(type) ? 2 : 1); ++part) {
            for (int x = 0; x < kW; ++x)
                row[std::size_t(x)] = double((x * 5 + y * 3 + seed + part) % 90) + 1.0;
            layer.SetLineFromDouble(y, row.data(), unsigned(part));
        }
    }
    layer.CloseLayer();
    return path;
}

// An uncompressed 8-bit grey TIFF in one strip, little-endian.
inline std::string MakeTiff(const std::string& path)
{
    const std::uint32_t pixels = kW * kH, entries = 8, ifd = 8 + pixels;
    std::string b(ifd + 2 + entries * 12 + 4, '\0');
    b[0] = b[1] = 'I';
    Put(b, 2, 42, 2);
    Put(b, 4, ifd, 4);
    b.replace(8, pixels, Pattern(pixels, 3));
    Put(b, ifd, entries, 2);
    const std::uint32_t tags[entries][3] = {{256, 3, kW}, {257, 3, kH}, {258, 3, 8},  {259, 3, 1},
                                            {262, 3, 1},  {273, 4, 8},  {278, 3, kH}, {279, 4, pixels}};
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + i * 12;
        Put(b, at, tags[i][0], 2);
        Put(b, at + 2, tags[i][1], 2);
        Put(b, at + 4, 1, 4);
        Put(b, at + 8, tags[i][2], tags[i][1] == 3 ? 2 : 4);
    }
    WriteBytes(path, b);
    return path;
}

// A bottom-up bitmap of bits 8 (grey table) or 24.
inline std::string MakeBmp(const std::string& path, int bits)
{
    const int row = (kW * bits / 8 + 3) / 4 * 4;
    const int table = bits == 8 ? 1024 : 0;
    std::string b(std::size_t(54 + table + row * kH), '\0');
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, std::uint32_t(b.size()), 4);
    Put(b, 10, std::uint32_t(54 + table), 4);
    Put(b, 14, 40, 4);
    Put(b, 18, kW, 4);
    Put(b, 22, kH, 4);
    Put(b, 26, 1, 2);
    Put(b, 28, std::uint32_t(bits), 2);
    for (int i = 0; i < table / 4; ++i)
        Put(b, std::size_t(54 + 4 * i), std::uint32_t(i * 0x010101), 4);
    b.replace(std::size_t(54 + table), std::size_t(row * kH), Pattern(std::size_t(row * kH), 5));
    WriteBytes(path, b);
    return path;
}

// A point file of kW x kH points: "x y value" a line.
inline std::string MakePoints(const std::string& path)
{
    std::string text;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x * y % 17) + ".5\n";
    WriteBytes(path, text);
    return path;
}

// A raw data file of kW x kH pixels of components of type, as RawParams describes it.
inline std::string MakeRaw(const std::string& path, int type, int components, int seed)
{
    WriteBytes(path, Pattern(std::size_t(kW) * kH * std::size_t(GetDataTypeSize(type)) * std::size_t(components), seed));
    return path;
}

// A CEOS leader file of one record.
inline std::string MakeLeader(const std::string& path)
{
    WriteBytes(path, Pattern(720, 9));
    return path;
}

// The description of a raw file of kW x kH pixels of components of type.
inline ImportParams RawParams(const std::string& data, int type, int components)
{
    ImportParams p;
    p.dataFile = data;
    p.componentType = type;
    p.components = components;
    p.componentSize = GetDataTypeSize(type);
    p.pixelsPerRecord = kW;
    p.recordLength = kW * p.componentSize * components;
    p.records = kH;
    p.windowWidth = kW;
    p.windowHeight = kH;
    return p;
}

}  // namespace testsupport::inputs
