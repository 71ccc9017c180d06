// Shared test helpers for the engine: the two headers a console reply starts with.
#pragma once

#include <string>

namespace qvr::engine_test {

// FF FF FF FF 01 "print" 0A: the long form (text at offset 11).
extern const std::string LONG_REPLY_HEADER;
// FF FF FF FF "print" 0A: the short form (text at offset 10).
extern const std::string SHORT_REPLY_HEADER;

}  // namespace qvr::engine_test
