#pragma once
// The TCP transport of the log server: listening port, accepted connections,
// their receive buffers, CR LF framing, sending, states and limits.
#include "BacklogLimits.h"
#include "TIcsTcpPort.h"
#include "TIcsTcpPortList.h"
#include "TIcsTcpServer.h"
