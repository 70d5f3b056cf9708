/*
 * Defines the tethering log category, which shows only warnings and above by default.
 */
#include "sync/tethering/TetheringLog.h"

Q_LOGGING_CATEGORY(lcTethering, "kestrin.tethering", QtWarningMsg)
