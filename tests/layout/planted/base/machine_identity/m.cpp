// Allowed upward include.
#include "install/i.h"
