#pragma once
// Where a console's dump goes: a file in the server's log folder, named as
// before, chosen in a "Save as" dialog that offers the first free name, so
// that a dump never lands in whatever folder the server was started from
// and never replaces an earlier one unasked.
#include <string>

class TSimpleDebugForm;

namespace vesper {

void offerSaveAs(TSimpleDebugForm& console, const std::string& folder, const std::string& fileName);

} // namespace vesper
