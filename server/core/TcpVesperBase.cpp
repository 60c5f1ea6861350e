// The base module holds only shared names (TcpVesperBase.h); this unit keeps
// it a module of its own in the library, as the About window lists it.
#include "TcpVesperBase.h"
