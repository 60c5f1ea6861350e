#include "PropList.h"

#include "PathKind.h"
#include "ReportSink.h"
#include "StringList.h"

#include <exception>
#include <stdexcept>
#include <unordered_map>

namespace {

// Blanks and control characters, as an index written in the file may carry.
bool isTrimmed(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::string trimmed(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isTrimmed(text[first]))
        ++first;
    while (last > first && isTrimmed(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

} // namespace

std::string StripComment(const std::string& line)
{
    const auto semicolon = line.find(';');
    return semicolon == std::string::npos ? line : line.substr(0, semicolon);
}

TPropList::TPropList(std::string name)
    : listName(std::move(name))
{
}

TPropList::~TPropList()
{
    Clear();
}

void TPropList::Clear()
{
    // First entry first, as every owning list frees its entries.
    for (auto& prop : props_)
        prop.reset();
    props_.clear();
}

TProp* TPropList::FindProp(const std::string& name) const
{
    for (const auto& prop : props_)
        if (prop->propName == name)
            return prop.get();
    return nullptr;
}

void TPropList::SetPropValue(const std::string& name, const std::string& value)
{
    if (TProp* prop = FindProp(name))
        prop->propValue = prop->lineValue = value;
    else
        props_.push_back(std::make_unique<TProp>(name, value));
}

bool TPropList::DeCodedPropStr(const std::string& line, std::string& name, std::string& value)
{
    try {
        const std::string text = StripComment(line);
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            return false;
        name = text.substr(0, equals);
        value = text.substr(equals + 1);
        return true;
    } catch (const std::exception& e) {
        reports->report(">!exception> TPropList.DeCodedPropStr(..)" + std::string(e.what()));
        return false;
    }
}

bool TPropList::LoadFromPropFile(const std::string& fileName)
{
    // A folder of that name is no property file: the load gives false.
    if (!vesper::fileExists(fileName))
        return false;
    // A file that cannot be read throws, entries kept.
    const std::string bytes = vesper::StringList::readFileBytes(fileName);
    if (const auto nul = bytes.find('\0'); nul != std::string::npos) {
        // Lines break at CR LF, CR or LF, as the text is cut.
        std::size_t line = 1;
        for (std::size_t i = 0; i < nul; ++i)
            if (bytes[i] == '\n' || (bytes[i] == '\r' && bytes[i + 1] != '\n'))
                ++line;
        throw std::runtime_error("line " + std::to_string(line)
            + " holds a NUL byte, which would end the text there: the file is not used");
    }
    vesper::StringList lines;
    lines.setText(bytes);
    Clear();
    blanksBeforeComment_.clear();
    // Names are found by hash while loading: searching the list for each
    // line's name would make a file of n names cost n squared.
    std::unordered_map<std::string, TProp*> byName;
    std::string name;
    std::string value;
    for (const auto& line : lines.lines()) {
        if (!DeCodedPropStr(line, name, value))
            continue;
        TProp*& prop = byName[name];
        if (prop != nullptr)
            prop->propValue = value;
        else
            prop = props_.emplace_back(std::make_unique<TProp>(name, value)).get();
        // The name ends at the line's first "=": no ";" comes before it.
        prop->lineValue = line.substr(name.size() + 1);
        if (line.find(';') != std::string::npos && !value.empty()
            && (value.back() == ' ' || value.back() == '\t'))
            blanksBeforeComment_.push_back(name);
    }
    return true;
}

std::string TPropList::GetDottedStrValue(const std::string& section, const std::string& name) const
{
    std::string result;
    try {
        if (const TProp* prop = FindProp(section + "." + name))
            result = prop->propValue;
    } catch (const std::exception& e) {
        reports->report(">!exception> TPropList.GetDottedStrValue(" + section + "," + name + ") " + e.what());
        return {};
    }
    return result;
}

std::string TPropList::GetArrayedDottedStrValue(
    const std::string& section, const std::string& name, const std::string& index) const
{
    std::string result;
    std::string cleanIndex;
    try {
        cleanIndex = trimmed(index);
        if (const TProp* prop = FindProp(section + "[" + cleanIndex + "]." + name))
            result = prop->propValue;
    } catch (const std::exception& e) {
        reports->report(">!exception> TPropList.GetArrayedDottedStrValue(" + section + "[" + cleanIndex + "]"
            + "." + name + ")" + e.what());
        return {};
    }
    return result;
}

std::string TPropList::GetContentStr() const
{
    std::string text = "        - nb of props: " + std::to_string(props_.size()) + "\r\n";
    for (const auto& prop : props_)
        text += "            " + prop->propName + "=" + prop->propValue + "\r\n";
    return text;
}
