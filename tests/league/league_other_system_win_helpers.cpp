#include "league/league_test_helpers.h"

namespace qvr::league_test {

// "hunter2" as the Linux build stores it: Base64 of the nonce, the tag and
// the box.
std::string OtherSystemProtectedText() { return "pU3KGCUwux1tEyze1iN7LtkeP3IfyxlxF0SU1kk8nVw0YL4xIB5p/tqg7ui5mX8="; }

}  // namespace qvr::league_test
