// Builds against the installed headers and library only, and sends one row
// to a listening socket of its own (the kernel takes the connection; nothing
// needs to accept it).
#include <vesper/VesperClient.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 2;

    vesper::client::ClientOptions options;
    options.port = ntohs(address.sin_port);
    options.clientNo = 3;
    vesper::client::Client client(options);
    client.log("from an installed library");
    const bool sent = client.flush(std::chrono::seconds(10));
    ::close(listener);
    return sent && vesper::client::cleanCell("a\tb") == "a b" ? 0 : 1;
}
