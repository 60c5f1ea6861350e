#include "FakeServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper::test {

FakeServer::FakeServer()
{
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    listenOn(0);
    thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake();
    thread_.join();
    for (const Connection& c : connections_)
        ::close(c.fd);
    ::close(listenFd_);
    ::close(wakeFd_);
}

void FakeServer::listenOn(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("fake server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listenFd_ = fd;
    listening_ = true;
}

void FakeServer::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void FakeServer::run()
{
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                return;
            fds.push_back({ wakeFd_, POLLIN, 0 });
            fds.push_back({ listenFd_, static_cast<short>(listening_ ? POLLIN : 0), 0 });
            for (const Connection& c : connections_)
                fds.push_back({ c.fd, static_cast<short>(reading_ && !c.ended ? POLLIN : 0), 0 });
        }
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        std::lock_guard lock(mutex_);
        if (fds[0].revents) {
            std::uint64_t v;
            while (::read(wakeFd_, &v, sizeof v) > 0) { }
        }
        if (fds[1].revents && listening_ && listenFd_ == fds[1].fd) {
            for (;;) {
                const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                connections_.push_back({ accepted_++, fd, {} });
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            auto it = std::find_if(connections_.begin(), connections_.end(),
                [&](const Connection& c) { return c.fd == fds[i].fd; });
            if (it == connections_.end())
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(it->fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (n == 0)
                    ++endsSeen_;
                if (n == 0 && !closingAtEnd_) {
                    it->ended = true;
                    continue;
                }
                ::close(it->fd);
                connections_.erase(it);
                continue;
            }
            it->pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = it->pending.find("\r\n", start)) != std::string::npos;
                 start = end + 2)
                takeMessage(*it, it->pending.substr(start, end - start));
            it->pending.erase(0, start);
        }
    }
}

void FakeServer::takeMessage(Connection& c, const std::string& message)
{
    messages_.push_back({ c.number, message, std::chrono::steady_clock::now() });
    const std::string refusedNumber = std::to_string(refusedClient_) + "\t";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = message.find('\n', start);
        const std::string row = message.substr(start, end - start);
        const std::size_t tab = row.find('\t');
        if (tab != std::string::npos && row.compare(tab + 1, 12, "TellRefused\t") == 0) {
            if (answering_) {
                std::string answer = row.substr(0, tab) + "\tRefused\t" + std::to_string(c.refused)
                    + "\t2025-01-02 03:04:05.006\t" + c.reason + "\r\n";
                c.refused = 0;
                c.reason.clear();
                if (holding_)
                    c.heldAnswers.push_back(std::move(answer));
                else
                    send(c, answer);
            }
        } else if (refusedClient_ >= 0 && row.starts_with(refusedNumber) && c.refused++ == 0) {
            c.reason = refusedReason_;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void FakeServer::send(Connection& c, const std::string& answer)
{
    // Small, to a client that reads: the kernel takes it whole.
    [[maybe_unused]] const ssize_t n = ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ++answersSent_;
}

void FakeServer::refuseClient(int clientNo, std::string reason)
{
    std::lock_guard lock(mutex_);
    refusedClient_ = clientNo;
    refusedReason_ = std::move(reason);
}

void FakeServer::setAnswering(bool answering)
{
    std::lock_guard lock(mutex_);
    answering_ = answering;
}

void FakeServer::holdAnswers(bool holding)
{
    std::lock_guard lock(mutex_);
    holding_ = holding;
    if (holding)
        return;
    for (Connection& c : connections_) {
        for (const std::string& answer : c.heldAnswers)
            send(c, answer);
        c.heldAnswers.clear();
    }
}

int FakeServer::answersSent() const
{
    std::lock_guard lock(mutex_);
    return answersSent_;
}

int FakeServer::endsSeen() const
{
    std::lock_guard lock(mutex_);
    return endsSeen_;
}

void FakeServer::setClosingAtEnd(bool closing)
{
    std::lock_guard lock(mutex_);
    closingAtEnd_ = closing;
}

std::vector<FakeServer::Message> FakeServer::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> FakeServer::rows() const
{
    std::vector<std::string> out;
    for (const Message& m : messages()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = m.text.find('\n', start);
            out.push_back(m.text.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return out;
}

int FakeServer::connectionsAccepted() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

int FakeServer::openConnections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

void FakeServer::sendTo(int connection, const std::string& bytes)
{
    std::lock_guard lock(mutex_);
    for (const Connection& c : connections_) {
        if (c.number == connection) {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    throw std::runtime_error("fake server cannot send");
                done += static_cast<std::size_t>(n);
            }
            return;
        }
    }
    throw std::runtime_error("fake server has no such connection");
}

void FakeServer::setReading(bool reading)
{
    {
        std::lock_guard lock(mutex_);
        reading_ = reading;
    }
    wake();
}

void FakeServer::resetConnections()
{
    {
        std::lock_guard lock(mutex_);
        for (const Connection& c : connections_) {
            const linger hard { 1, 0 };
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(c.fd);
        }
        connections_.clear();
    }
    wake();
}

void FakeServer::stop()
{
    {
        std::lock_guard lock(mutex_);
        // A listening socket that is shut down refuses connections but keeps
        // its port bound, so no other program takes it while the server is away.
        ::shutdown(listenFd_, SHUT_RDWR);
        for (const Connection& c : connections_)
            ::close(c.fd);
        connections_.clear();
        listening_ = false;
    }
    wake();
}

void FakeServer::restart()
{
    {
        std::lock_guard lock(mutex_);
        ::close(listenFd_);
        listenOn(port_);
    }
    wake();
}

} // namespace vesper::test
