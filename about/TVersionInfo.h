#pragma once
#include <cstdint>
#include <string>

// The program's version record. The numbers come from the file version of the
// fixed part of the version block; the strings are the values of the first
// ten entries of its string table, taken by position (the names are those of
// the keys in the order in which VesperSrv's own block stores them), as 8-bit
// text in the locale's encoding. A default record is the neutral one: every
// number 0, every string empty.
struct TVersionInfo {
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
    std::uint16_t Release = 0;
    std::uint16_t Build = 0;
    std::string StringTableKey;
    std::string CompanyName;
    std::string FileDescription;
    std::string FileVersion;
    std::string InternalName;
    std::string LegalCopyright;
    std::string LegalTrademarks;
    std::string OriginalFilename;
    std::string ProductName;
    std::string ProductVersion;
    std::string Comments;
    // "V" FileVersion "/" InternalName
    std::string ShortVersion;

    bool operator==(const TVersionInfo&) const = default;
};
