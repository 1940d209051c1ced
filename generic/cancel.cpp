/*
 * Defines the engine-wide cancel flag, which starts out clear.
 */
#include "generic/cancel.h"

cancel_flag engine_cancel_flag{0};
