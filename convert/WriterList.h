#pragma once
// Every writer of the library and of the viewers it links, by the function that runs
// it: the conversions of the format table and the writers the table does not list.
// A new writer takes its place here; the writers' tests take their rows from this list.

#include <vector>

struct ProductWriter {
    const char* entry;  // FormatConversion::entryName, or the function that runs it
    bool job;           // whether it runs as a job of the conversion road
};

// The format table's conversions in its order, each entry once, then the others.
std::vector<ProductWriter> ProductWriters();
