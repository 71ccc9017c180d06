/*
 * Builds an answer by appending to the caller's string: text lines first, then one end line picked
 * from the command's result.
 */
#include "app/operator_answer.h"

#include "app/command_interpreter.h"
#include "app/operator_protocol.h"
#include "common/visible_text.h"

namespace qvr {
namespace {

// An unknown result ends as failed.
const char* EndLine(int result) {
    return result == COMMAND_DONE ? OPERATOR_END_DONE : result == COMMAND_USAGE ? OPERATOR_END_USAGE : OPERATOR_END_FAILED;
}

}  // namespace

void AppendAnswerLine(std::string& out, std::string_view line) {
    // ".x" goes out as "..x"; the empty check guards front().
    if (!line.empty() && line.front() == '.') out += '.';
    out.append(line);
    out += '\n';
}

void AppendCommandLine(std::string& out, std::string_view line, bool json) {
    AppendAnswerLine(out, json ? EscapeControlBytesInJson(line) : EscapeControlBytes(line));
}

void AppendEndLine(std::string& out, int result) {
    out += EndLine(result);
    out += '\n';
}

// The text is not escaped here, so it must hold no line feed.
std::string Refusal(const std::string& text) {
    std::string out;
    AppendAnswerLine(out, text);
    AppendEndLine(out, COMMAND_FAILED);
    return out;
}

}  // namespace qvr
