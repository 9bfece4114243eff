/*
 * Exports one raster layer as headerless rows of raw sample bytes, optionally with a text file
 * that describes the source. ExportRaw builds a RawExportJob, reading the "Save Info" setting
 * through ReadRawSaveInfo, and hands it to LaunchConverter. The worker ends in RawExportEnd, which
 * calls RunRawExport. RunRawExport passes RunLayerExport the output list from RawExportOutputs and
 * a write callback. The callback first writes the info text, converted to code page 1251, into
 * output 1 when that output exists. It then writes every layer row to output 0.
 */
#include "raw/RawExport.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ExportRows.h"
#include "ExportStrings.h"
#include "LayerExport.h"
#include "VarnokApp.h"
#include "jobs/MeterInfo.h"
#include "layer/DataTypes.h"
#include "layer/RDPLayer.h"
#include "platform/threads/ParallelFor.h"
#include "settings/SNRegKey.h"

std::string RawExportKey()
{
    return GetAppRegKey() + "\\Settings\\Export\\RAW";
}

// Only the exact text "0" turns the info file off. Any other text turns it on, and "1" is the
// starting value when the key does not open.
int ReadRawSaveInfo()
{
    std::string value = "1";
    CSNRegKey key;
    if (key.Open(HKEY_CURRENT_USER, RawExportKey().c_str()))
        key.GetStringValue(value, "Save Info");
    return value == "0" ? 0 : 1;
}

std::string RawInfoText(const std::string& input, const std::string& output, int width, int height, int type)
{
    std::string text = "Файл сгенерирован программой Tolvek VELMORA (TM)\n";
    text += "Преобразован файл " + input + " из формата RDP\n";
    text += "В файл " + output + " в формат RAW\n";
    // The longest result is about 73 bytes: each Cyrillic letter is two bytes in UTF-8, and an int
    // is at most 11 characters. snprintf truncates rather than overflows.
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "Ширина: %d\nВысота: %d\nТип данных: ", width, height);
    text += numbers + GetDataTypeName(type, 0) + "\n";
    return text;
}

std::string ToCodePage1251(const std::string& utf8)
{
    std::string out;
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    if (cd == iconv_t(-1)) {
        for (unsigned char c : utf8)
            out += c < 0x80 ? char(c) : '?';
        return out;
    }
    // iconv takes a non-const char**, so it works on a copy.
    std::string in = utf8;
    char* src = in.data();
    std::size_t left = in.size();
    char buf[4096];
    while (left > 0) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        // iconv advances src and dst and decreases left and room. The bytes it converted are
        // appended before the result is checked, even on an error.
        const std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, std::size_t(dst - buf));
        if (r != std::size_t(-1))
            continue;
        // E2BIG only means the 4096-byte buffer filled up; the loop runs again with an empty
        // buffer.
        if (errno == E2BIG)
            continue;
        // A character the code page lacks, or a byte that starts none: one '?' for
        // the whole character.
        out += '?';
        // Skips the lead byte plus any continuation bytes (10xxxxxx), up to 4 bytes in total and
        // never past left. For example, U+2713 (E2 9C 93) skips 3 bytes.
        std::size_t skip = 1;
        while (skip < left && skip < 4 && (static_cast<unsigned char>(src[skip]) & 0xc0) == 0x80)
            ++skip;
        src += skip;
        left -= skip;
        // Resets iconv's shift state after the skipped bytes, so the next call starts clean.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

// The order is fixed: index 0 is the raster and index 1 the info file. RunRawExport's Output(0)
// and Output(1) depend on it.
std::vector<std::string> RawExportOutputs(const std::string& output, int saveInfo)
{
    std::vector<std::string> names{output};
    if (saveInfo)
        names.push_back(RawInfoName(output));
    return names;
}

namespace {

using exportrows::CopyRows;
using exportrows::RowReports;
using exportrows::RowsAreContiguous;
using exportrows::WriteFromRows;

void WriteAll(plat::File& f, const void* data, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        // File::Write takes an unsigned count, so the data goes out in chunks of at most 2^30
        // bytes. For example, 3 GiB takes three writes of 1 GiB.
        const unsigned part = unsigned(std::min<std::size_t>(n, 1u << 30));
        f.Write(p, part);
        p += part;
        n -= part;
    }
}

}  // namespace

int RunRawExport(const RawExportJob& job, CMeterInfoBase* meter, std::string* error)
{
    const std::vector<std::string> outputs = RawExportOutputs(job.outputFile, job.saveInfo);
    const auto write = [&](CRDPLayer& layer, ConversionJob& files, std::string&) {
        // More than one output means saveInfo was set, so Output(1) is the info file.
        if (outputs.size() > 1) {
            if (meter)
                meter->SetText((LoadExportString(IDS_EXP_SAVING_INFO) + "...").c_str());
            const std::string body = ToCodePage1251(
                RawInfoText(job.inputFile, job.outputFile, layer.Width(), layer.Height(), layer.Type()));
            WriteAll(files.Output(1).Out(), body.data(), body.size());
        }
        if (meter) {
            meter->SetRange(0, layer.Height());
            meter->SetPos(0);
            meter->SetText((LoadExportString(IDS_EXP_WRITING_RASTER) + "...").c_str());
        }
        plat::ReplacingFile& target = files.Output(0);
        const std::int64_t rowBytes = layer.RowSize();
        const int height = layer.Height();
        void* const* rows = layer.Rows();
        // The product is 64-bit. For example, 10000 rows of 40000 bytes give 400,000,000 bytes.
        const std::int64_t total = rowBytes * height;
        RowReports progress(meter, rowBytes, height);
        // Contiguous rows go out as one block starting at rows[0], using several threads.
        // Otherwise Fill asks for byte ranges [b, e) of the output, which CopyRows gathers from
        // the separate rows.
        if (RowsAreContiguous(rows, height, rowBytes))
            WriteFromRows(rows[0], total,
                          [&] { target.WriteFrom(0, rows[0], total, plat::ParallelThreadsFor(total), progress); });
        else
            target.Fill(
                0, total, 1,
                [&](std::int64_t b, std::int64_t e, unsigned char* to) { CopyRows(rows, rowBytes, b, e, to); },
                progress);
        if (meter)
            meter->SetPos(0);
        return true;
    };
    return RunLayerExport(job.inputFile, job.outputFile, outputs, nullptr, meter, write, error);
}

ConversionEnd RawExportEnd(RawExportJob& job, CMeterInfo* meter)
{
    return EntryEnd([&](std::string* failure) { return RunRawExport(job, meter, failure); }, {},
                    LoadExportString(IDS_EXP_RAW_TITLE));
}

// A null path becomes "". The window title reads "title: input -> output", cut at 8191 bytes. The
// call returns 0 at once, because the export itself runs in the launched converter.
int ExportRaw(const char* output, const char* input)
{
    auto job = std::make_unique<RawExportJob>();
    job->inputFile = input ? input : "";
    job->outputFile = output ? output : "";
    job->saveInfo = ReadRawSaveInfo();
    char title[8192];
    std::snprintf(title, sizeof title, ": %s -> %s", job->inputFile.c_str(), job->outputFile.c_str());
    LaunchConverter(LoadExportString(IDS_EXP_RAW_TITLE) + title, RawExportWorker, std::move(job));
    return 0;
}
