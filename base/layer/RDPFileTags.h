#pragma once
// Path-based tag functions of the raster layer file. Every function opens the
// file itself, closes it before returning and never throws; 0 is failure. The
// copy of a new file's tags from its source reads the source's open file instead
// (below).

#include <string>
#include <vector>

#include "format/RDPFile.h"

class CRDPLayer;
namespace plat {
class File;
}

int GetVersion(const char* file);
int GetNumLayer(const char* file);

int GetTag(const char* file, int layer, int tag, int maxlen, void* buf);
int GetTag(const char* file, int tag, int maxlen, void* buf);
int SetTag(const char* file, int layer, int tag, int len, const void* buf);
int SetTag(const char* file, int tag, int len, const void* buf);
int GetSizeTag(const char* file, int layer, int tag);
int GetSizeTag(const char* file, int tag);
int GetNextTag(const char* file, int layer, int tag);
int GetNextTag(const char* file, int tag);
int GetNextNoReservedTag(const char* file, int layer, int tag);
int GetNextNoReservedTag(const char* file, int tag);
int GetNumTag(const char* file, int layer);
int GetNumTag(const char* file);
// The numbers GetNextTag gives one after the other from tag 0 (at most GetNumTag of
// them, up to the first 0 it answers), read in one walk of the chain.
std::vector<int> GetNextTags(const char* file, int layer);
std::vector<int> GetNextTags(const char* file);
int CopyTag(const char* dst, int dstLayer, const char* src, int srcLayer);
int CopyTag(const char* dst, const char* src);
int CopyTag(const char* dst, int dstLayer, const char* src, int srcLayer, const int* tags, int count);
int CopyTag(const char* dst, const char* src, const int* tags, int count);
// CopyTag(dst, src) copies nothing from a broken chain. CopyTagWhole copies every
// user tag of src that reads, the chain's tags before a break too, and tells whether
// each reached dst: false when a write failed (a full disk) or a read of src failed
// (its chain or a tag's payload), so a writer never keeps a file missing its tags.
// A src that cannot be opened has no tags to copy.
bool CopyTagWhole(const char* dst, const char* src);
// The same from the layer file open as src, read where it stands (whatever its name
// names now): a read of src that fails throws plat::FileException* naming src's
// file with the reason ("cut short while it was read" where src ends before a
// payload it holds); false when dst did not take a tag.
bool CopyTagWhole(const char* dst, plat::File& src);
// The same from the file a layer is bound to, through the binding's own descriptor,
// never opened again by name; name names it in a failure.
bool CopyTagWhole(const char* dst, const CRDPLayer& src, const std::string& name);
// Opens into file the file a layer is bound to, through the binding's descriptor:
// the file its rows were read from, whatever its name names now. Throws
// plat::FileException* naming name where no file is bound.
void OpenBoundFile(const CRDPLayer& layer, const std::string& name, plat::File& file);
int DeleteTag(const char* file, int layer, int tag);
int DeleteTag(const char* file, int tag);
