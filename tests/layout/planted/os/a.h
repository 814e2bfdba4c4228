// Planted: the lowest layer reaching up to the top.
#include "launcher/x.h"
