#pragma once
// Everything a program needs to send to VesperSrv:
//
//   #include <vesper/VesperClient.h>
//
//   vesper::client::ClientOptions options;
//   options.port = 4800;
//   options.clientNo = 3; // configured in the server's VesperProperties.txt
//   vesper::client::Client client(options);
//   client.log("disk full", "retrying in 5 s");
//   client.console("hello");
#include "vesper/client/Client.h"
#include "vesper/client/CommandParser.h"
#include "vesper/client/WireFormat.h"
