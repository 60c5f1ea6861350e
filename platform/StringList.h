#pragma once
// The ordered list of 8-bit strings that tables, log buffers and console line
// lists are built on, with the whole-text rules they rely on.
#include <string>
#include <string_view>
#include <vector>

namespace vesper {

class StringList {
public:
    StringList() = default;
    virtual ~StringList() = default;
    StringList(const StringList&) = default;
    StringList& operator=(const StringList&) = default;
    StringList(StringList&&) noexcept = default;
    StringList& operator=(StringList&&) noexcept = default;

    int count() const { return static_cast<int>(lines_.size()); }
    bool empty() const { return lines_.empty(); }

    // Index errors throw std::out_of_range ("List index out of bounds (i)"),
    // which the operations built on the list catch and report.
    const std::string& get(int index) const;
    void set(int index, std::string value);
    void append(std::string value);
    void remove(int index);
    void clear() { lines_.clear(); }

    // Every entry followed by CR LF; the empty list gives the empty string.
    std::string text() const;
    // Clears the list, then takes text's lines (see splitLines).
    void setText(std::string_view text);
    // Same effect as setText(text() + more) without rebuilding what is there:
    // the cost is that of `more` alone.
    void appendText(std::string_view more);

    // Reads a whole file and sets it as text. Throws std::system_error when the
    // file cannot be opened or read.
    void loadFromFile(const std::string& path);
    // The whole file's bytes. Throws std::system_error as loadFromFile does.
    static std::string readFileBytes(const std::string& path);

    const std::vector<std::string>& lines() const { return lines_; }
    std::vector<std::string>& lines() { return lines_; }

    // Cuts text into lines at CR LF, lone CR and lone LF; the text ends at its
    // first NUL; a line break at the very end makes no empty last line.
    static void splitLines(std::string_view text, std::vector<std::string>& out);

private:
    void checkIndex(int index) const;

    std::vector<std::string> lines_;
};

} // namespace vesper
