#pragma once
// UTF-8 text as the wide text the Windows calls take. For the Windows halves
// only; the Linux build has no use for it.
//
// Bytes that are not UTF-8 become U+FFFD, as MultiByteToWideChar makes them
// without MB_ERR_INVALID_CHARS; callers that must refuse such text (the
// shell's open) check it themselves.

#include <string>
#include <string_view>

namespace qvr::platform {

std::wstring WideText(std::string_view utf8);

}  // namespace qvr::platform
