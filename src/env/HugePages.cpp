#include "env/HugePages.h"

#include <QtGlobal>

#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace HugePages {

void advise(void *data, size_t size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + PageSize - 1) / PageSize * PageSize;
    const std::uintptr_t last = (begin + size) / PageSize * PageSize;
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

void release(void *data, size_t size)
{
#ifdef Q_OS_LINUX
    constexpr std::uintptr_t SmallPage = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + SmallPage - 1) / SmallPage * SmallPage;
    const std::uintptr_t last = (begin + size) / SmallPage * SmallPage;
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

QByteArray uninitialized(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    if (size_t(size) >= 2 * PageSize)
        advise(bytes.data(), size_t(size));
    return bytes;
}

}  // namespace HugePages
