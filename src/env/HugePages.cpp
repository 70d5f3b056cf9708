/*
 * Gives Linux memory advice for large buffers. advise asks for 2 MiB huge pages and release hands
 * 4 KiB pages back, both through one helper that only touches pages lying wholly inside the range.
 * allocate gives buffers of a megabyte or more 2 MiB alignment and advice, and uninitialized
 * advises byte arrays from two huge pages on. On other systems the calls only allocate or do
 * nothing.
 */
#include "env/HugePages.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace HugePages {

#ifdef Q_OS_LINUX
namespace {

// Gives the advice for the pages of `page` bytes that lie wholly inside the range, and for nothing around it.
void adviseWholePages(void *data, size_t size, std::uintptr_t page, int advice)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The range is rounded inward: with 4 KiB pages, begin 0x1001 and size 0x47FF give first
    // 0x2000 and last 0x5000, so only the three pages between are advised.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + size) / page * page;
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, advice);
}

} // namespace
#endif

void advise(void *data, size_t size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    adviseWholePages(data, size, PageSize, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

void release(void *data, size_t size)
{
#ifdef Q_OS_LINUX
    constexpr std::uintptr_t SmallPage = 4096;
    adviseWholePages(data, size, SmallPage, MADV_DONTNEED);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

void *allocate(size_t size)
{
    constexpr size_t FromSize = size_t(1) << 20;
    void *data = nullptr;
    if (size >= FromSize) {
        // aligned_alloc takes a size that is a multiple of the alignment: 3 MiB is rounded up to 4
        // MiB.
        const size_t whole = (size + PageSize - 1) / PageSize * PageSize;
        data = std::aligned_alloc(PageSize, whole);
        if (data)
            advise(data, whole);
    } else {
        // malloc(0) may return null, so a zero size asks for one byte and a null below means only
        // failure.
        data = std::malloc(std::max<size_t>(size, 1));
    }
    if (!data)
        throw std::bad_alloc();
    return data;
}

void deallocate(void *data) noexcept
{
    std::free(data);
}

QByteArray uninitialized(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    if (size_t(size) >= 2 * PageSize)
        advise(bytes.data(), size_t(size));
    return bytes;
}

} // namespace HugePages
