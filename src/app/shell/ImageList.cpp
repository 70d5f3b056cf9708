/*
 * Maps an image-list number to an icon made from the SVG resource named at that position in
 * kNames. Each icon is built on its first request and kept in a function-level cache for later
 * calls.
 */
#include "app/shell/ImageList.h"

#include <array>

namespace {
// Resource names in image-list order; the drawings live in resources/images/.
constexpr std::array<const char *, ImageList::Count> kNames = {
    "document",    "small-document", "add",           "delete", "folder",          "open-folder",
    "folder-plus", "folder-cross",   "folder-pencil", "gear",   "locked-database", "table",
    "help",        "table-plus",     "archive",       "tick",
};
}

QIcon ImageList::icon(int index)
{
    if (index < 0 || index >= Count)
        return {};
    static std::array<QIcon, Count> cache;
    QIcon &cached = cache[static_cast<std::size_t>(index)];
    // A null cache entry means this index has not been built yet, so each picture is constructed
    // at most once on a successful build.
    if (cached.isNull())
        cached = QIcon(QStringLiteral(":/images/%1.svg").arg(QLatin1String(kNames[static_cast<std::size_t>(index)])));
    return cached;
}
