#pragma once

#include <QLoggingCategory>

// Diagnostics of the tethering layer ("kestrin.tethering"): warnings by default, debug output on request.
Q_DECLARE_LOGGING_CATEGORY(lcTethering)
