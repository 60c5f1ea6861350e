#pragma once
// The failure that the socket layer raises to its caller: an errno value and
// a readable text naming the call that failed, e.g.
// "bind 0.0.0.0:5000: Address already in use (error 98)".
#include <stdexcept>
#include <string>

namespace vesper {

class SocketError final : public std::runtime_error {
public:
    SocketError(int code, const std::string& text)
        : std::runtime_error(text)
        , code_(code)
    {
    }
    int code() const noexcept { return code_; }

    // "<call>: <strerror(code)> (error <code>)".
    static SocketError fromErrno(int code, const std::string& call);

private:
    int code_;
};

} // namespace vesper
