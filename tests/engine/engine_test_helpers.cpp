// Shared test helpers for the engine.
#include "engine_test_helpers.h"

namespace qvr::engine_test {

const std::string LONG_REPLY_HEADER("\xFF\xFF\xFF\xFF\x01print\n", 11);
const std::string SHORT_REPLY_HEADER("\xFF\xFF\xFF\xFFprint\n", 10);

}  // namespace qvr::engine_test
