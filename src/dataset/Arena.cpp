#include "dataset/Arena.h"

#include "env/HugePages.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t HugePage = HugePages::PageSize;
constexpr size_t MinChunk = size_t(4) << 10;
// Chunks double up to this size; only expect() asks for more, when it knows what is coming.
constexpr size_t MaxGrowth = size_t(8) << 20;
// Enough for everything placed here (pointers, 64-bit integers), and no more: nodes are packed tight.
constexpr size_t Alignment = alignof(quint64);

} // namespace

Arena::~Arena()
{
    for (char *chunk : m_chunks)
        std::free(chunk);
}

void Arena::expect(size_t total)
{
    if (total > m_left)
        m_chunkSize = total;
}

void Arena::trim()
{
    if (m_left > 0)
        HugePages::release(m_next, m_left);
}

char *Arena::allocate(size_t size)
{
    size = (size + Alignment - 1) / Alignment * Alignment;
    if (size > m_left)
        addChunk(size);
    char *at = m_next;
    m_next += size;
    m_left -= size;
    return at;
}

void Arena::addChunk(size_t atLeast)
{
    // Later chunks double, so that a growing arena stays a few chunks, but a load that outgrows what it expected
    // does not reserve twice its size. Small chunks stay small: a set of a few rows should not hold a huge page.
    size_t size = std::max({atLeast, m_chunkSize, MinChunk});
    const bool huge = size >= HugePage;
    if (huge)
        size = (size + HugePage - 1) / HugePage * HugePage;
    m_chunks.reserve(m_chunks.size() + 1);
    char *chunk = static_cast<char *>(huge ? std::aligned_alloc(HugePage, size) : std::malloc(size));
    if (!chunk)
        throw std::bad_alloc();
    if (huge)
        HugePages::advise(chunk, size);
    m_chunks.push_back(chunk);
    m_next = chunk;
    m_left = size;
    m_chunkSize = std::min(size * 2, MaxGrowth);
}
