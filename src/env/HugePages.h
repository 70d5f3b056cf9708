#pragma once

#include <QByteArray>

#include <cstddef>
#include <vector>

// Buffers of many megabytes: on this kind of system most of the cost of filling fresh memory is its page faults,
// one per 4 KiB page. Advised memory is backed by 2 MiB pages where the system offers them, which takes a
// fraction of the faults. Only advice: without huge pages everything works the same, more slowly.
namespace HugePages {

constexpr size_t PageSize = size_t(2) << 20;

// Advises the whole 2 MiB pages inside [data, data + size); memory not yet touched gains from it.
void advise(void *data, size_t size);

// Gives the whole small pages inside [data, data + size) back to the system: memory reserved but not used, left
// over after a large fill. A later write there gets fresh zeroed pages.
void release(void *data, size_t size);

// A byte array of size bytes, uninitialised, advised as above when it is large.
QByteArray uninitialized(qsizetype size);

// Memory for a container: from a megabyte on, whole advised huge pages (the last one partly unused), so that a
// large temporary table or list of a few megabytes is filled with a few faults instead of a thousand.
void *allocate(size_t size);
void deallocate(void *data) noexcept;

template<typename T>
struct Allocator
{
    using value_type = T;
    Allocator() = default;
    template<typename U>
    Allocator(const Allocator<U> &) noexcept
    {
    }
    T *allocate(size_t n) { return static_cast<T *>(HugePages::allocate(n * sizeof(T))); }
    void deallocate(T *p, size_t) noexcept { HugePages::deallocate(p); }
    template<typename U>
    bool operator==(const Allocator<U> &) const noexcept
    {
        return true;
    }
};

// A vector whose large buffers come from huge pages.
template<typename T>
using Vector = std::vector<T, Allocator<T>>;

} // namespace HugePages
