/*
 * Keeps client consoles in a vector of owning pointers and lends out plain pointers, which dangle
 * once their entry is deleted. An index is a position, so removing one entry moves the later ones
 * down by one. Entries leave only through DeleteAndFree, which the destructor reaches by way of
 * Clear.
 */
#include "TSimpleDebugFormList.h"

#include "TSimpleDebugForm.h"

#include <stdexcept>

TSimpleDebugFormList::~TSimpleDebugFormList()
{
    Clear();
}

void TSimpleDebugFormList::checkIndex(int index) const
{
    if (index < 0 || index >= count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

TSimpleDebugForm* TSimpleDebugFormList::at(int index) const
{
    checkIndex(index);
    return forms_[static_cast<std::size_t>(index)].get();
}

int TSimpleDebugFormList::append(std::unique_ptr<TSimpleDebugForm> form)
{
    forms_.push_back(std::move(form));
    return count() - 1;
}

int TSimpleDebugFormList::indexOf(const TSimpleDebugForm* form) const
{
    for (int i = 0; i < count(); ++i) {
        if (forms_[static_cast<std::size_t>(i)].get() == form)
            return i;
    }
    return -1;
}

TSimpleDebugForm* TSimpleDebugFormList::FindByClientNo(std::int32_t clientNo) const
{
    for (const auto& form : forms_) {
        // append also accepts a null pointer, so an entry may be empty and is tested before use.
        if (form && form->clientNo == clientNo)
            return form.get();
    }
    return nullptr;
}

void TSimpleDebugFormList::DeleteAndFree(int index)
{
    checkIndex(index);
    const auto at = forms_.begin() + index;
    // Out of the list first, so that nothing the window's destruction sets
    // off can find it half gone.
    std::unique_ptr<TSimpleDebugForm> form = std::move(*at);
    forms_.erase(at);
    form.reset();
}

void TSimpleDebugFormList::Clear()
{
    // Tested afresh each round, so a window appended during another's destruction goes too.
    while (!forms_.empty())
        DeleteAndFree(0);
}

void TSimpleDebugFormList::GetContentStr(std::string& text) const
{
    // The count includes empty entries, which get no line below: three entries, one empty, give
    // "3" and two lines.
    text = "Content of TSimpleDebugFormList: " + std::to_string(count()) + "\r\n";
    for (const auto& form : forms_) {
        if (form)
            text += std::to_string(form->clientNo) + " " + form->caption() + "\r\n";
    }
}

std::string TSimpleDebugFormList::GetContentStr() const
{
    std::string text;
    GetContentStr(text);
    return text;
}
