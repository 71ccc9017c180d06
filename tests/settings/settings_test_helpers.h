// What a test of the settings needs from the other system.
#pragma once

#include <string>

namespace qvr {

// A secret as the other system stores it protected (here the Windows
// build's; on Windows the Linux build's).
std::string OtherSystemProtectedText();

}  // namespace qvr
