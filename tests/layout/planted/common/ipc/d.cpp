// Planted: the IPC layer reaching up to the option parser, which only common/launcher may.
#include "launcher/src/cmdline/p.h"
