#pragma once
// The property list and its file: lines of name "=" value, where ";" starts a
// comment, read into an ordered list whose lookups compose dotted
// ("Section.Name") and arrayed dotted ("Section[i].Name") keys.
#include "ReportSink.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One property: the name and the value exactly as the file gives them.
class TProp final {
public:
    TProp(std::string name, std::string value)
        : propName(std::move(name))
        , propValue(value)
        , lineValue(std::move(value))
    {
    }

    std::string propName;
    std::string propValue;
    // The value with the rest of its line: a ";" and what follows it too,
    // for the keys whose values may hold a ";" (a regular expression).
    std::string lineValue;
};

// The text of line before its first ";", or all of it when it holds none.
std::string StripComment(const std::string& line);

// Owns its entries; they keep the order in which their names first appeared.
// Names compare byte for byte, letter case counting.
class TPropList final {
public:
    explicit TPropList(std::string listName);
    ~TPropList(); // clears first
    TPropList(const TPropList&) = delete;
    TPropList& operator=(const TPropList&) = delete;

    // Frees every entry, first entry first, and empties the list.
    void Clear();
    // The first entry named exactly name, or nullptr.
    TProp* FindProp(const std::string& name) const;
    // Replaces the value of that entry, or appends a new entry at the end.
    void SetPropValue(const std::string& name, const std::string& value);
    // Splits one file line at its first "=" once the comment is gone; true when
    // it holds one. name and value are untouched when it gives false.
    bool DeCodedPropStr(const std::string& line, std::string& name, std::string& value);
    // Replaces the entries by those of the file. false, entries kept, when no
    // file of that name exists (a folder is no file). A file that exists but cannot be read throws
    // std::system_error (the entries are then kept too). So does a file with
    // a NUL byte, which would end its text early and drop every line after
    // it unseen (std::runtime_error naming the line).
    bool LoadFromPropFile(const std::string& fileName);
    // Names, in file order, whose value in the last loaded file ends in
    // blanks just before a ";" comment: the blanks belong to the value, which
    // is seldom what the writer meant ("logs   ; the folder").
    const std::vector<std::string>& blanksBeforeComment() const { return blanksBeforeComment_; }
    // Value of section + "." + name; empty when there is no such entry.
    std::string GetDottedStrValue(const std::string& section, const std::string& name) const;
    // Value of section + "[" + index + "]." + name, the index without leading
    // and trailing blanks and control characters; empty when there is none.
    std::string GetArrayedDottedStrValue(
        const std::string& section, const std::string& name, const std::string& index) const;
    // "        - nb of props: N" then "            name=value" per entry, each
    // line ended by CR LF.
    std::string GetContentStr() const;

    int count() const { return static_cast<int>(props_.size()); }
    // Entry i, 0 <= i < count().
    TProp* at(int i) const { return props_.at(static_cast<std::size_t>(i)).get(); }

    // Kept for the list's lifetime; no operation uses it.
    const std::string listName;
    // Where the look-ups report what they caught.
    vesper::ReportSink* reports = &vesper::standardErrorReports();

private:
    std::vector<std::unique_ptr<TProp>> props_;
    std::vector<std::string> blanksBeforeComment_;
};
