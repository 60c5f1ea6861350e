#pragma once
// The log server: its core (the client message format, the client records
// and their list with the dispatch of received rows, the own console's
// command language) and the main window that shows it.
#include "ClientMessage.h"
#include "OwnConsoleCommands.h"
#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"
