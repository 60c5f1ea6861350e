#include "SeparatorFinder.h"

#include <algorithm>
#include <cstring>

namespace vesper {

SeparatorFinder::SeparatorFinder(std::string separator)
    : separator_(std::move(separator))
{
}

void SeparatorFinder::feed(std::string_view chunk, const std::function<void(std::uint64_t)>& found)
{
    const std::size_t len = separator_.size();

    // Occurrences that start in the bytes kept from before and end in chunk.
    if (!tail_.empty()) {
        std::string joint = tail_;
        joint.append(chunk.substr(0, std::min(len - 1, chunk.size())));
        const std::uint64_t jointStart = fed_ - tail_.size();
        for (std::size_t s = 0; s < tail_.size() && s + len <= joint.size(); ++s) {
            const std::uint64_t offset = jointStart + s;
            if (offset >= nextAllowed_ && joint.compare(s, len, separator_) == 0) {
                found(offset);
                nextAllowed_ = offset + len;
            }
        }
    }

    // Occurrences that start in chunk: memchr for the first byte, then compare.
    const char* const data = chunk.data();
    std::size_t start = nextAllowed_ > fed_ ? static_cast<std::size_t>(nextAllowed_ - fed_) : 0;
    while (start + len <= chunk.size()) {
        const auto* hit = static_cast<const char*>(
            std::memchr(data + start, separator_[0], chunk.size() - len + 1 - start));
        if (!hit)
            break;
        const auto s = static_cast<std::size_t>(hit - data);
        if (std::memcmp(hit, separator_.data(), len) == 0) {
            found(fed_ + s);
            nextAllowed_ = fed_ + s + len;
            start = s + len;
        } else {
            start = s + 1;
        }
    }

    // Keep the bytes where an occurrence may start that the next chunk ends.
    if (len > 1) {
        const std::size_t keep = len - 1;
        if (chunk.size() >= keep) {
            tail_.assign(chunk.substr(chunk.size() - keep));
        } else {
            tail_.append(chunk);
            if (tail_.size() > keep)
                tail_.erase(0, tail_.size() - keep);
        }
    }
    fed_ += chunk.size();
}

} // namespace vesper
