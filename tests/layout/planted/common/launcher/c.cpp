// Allowed upward include.
#include "launcher/src/cmdline/p.h"
