#include "league/league_test_helpers.h"

namespace qvr::league_test {

// "hunter2" as the Windows build stores it: the DPAPI blob, made under wine.
std::string OtherSystemProtectedText() {
    return "AQAAAFdpbmUgQ3J5cHQzMiBvawABAAAAV2luZSBDcnlwdDMyIG9rAAAAAAACAAAAAAADZgAAqAAAABAAAABXaW5lIENyeXB0MzIg"
           "b2sAAAAAAASAAACgAAAAEAAAAA7bPse1mA/YqWo3AUN8uJsIAAAAoQ1TDHXnXPsUAAAA87u9ZqY9S/F0eUBXjsPQEDUw4h0=";
}

}  // namespace qvr::league_test
