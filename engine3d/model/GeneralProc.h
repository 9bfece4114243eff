#pragma once
// Small integer and memory routines used all over the engine.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

std::int32_t IntMin(std::int32_t X, std::int32_t Y);
std::int32_t IntMin3(std::int32_t X, std::int32_t Y, std::int32_t Z);
std::int32_t IntMax(std::int32_t X, std::int32_t Y);
std::int32_t IntMax3(std::int32_t X, std::int32_t Y, std::int32_t Z);

// (X * Y) / Z with the product in 64 bits, truncated toward zero. Z = 0 or a
// quotient outside 32 bits raises EIntDivision.
std::int32_t IntMulDiv(std::int32_t X, std::int32_t Y, std::int32_t Z);

// Fills exactly Count bytes with the 4 bytes of Pattern as they lie in memory,
// repeated; a tail of 1 to 3 bytes continues the same byte sequence. Count < 1
// does nothing.
void FillPattern32(void* Dest, std::ptrdiff_t Count, std::uint32_t Pattern);

// FillPattern32 on each of Rows rows of RowBytes bytes, the rows Stride bytes
// apart (Stride may be negative for bottom-up images).
void FillPattern2D(void* Dest, std::ptrdiff_t RowBytes, std::ptrdiff_t Rows, std::ptrdiff_t Stride,
                   std::uint32_t Pattern);

// Copies Count bytes; overlapping ranges are copied as through a temporary.
void MoveBlock(void* Dest, const void* Source, std::ptrdiff_t Count);

// Equality of two names, in UTF-8, ignoring the case of Latin and Cyrillic
// letters; every name comparison of the engine that ignores case goes through
// here. Bytes that are no valid UTF-8 compare as they are.
bool SameText(std::string_view A, std::string_view B);
// SameText, or exact equality when CaseSensitive.
bool SameName(std::string_view A, std::string_view B, bool CaseSensitive);

// Whether I and J are two different indices of items.
template <class T>
bool TwoItemsOf(const std::vector<T>& items, std::int32_t I, std::int32_t J)
{
    const auto n = static_cast<std::int32_t>(items.size());
    return I != J && I >= 0 && J >= 0 && I < n && J < n;
}

// Swaps the items at I and J; false, with nothing changed, unless TwoItemsOf.
template <class T>
bool ExchangeItems(std::vector<T>& items, std::int32_t I, std::int32_t J)
{
    if (!TwoItemsOf(items, I, J))
        return false;
    std::swap(items[static_cast<std::size_t>(I)], items[static_cast<std::size_t>(J)]);
    return true;
}

// Moves the item at From to To, those between shifting by one; false, with
// nothing changed, unless TwoItemsOf.
template <class T>
bool MoveItem(std::vector<T>& items, std::int32_t From, std::int32_t To)
{
    if (!TwoItemsOf(items, From, To))
        return false;
    const auto first = items.begin();
    if (From < To)
        std::rotate(first + From, first + From + 1, first + To + 1);
    else
        std::rotate(first + To, first + From, first + From + 1);
    return true;
}
