#include "ServerTestSupport.h"

namespace vesper::test {

std::string row(const std::vector<std::string>& cells)
{
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0)
            text += '\t';
        text += cells[i];
    }
    return text;
}

} // namespace vesper::test
