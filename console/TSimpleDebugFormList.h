#pragma once
// The owner's list of client consoles. It owns its windows: DeleteAndFree,
// Clear and the destructor dispose of them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TSimpleDebugForm;

class TSimpleDebugFormList final {
public:
    TSimpleDebugFormList() = default;
    ~TSimpleDebugFormList();
    TSimpleDebugFormList(const TSimpleDebugFormList&) = delete;
    TSimpleDebugFormList& operator=(const TSimpleDebugFormList&) = delete;

    int count() const { return static_cast<int>(forms_.size()); }
    // The window at index (nullptr for an empty entry). Index errors throw
    // std::out_of_range ("List index out of bounds (i)").
    TSimpleDebugForm* at(int index) const;
    // Takes the window; returns its index.
    int append(std::unique_ptr<TSimpleDebugForm> form);
    // Index of the entry holding form, or -1.
    int indexOf(const TSimpleDebugForm* form) const;

    // The first window, from the start, whose clientNo is clientNo; nullptr if none.
    TSimpleDebugForm* FindByClientNo(std::int32_t clientNo) const;

    // Disposes of the window at index (if the entry holds one) and removes the
    // entry. Not to be called from within that window's own handlers. Index
    // errors throw std::out_of_range.
    void DeleteAndFree(int index);

    // DeleteAndFree on the first entry until the list is empty.
    void Clear();

    // "Content of TSimpleDebugFormList: " <count> CR LF, then per entry
    // <clientNo> " " <caption> CR LF.
    void GetContentStr(std::string& text) const;
    std::string GetContentStr() const;

private:
    void checkIndex(int index) const;

    std::vector<std::unique_ptr<TSimpleDebugForm>> forms_;
};
