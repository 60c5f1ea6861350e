#pragma once
// The log server core: the main window with its settings and own log, the
// client message format, the client records and their list with the dispatch
// of received rows, and the own console's command language.
#include "ClientMessage.h"
#include "OwnConsoleCommands.h"
#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TtcpVesperSrvMainForm.h"
