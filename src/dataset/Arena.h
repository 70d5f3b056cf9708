#pragma once

#include <cstddef>
#include <vector>

// Memory for many small objects that live and go together: the rows of a loaded record set, the entries of an
// index built at once. It comes in large chunks which, where the system offers it, are backed by huge pages: the
// page faults of fresh memory are most of the cost of a first load otherwise. Nothing is freed before the arena.
class Arena
{
public:
    Arena() = default;
    ~Arena();
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    // Room for size bytes, aligned to 8.
    char *allocate(size_t size);
    // Makes the next chunk large enough for about total bytes, so that one load fills one chunk.
    void expect(size_t total);
    // Gives what is left of the current chunk back to the system once a load has filled what it needs: a chunk
    // backed by huge pages would otherwise hold up to a huge page of memory nobody uses. Only for an arena that
    // takes nothing more, or little: what it takes later comes in small pages, each a page fault.
    void trim();

private:
    void addChunk(size_t atLeast);

    std::vector<char *> m_chunks;
    char *m_next = nullptr;
    size_t m_left = 0;
    size_t m_chunkSize = 0;
};
