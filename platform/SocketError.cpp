/*
 * Builds a socket error whose text joins the call, the system's message and the number.
 */
#include "SocketError.h"

#include <cstring>

namespace vesper {

SocketError SocketError::fromErrno(int code, const std::string& call)
{
    return SocketError(code, call + ": " + std::strerror(code) + " (error " + std::to_string(code) + ")");
}

} // namespace vesper
