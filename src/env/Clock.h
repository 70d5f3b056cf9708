#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

// The time the store stamps on rows (UpdTime), on deletions (DelTime) and on backup names, and the time that waits
// are measured in (the idle lock, the clipboard). The system clock, unless a test sets a source of its own: equal and
// distinct times and waits that have passed then need no sleeping.
namespace Clock {

QDateTime now();
// For measuring waits: milliseconds from some fixed point, on the system's monotonic clock, which a change of the
// date or of the time zone does not move. With a test's source, that source's time.
std::chrono::milliseconds steady();

using Source = std::function<QDateTime()>;
// An empty source goes back to the system clock.
void setSource(Source source);

} // namespace Clock
