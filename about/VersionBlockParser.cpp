#include "VersionBlockParser.h"

#include "LocalText.h"

#include <QString>

#include <array>
#include <string>

namespace vesper {

namespace {

// Layout of the root entry: 6 header bytes and the key "VS_VERSION_INFO"
// with its NUL (32 bytes) put the fixed part at byte 40; it is 52 bytes long.
constexpr std::size_t headerSize = 6;
constexpr std::size_t fixedInfoOffset = 40;
constexpr std::size_t fixedInfoSize = 52;
constexpr std::uint32_t fixedInfoSignature = 0xFEEF04BDu;
constexpr std::size_t stringFieldCount = 10;

constexpr std::size_t align4(std::size_t offset)
{
    return (offset + 3) & ~std::size_t { 3 };
}

// One entry of the tree: [begin, end) is what its length field claims,
// already checked to lie inside its parent.
struct Entry {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint16_t valueLength = 0;
    std::u16string key;
    std::size_t valueOffset = 0; // first byte behind the key's padding
};

class BlockReader final {
public:
    explicit BlockReader(std::span<const std::uint8_t> block)
        : block_(block)
    {
    }

    std::optional<std::uint16_t> word(std::size_t offset, std::size_t limit) const
    {
        if (limit > block_.size() || offset > limit || limit - offset < 2)
            return std::nullopt;
        return static_cast<std::uint16_t>(block_[offset] | (block_[offset + 1] << 8));
    }

    std::optional<std::uint32_t> dword(std::size_t offset, std::size_t limit) const
    {
        const auto lowWord = word(offset, limit);
        const auto highWord = word(offset + 2, limit);
        if (!lowWord || !highWord)
            return std::nullopt;
        return (std::uint32_t { *highWord } << 16) | *lowWord;
    }

    // NUL-ended UTF-16 text starting at `offset`, which must end before `limit`.
    // Sets `next` to the byte behind the NUL.
    std::optional<std::u16string> text(std::size_t offset, std::size_t limit, std::size_t& next) const
    {
        std::u16string out;
        for (std::size_t at = offset;; at += 2) {
            const auto unit = word(at, limit);
            if (!unit)
                return std::nullopt;
            if (*unit == 0) {
                next = at + 2;
                return out;
            }
            out.push_back(static_cast<char16_t>(*unit));
        }
    }

    // The entry that starts at `begin` and must fit within [begin, limit).
    std::optional<Entry> entry(std::size_t begin, std::size_t limit) const
    {
        const auto length = word(begin, limit);
        const auto valueLength = word(begin + 2, limit);
        // Every part of an entry is made of 16-bit units, so an odd length
        // cannot be one; a length shorter than the header would never advance.
        if (!length || !valueLength || *length < headerSize || *length % 2 != 0 || *length > limit - begin)
            return std::nullopt;
        Entry e;
        e.begin = begin;
        e.end = begin + *length;
        e.valueLength = *valueLength;
        std::size_t behindKey = 0;
        auto key = text(begin + headerSize, e.end, behindKey);
        if (!key)
            return std::nullopt;
        e.key = std::move(*key);
        e.valueOffset = align4(behindKey);
        return e;
    }

    // The value of a text entry. An entry that ends at its key has no value,
    // which reads as empty; a value that is there must end with NUL.
    std::optional<std::u16string> textValue(const Entry& e) const
    {
        if (e.valueOffset >= e.end)
            return std::u16string();
        std::size_t next = 0;
        return text(e.valueOffset, e.end, next);
    }

private:
    std::span<const std::uint8_t> block_;
};

// Walks the children of an entry, first to last. next() gives nullopt at the
// end of the parent and also when a child breaks the layout; failed() tells
// the two apart.
class ChildWalk final {
public:
    ChildWalk(const BlockReader& reader, const Entry& parent, std::size_t firstChild)
        : reader_(reader)
        , end_(parent.end)
        , at_(align4(firstChild))
    {
    }

    std::optional<Entry> next()
    {
        // Less than a header left: padding that some writers count in.
        if (failed_ || at_ >= end_ || end_ - at_ < headerSize)
            return std::nullopt;
        auto child = reader_.entry(at_, end_);
        if (!child) {
            failed_ = true;
            return std::nullopt;
        }
        at_ = align4(child->end);
        return child;
    }

    bool failed() const { return failed_; }

private:
    const BlockReader& reader_;
    std::size_t end_;
    std::size_t at_;
    bool failed_ = false;
};

std::string localText(const std::u16string& text)
{
    // Taken as it stands: fromUtf16 would drop a leading U+FEFF as a byte
    // order mark, and a value that begins with one would read differently
    // each time it is written back.
    const QString value(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
    return toLocal8Bit(value);
}

} // namespace

std::optional<TVersionInfo> parseVersionBlock(std::span<const std::uint8_t> block)
{
    const BlockReader reader(block);
    const auto root = reader.entry(0, block.size());
    if (!root || root->key != u"VS_VERSION_INFO" || root->valueOffset != fixedInfoOffset
        || root->valueLength != fixedInfoSize || root->end < fixedInfoOffset + fixedInfoSize)
        return std::nullopt;
    const auto signature = reader.dword(fixedInfoOffset, root->end);
    const auto versionMs = reader.dword(fixedInfoOffset + 8, root->end);
    const auto versionLs = reader.dword(fixedInfoOffset + 12, root->end);
    if (!signature || *signature != fixedInfoSignature || !versionMs || !versionLs)
        return std::nullopt;

    TVersionInfo info;
    info.Major = static_cast<std::uint16_t>(*versionMs >> 16);
    info.Minor = static_cast<std::uint16_t>(*versionMs & 0xFFFF);
    info.Release = static_cast<std::uint16_t>(*versionLs >> 16);
    info.Build = static_cast<std::uint16_t>(*versionLs & 0xFFFF);

    std::array<std::string*, stringFieldCount> fields { &info.CompanyName, &info.FileDescription,
        &info.FileVersion, &info.InternalName, &info.LegalCopyright, &info.LegalTrademarks,
        &info.OriginalFilename, &info.ProductName, &info.ProductVersion, &info.Comments };

    // The string information usually follows the fixed part directly; some
    // writers put VarFileInfo first, so it is looked for among the children.
    ChildWalk rootChildren(reader, *root, fixedInfoOffset + fixedInfoSize);
    std::optional<Entry> stringInfo;
    while (auto child = rootChildren.next()) {
        if (child->key == u"StringFileInfo") {
            stringInfo = std::move(child);
            break;
        }
    }
    if (rootChildren.failed())
        return std::nullopt;

    if (stringInfo) {
        ChildWalk tables(reader, *stringInfo, stringInfo->valueOffset);
        const auto table = tables.next();
        if (tables.failed())
            return std::nullopt;
        if (table) {
            info.StringTableKey = localText(table->key);
            ChildWalk strings(reader, *table, table->valueOffset);
            for (std::string* field : fields) {
                const auto string = strings.next();
                if (!string)
                    break;
                const auto value = reader.textValue(*string);
                if (!value)
                    return std::nullopt;
                *field = localText(*value);
            }
            if (strings.failed())
                return std::nullopt;
        }
    }

    info.ShortVersion = "V" + info.FileVersion + "/" + info.InternalName;
    return info;
}

} // namespace vesper
