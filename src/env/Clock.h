#pragma once

#include <QDateTime>

#include <functional>

// The time the store stamps on rows (UpdTime), on deletions (DelTime) and on backup names. The system clock,
// unless a test sets a source of its own: equal and distinct times then need no sleeping.
namespace Clock {

QDateTime now();

using Source = std::function<QDateTime()>;
// An empty source goes back to the system clock.
void setSource(Source source);

} // namespace Clock
